// The plug-in's program as a host starts it: its argument checks, their
// messages and exit statuses, and its log file in the studio's log folder.
#include <gtest/gtest.h>

#include "platform/foundation/Process.h"
#include "tests/support/TestEnv.h"

namespace hv::streamdeck {
namespace {

namespace fs = std::filesystem;

struct PluginRun {
    ProcessResult result;
    std::vector<fs::path> logs;
};

PluginRun runPlugin(const std::vector<std::string>& arguments) {
    test::TempDir home;
    std::vector<std::string> argv = {HV_STREAMDECK_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.extraEnvironment = {"HOME=" + home.path().string(), "XDG_STATE_HOME=" + (home / "state").string(),
                                "XDG_RUNTIME_DIR=" + home.path().string()};
    options.timeoutSeconds = 60;
    PluginRun run{runProcess(argv, options), {}};
    const fs::path folder = home / "state/HalvoVida/Logs";
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder)) run.logs.push_back(entry.path());
    return run;
}

TEST(StreamDeckProgram, ChecksItsArgumentsBeforeItStarts) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
        bool logged;
    } cases[] = {
        {{"-port", "1", "-pluginUUID", "u", "-registerEvent", "r", "-info"},
         "Invalid number of parameters 8 instead of 9\n", false},
        {{"-port", "1", "-pluginUUID", "u", "-registerEvent", "r", "-info", "{}", "-extra", "x"},
         "Invalid number of parameters 11 instead of 9\n", false},
        {{"-port", "0", "-pluginUUID", "u", "-registerEvent", "r", "-info", "{}"}, "Invalid port number", true},
        {{"-info", "{}", "-registerEvent", "r", "-pluginUUID", "u", "-port", "none"}, "Invalid port number", true},
        {{"-port", "9", "-pluginUUID", "", "-registerEvent", "r", "-info", "{}"}, "Invalid plugin UUID", true},
        {{"-port", "9", "-pluginUUID", "u", "-registerEvent", "", "-info", "{}"}, "Invalid registerEvent", true},
        // Names other than the four are ignored: the port is then missing.
        {{"-prt", "9", "-pluginUUID", "u", "-registerEvent", "r", "-info", "{}"}, "Invalid port number", true},
    };
    for (const Case& c : cases) {
        const PluginRun run = runPlugin(c.arguments);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run.result.exitStatus, 1);
        EXPECT_EQ(run.result.standardError, c.message);
        EXPECT_EQ(run.result.standardOutput, "");
        ASSERT_EQ(run.logs.size(), c.logged ? 1u : 0u);
        if (!c.logged) continue;
        EXPECT_EQ(run.logs[0].filename().string().rfind("HalvoVidaStreamDeck", 0), 0u) << run.logs[0];
    }
}

}  // namespace
}  // namespace hv::streamdeck
