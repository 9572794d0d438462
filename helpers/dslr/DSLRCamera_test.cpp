// The service's camera access: the scripted cameras follow their script
// (start results in order, one live-view failure per service, pictures of
// their colour), and libgphoto2's access finds no camera where none is
// attached, without failing.
#include "helpers/dslr/DSLRCamera.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <fstream>

#include "platform/foundation/Value.h"
#include "platform/imagecapture/ScriptedPhotoCameras.h"
#include "tests/support/TestEnv.h"

namespace hv::dslr {
namespace {

TEST(ScriptedDSLRCamera, OpensAsScriptedFailsLiveViewOnceAndShowsItsColour) {
    test::TempDir folder;
    const std::string file = (folder / "cameras.json").string();
    std::ofstream(file) << Value{{"cameras", Value::array({{{"name", "Red"}, {"serial", "R"}, {"colour", {200, 30, 40}},
                                                            {"width", 64}, {"height", 48},
                                                            {"startResults", {-7, -2}}, {"failAfterFrames", 2},
                                                            {"failCode", -7}}})}}
                                .dump();
    imagecapture::PhotoCameraDevice red;
    red.serialNumber = "R";
    red.busNumber = 1;
    red.ports = {1};
    const std::string id = imagecapture::cameraIdentifier(red);
    auto access = makeScriptedAccess(file);
    EXPECT_EQ(access->camera("unknown:0", "Red"), nullptr);

    std::string message;
    std::vector<uint8_t> jpeg;
    const int opens[] = {-7, -2, 0, 0};
    std::vector<int> previews;
    for (int expected : opens) {
        auto camera = access->camera(id, "Red");
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->open(message), expected);
        if (expected != 0) continue;
        for (int i = 0; i < 3; ++i) previews.push_back(camera->preview(jpeg, message));
    }
    EXPECT_EQ(previews, (std::vector<int>{0, 0, -7, 0, 0, 0})) << "live view fails once, after two pictures";

    tjhandle decoder = tjInitDecompress();
    std::vector<uint8_t> rgb(64 * 48 * 3);
    ASSERT_EQ(tjDecompress2(decoder, jpeg.data(), jpeg.size(), rgb.data(), 64, 0, 48, TJPF_RGB, 0), 0);
    tjDestroy(decoder);
    const uint8_t* middle = &rgb[(24 * 64 + 32) * 3];
    EXPECT_NEAR(middle[0], 200, 8);
    EXPECT_NEAR(middle[1], 30, 8);
    EXPECT_NEAR(middle[2], 40, 8);
}

TEST(GPhotoAccess, NoAttachedCameraHasTheIdentifier) {
    EXPECT_EQ(makeGPhotoAccess()->camera("5DEC9081-51D3-5540-89A1-1CB3A5960501:52428800", "Camera"), nullptr);
}

}  // namespace
}  // namespace hv::dslr
