// Which PipeWire nodes are other programs' shared video, and their records.
#include "platform/avio/SharedVideo.h"

#include <gtest/gtest.h>

namespace hv::avio {
namespace {

TEST(SharedVideoRecord, OnlyOtherProgramsVideoSourcesWithoutADeviceAreListed) {
    struct Case {
        const char* what;
        Value properties;
        Value expected;  // null: not listed
    };
    const Case cases[] = {
        {"a program's stream",
         {{"media.class", "Video/Source"}, {"application.name", "Colours"}, {"node.name", "gst-launch-1.0"},
          {"node.description", "Test Pattern"}, {"object.serial", "38"}},
         {{kSharedVideoAppNameKey, "Colours"}, {kSharedVideoNameKey, "Test Pattern"}, {kSharedVideoUUIDKey, "38"}}},
        {"no application or description: the node's name",
         {{"media.class", "Video/Source"}, {"node.name", "gst-launch-1.0"}, {"object.serial", "7"}},
         {{kSharedVideoAppNameKey, "gst-launch-1.0"}, {kSharedVideoNameKey, "gst-launch-1.0"},
          {kSharedVideoUUIDKey, "7"}}},
        {"a camera (found through V4L2)",
         {{"media.class", "Video/Source"}, {"device.api", "v4l2"}, {"node.name", "v4l2_input"}, {"object.serial", "9"}},
         nullptr},
        {"a camera as the registry lists it",
         {{"media.class", "Video/Source"}, {"device.id", "41"}, {"node.name", "v4l2_input"}, {"object.serial", "9"}},
         nullptr},
        {"the studio's own virtual camera",
         {{"media.class", "Video/Source"}, {"node.name", "halvovida-virtualcam"}, {"object.serial", "10"}},
         nullptr},
        {"a video sink", {{"media.class", "Video/Sink"}, {"node.name", "x"}, {"object.serial", "11"}}, nullptr},
        {"an audio source", {{"media.class", "Audio/Source"}, {"node.name", "x"}, {"object.serial", "12"}}, nullptr},
        {"no serial", {{"media.class", "Video/Source"}, {"node.name", "x"}}, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(sharedVideoRecordForNode(c.properties), c.expected) << c.what;
}

}  // namespace
}  // namespace hv::avio
