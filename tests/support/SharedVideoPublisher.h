#pragma once
// Another program sharing its video on the peers' PipeWire: GStreamer's
// test source in one colour (or a pattern), published by pipewiresink as a
// "Video/Source" node with the stream properties given.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace hv::test {

struct SharedVideoPublishing {
    std::string applicationName = "Colours";
    unsigned argb = 0xff00ff00;         // the colour of the picture
    std::string pattern;                // a videotestsrc pattern instead of the colour
    std::string format = "BGRx";        // the raw format offered
    int width = 320, height = 240;
    std::vector<std::string> extraProperties;  // "key=value" added to the node's properties
};

// Starts the publisher; it ends with the returned process.
inline std::unique_ptr<ChildProcess> publishSharedVideo(const SharedVideoPublishing& how) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "0x%08x", how.argb);
    // gst-launch joins its arguments into one description: the value is quoted in it.
    std::string properties = "props,media.class=Video/Source,application.name=\\\"" + how.applicationName + "\\\"";
    for (const std::string& extra : how.extraProperties) properties += "," + extra;
    // --no-fault: a crash ends the publisher (its own handler would keep it
    // alive, spinning), so a test can tell and start another.
    std::vector<std::string> argv = {"/usr/bin/gst-launch-1.0", "-q", "--no-fault", "videotestsrc", "is-live=true"};
    if (how.pattern.empty()) {
        argv.push_back("pattern=solid-color");
        argv.push_back(std::string("foreground-color=") + colour);
    } else {
        argv.push_back("pattern=" + how.pattern);
    }
    argv.insert(argv.end(), {"!", "video/x-raw,format=" + how.format + ",width=" + std::to_string(how.width) +
                                      ",height=" + std::to_string(how.height) + ",framerate=30/1",
                             "!", "pipewiresink", "mode=provide", "stream-properties=\"" + properties + "\""});
    ChildOptions options;
    if (auto pw = peerVariable("HV_TEST_PIPEWIRE_RUNTIME_DIR")) options.extraEnvironment = {"PIPEWIRE_RUNTIME_DIR=" + *pw};
    return std::make_unique<ChildProcess>(argv, options);
}

}  // namespace hv::test
