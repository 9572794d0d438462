#pragma once
// Another program sharing its video on the peers' PipeWire: the tests' own
// publisher (tests/support/sharedvideo), a "Video/Source" node in one colour
// with the properties given. It drives the graph on its own clock and never
// waits for a buffer to come back, so consumers may come and go.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace hv::test {

struct SharedVideoPublishing {
    std::string applicationName = "Colours";
    unsigned argb = 0xff00ff00;   // the colour of the picture
    std::string format = "BGRx";  // the raw format offered: BGRx, BGRA, RGBx, RGBA, NV12, I420 or YUY2
    int width = 320, height = 240;
    std::vector<std::string> extraProperties = {};  // "key=value" added to the node's properties
};

// Starts the publisher; it ends with the returned process.
inline std::unique_ptr<ChildProcess> publishSharedVideo(const SharedVideoPublishing& how) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "0x%08x", how.argb);
    std::vector<std::string> argv = {HV_SHARED_VIDEO_PUBLISHER_PROGRAM, how.applicationName, colour, how.format,
                                     std::to_string(how.width) + "x" + std::to_string(how.height)};
    argv.insert(argv.end(), how.extraProperties.begin(), how.extraProperties.end());
    ChildOptions options;
    if (auto pw = peerVariable("HV_TEST_PIPEWIRE_RUNTIME_DIR"))
        options.extraEnvironment = {"PIPEWIRE_RUNTIME_DIR=" + *pw};
    return std::make_unique<ChildProcess>(argv, options);
}

}  // namespace hv::test
