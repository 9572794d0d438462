#pragma once
// The studio executable as a child process on the Xvfb of tools/peers, with a
// private home: its settings file, its log, X commands (xdotool, import) run
// against its display, its windows found by name and photographed.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/Process.h"
#include "tests/support/TestEnv.h"

namespace hv::test {

class StudioProcessTest : public ::testing::Test {
protected:
    // The private home on the peers' display; false without that display
    // (the caller skips the test).
    bool usePeersDisplay() {
        const auto display = peerVariable("HV_TEST_DISPLAY");
        if (!display) return false;
        env = privateHomeEnvironment(home.path(), *display);
        return true;
    }

    std::filesystem::path defaultsFile() const { return home / ".config/HalvoVida/defaults.json"; }
    // Every log file of the studio, joined.
    std::string log() const {
        const std::filesystem::path logs = home / ".local/state/HalvoVida/Logs";
        std::string text;
        if (std::filesystem::exists(logs))
            for (const auto& entry : std::filesystem::directory_iterator(logs)) text += readFileText(entry.path());
        return text;
    }
    // A command with the studio's environment (its display).
    ProcessResult run(const std::vector<std::string>& argv) {
        ProcessOptions options;
        options.extraEnvironment = env;
        options.timeoutSeconds = 30;
        return runProcess(argv, options);
    }
    // The X window id of the first visible window named `title`, or "".
    std::string windowNamed(const std::string& title) {
        const ProcessResult r = run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
        const std::string out = r.standardOutput;
        return out.substr(0, out.find('\n'));
    }
    QImage screenshot(const std::string& window) {
        const std::filesystem::path file = home / "shot.png";
        run({"import", "-window", window, file.string()});
        QImage shot(QString::fromStdString(file.string()));
        if (!shot.isNull()) keepArtifact(file);
        return shot.convertToFormat(QImage::Format_RGB32);
    }

    TempDir home;
    std::vector<std::string> env;
};

}  // namespace hv::test
