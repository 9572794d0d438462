#pragma once
// The studio executable as a child process on the Xvfb of tools/peers, with a
// private home, the peers' sound server and keyring: started, driven with the
// display's own input (xdotool sends XTest events) and looked at through
// screenshots of the display. Tests that need the program itself derive
// their fixture from StudioProcessTest. Needs HV_STUDIO_PROGRAM.
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/Process.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SettledPicture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {

class StudioProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!usePeersDisplay()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    }

    // The private home on the peers' display; false without that display
    // (the caller skips the test).
    bool usePeersDisplay() {
        const auto display = peerVariable("HV_TEST_DISPLAY");
        if (!display) return false;
        env = privateHomeEnvironment(home.path(), *display);
        return true;
    }

    // The peers' sound server and keyring for the studio (false: not running).
    bool usePeersSoundAndKeyring() {
        const auto pulse = peerVariable("HV_TEST_PULSE_SERVER");
        const auto bus = peerVariable("HV_TEST_DBUS");
        if (!pulse || !bus) return false;
        env.push_back("PULSE_SERVER=" + *pulse);
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + *bus);
        return true;
    }

    std::filesystem::path defaultsFile() const { return home / ".config/HalvoVida/defaults.json"; }
    std::filesystem::path logFolder() const { return home / ".local/state/HalvoVida/Logs"; }
    std::string log() const {
        std::string text;
        if (std::filesystem::exists(logFolder()))
            for (const auto& entry : std::filesystem::directory_iterator(logFolder()))
                text += readFileText(entry.path());
        return text;
    }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

    std::unique_ptr<ChildProcess> launch() {
        return std::make_unique<ChildProcess>(std::vector<std::string>{program}, ChildOptions{env});
    }
    // The studio program started: the shipped one, or its test twin for tests
    // whose fakes speak TLS signed by the run's authority.
    std::string program = HV_STUDIO_PROGRAM;
    ProcessResult run(const std::vector<std::string>& argv, double timeout = 20) {
        ProcessOptions options;
        options.extraEnvironment = env;
        options.timeoutSeconds = timeout;
        return runProcess(argv, options);
    }

    // The smallest visible window of a fair size: a question the studio asks.
    std::string smallestStudioWindow() {
        std::string smallest;
        int smallestArea = 0;
        std::istringstream ids(run({"xdotool", "search", "--onlyvisible", "--class", "."}).standardOutput);
        for (std::string id; std::getline(ids, id);) {
            const QRect g = geometryOf(id);
            const int area = g.width() * g.height();
            if (g.width() < 150 || g.height() < 60) continue;
            if (smallest.empty() || area < smallestArea) smallest = id, smallestArea = area;
        }
        return smallest;
    }
    // Answers the question the studio shows (its smallest window) with Return,
    // until the log has `answered`.
    bool answerWithReturn(const std::string& answered) {
        return answerWithReturn([&] { return logHas(answered); });
    }
    bool answerWithReturn(const std::function<bool()>& answered) {
        return waitUntil(
            [&] {
                if (answered()) return true;
                const std::string sheet = smallestStudioWindow();
                if (!sheet.empty()) {
                    activate(sheet);
                    keys({"Return"});
                }
                return answered();
            },
            60);
    }
    // The X window id of the first visible window titled `title`, or "".
    std::string windowNamed(const std::string& title) {
        const std::string out = run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).standardOutput;
        return out.substr(0, out.find('\n'));
    }
    std::string waitForWindow(const std::string& title, double seconds = 60) {
        std::string window;
        waitUntil([&] { return !(window = windowNamed(title)).empty(); }, seconds);
        return window;
    }
    // The window's client area on the screen (xwininfo's absolute corner: the
    // window manager's frame is not counted twice).
    QRect geometryOf(const std::string& window) {
        std::map<std::string, int> g;
        std::istringstream lines(run({"xwininfo", "-id", window}).standardOutput);
        for (std::string line; std::getline(lines, line);)
            if (const auto colon = line.find(':'); colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                name.erase(0, name.find_first_not_of(' '));
                g[name] = std::atoi(line.c_str() + colon + 1);
            }
        return QRect(g["Absolute upper-left X"], g["Absolute upper-left Y"], g["Width"], g["Height"]);
    }
    // Brings the window to the front with the keyboard's focus.
    void activate(const std::string& window) {
        run({"xdotool", "windowactivate", "--sync", window});
        run({"xdotool", "windowfocus", "--sync", window});
    }
    // The whole display; `name` keeps it as an artefact of the test.
    QImage screenshot(const std::string& name = "") {
        const std::filesystem::path file = home / (name.empty() ? std::string("screen.png") : name + ".png");
        run({"import", "-window", "root", file.string()});
        QImage shot(QString::fromStdString(file.string()));
        if (!name.empty() && !shot.isNull()) keepArtifact(file);
        return shot.convertToFormat(QImage::Format_RGB32);
    }
    // One window of the display, kept as an artefact of the test.
    QImage windowShot(const std::string& window) {
        const std::filesystem::path file = home / "shot.png";
        run({"import", "-window", window, file.string()});
        QImage shot(QString::fromStdString(file.string()));
        if (!shot.isNull()) keepArtifact(file);
        return shot.convertToFormat(QImage::Format_RGB32);
    }
    // Pictures from `take` (a window's or the display's) until `holds`
    // answers true for one (see lookUntil); when none does, the last picture
    // and the studio's log are kept as `name`.png and `name`.log.
    PictureLook settledShot(const std::function<QImage()>& take, const std::function<bool(const QImage&)>& holds,
                            const std::string& name, double seconds = kGenerousSeconds) {
        PictureLook look = lookUntil(take, holds, home / (name + ".png"), seconds);
        if (!look.held) {
            const std::filesystem::path file = home / (name + ".log");
            std::ofstream(file) << log();
            keepArtifact(file);
        }
        return look;
    }
    PictureLook settledWindowShot(const std::string& window, const std::function<bool(const QImage&)>& holds,
                                  const std::string& name, double seconds = kGenerousSeconds) {
        return settledShot([&] { return windowShot(window); }, holds, name, seconds);
    }
    // A pop-up menu of the studio shows (a window of its own, over the others).
    bool popUpShown() {
        std::istringstream lines(run({"xwininfo", "-root", "-children"}).standardOutput);
        for (std::string line; std::getline(lines, line);)
            // The studio's class is its program's name: the studio or its test twin.
            if (line.find(" 1x1+") == std::string::npos &&
                (line.find("\"Halvo Vida\": (\"halvovida\"") != std::string::npos ||
                 line.find("\"Halvo Vida\": (\"halvovida-testtwin\"") != std::string::npos)) {
                const std::size_t size = line.find(')') + 2;
                const int width = std::atoi(line.c_str() + size);
                if (width > 20 && width < 500) return true;
            }
        return false;
    }
    // The visible windows, id → name.
    std::map<std::string, std::string> visibleWindows() {
        std::map<std::string, std::string> windows;
        // By class: the pop-up of a menu without a title has no name.
        std::istringstream ids(run({"xdotool", "search", "--onlyvisible", "--class", "."}).standardOutput);
        for (std::string id; std::getline(ids, id);) {
            std::string name = run({"xdotool", "getwindowname", id}).standardOutput;
            if (!name.empty() && name.back() == '\n') name.pop_back();
            windows[id] = name;
        }
        return windows;
    }
    // A visible window named `name` (pop-up menus too), or "".
    std::string shownWindow(const std::string& name) {
        for (const auto& [id, title] : visibleWindows())
            if (title == name) return id;
        return "";
    }
    // Opens the menu bar's menu `title` of `window` as a user does: a click on
    // the first title, then the arrow keys from menu to menu until its pop-up shows.
    bool openMenu(const std::string& window, const std::string& title) {
        std::set<std::string> before;
        for (const auto& [id, name] : visibleWindows()) before.insert(id);
        std::string shown;
        auto popUp = [&] {
            for (const auto& [id, name] : visibleWindows())
                if (!before.count(id) && id != shown) return shown = id, true;
            return false;
        };
        // A click sent while the window manager is still giving the window
        // back its focus (a dialog just closed) can be lost: it is sent again.
        bool opened = false;
        for (int click = 0; click < 3 && !opened; ++click) {
            clickIn(window, 25, 10);
            opened = waitUntil(popUp, 20);
        }
        if (!opened) return false;
        for (int step = 0; step < 20; ++step) {
            if (step > 0 && !waitUntil(popUp, 30)) return false;
            if (run({"xdotool", "getwindowname", shown}).standardOutput == title + "\n") return true;
            before.insert(shown);
            key("Right");
        }
        return false;
    }
    // The `n`th item of the menu openMenu opened with the arrow keys (its
    // first item is highlighted; separators are skipped), chosen with the keyboard.
    void pickItem(int n) {
        for (int i = 1; i < n; ++i) key("Down");
        key("Return");
    }
    // A click at x, y of the window's content.
    void clickIn(const std::string& window, int x, int y) {
        run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    }
    void key(const std::string& name) { run({"xdotool", "key", "--clearmodifiers", name}); }
    void clickAt(QPoint p) {
        run({"xdotool", "mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y())});
        run({"xdotool", "click", "1"});
    }
    void keys(const std::vector<std::string>& names) {
        for (const std::string& key : names) run({"xdotool", "key", "--clearmodifiers", key});
    }
    void type(const std::string& text) { run({"xdotool", "type", "--delay", "30", text}); }

    TempDir home;
    std::vector<std::string> env;
};

}  // namespace hv::test
