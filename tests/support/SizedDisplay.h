#pragma once
// A display of its own for a test that needs a desktop's screen size (the
// peers' Xvfb is 1280 × 720): Xvfb on a free display number, with the peers'
// window manager (openbox with the configuration tools/peers wrote) on it.
// Both end with the object, by their process ids.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <csignal>

#include "platform/foundation/Process.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {

class SizedDisplay {
public:
    // Starts the display; name() is empty when it did not start (error() says why).
    SizedDisplay(int width, int height) {
        const auto peers = peerVariable("HV_TEST_PEERS_DIR");
        if (!peers) {
            mError = "needs the window manager configuration of tools/peers";
            return;
        }
        const std::filesystem::path config = std::filesystem::path(*peers) / "openbox.xml";
        // Xvfb writes the number it took on the descriptor given (its standard output here).
        mServer = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
            std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"});
        if (!mServer->started() ||
            !mServer->readUntil([](const std::string& out) { return out.find('\n') != std::string::npos; }, 30)) {
            mError = "Xvfb did not start";
            return;
        }
        const std::string number = mServer->output().substr(0, mServer->output().find('\n'));
        const std::string display = ":" + number;
        mHome.emplace();
        mManager = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/openbox", "--sm-disable", "--config-file", config.string()},
            ChildOptions{{"DISPLAY=" + display, "HOME=" + mHome->path().string(),
                          "XDG_CONFIG_HOME=" + (mHome->path() / ".config").string(),
                          "XDG_CACHE_HOME=" + (mHome->path() / ".cache").string()}});
        // The window manager is up once it names itself on the root window.
        const bool managed = waitUntil(
            [&] {
                ProcessOptions options;
                options.extraEnvironment = {"DISPLAY=" + display};
                options.timeoutSeconds = 5;
                return runProcess({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, options)
                           .standardOutput.find("window id") != std::string::npos;
            },
            30);
        if (!managed) {
            mError = "the window manager did not start on " + display;
            return;
        }
        mName = display;
    }
    ~SizedDisplay() {
        // The window manager first, then the server it draws on; asked to end,
        // so the server removes its lock and socket (killed past the wait).
        for (ChildProcess* process : {mManager.get(), mServer.get()})
            if (process) {
                process->kill(SIGTERM);
                process->wait(10);
            }
    }
    SizedDisplay(const SizedDisplay&) = delete;
    SizedDisplay& operator=(const SizedDisplay&) = delete;

    const std::string& name() const { return mName; }
    const std::string& error() const { return mError; }

private:
    std::unique_ptr<ChildProcess> mServer, mManager;
    std::optional<TempDir> mHome;
    std::string mName, mError;
};

}  // namespace hv::test
