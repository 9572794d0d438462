#pragma once
// The studio executable as a child process on the Xvfb of tools/peers, with a
// private home, the peers' sound server and keyring: started, driven with the
// display's own input (xdotool sends XTest events) and looked at through
// screenshots of the display. Tests that need the program itself derive
// their fixture from StudioProcessTest. Needs HV_STUDIO_PROGRAM and
// HV_STUDIO_TWIN_PROGRAM.
//
// Keys go to whatever holds the keyboard, so a test types only through
//   giveKeyboardTo(window[, widget])          the window in front, holding the X input focus (and the widget the focus)
//   typeInto(window, text[, Typing])          typed once it holds it, until the field shows it
//   pressKeys(window, keys, effect, what)     pressed once it holds it, until `effect`
//   pressKeysInMenu(keys, effect, what)       pressed in the open pop-up menu, until `effect`
//   pressKeysInMenuHolding(held, ...)         the same with a modifier held down meanwhile
// each sending again once when no key reached the studio, and failing with
// what holds the keyboard otherwise. The studio's side of it (its active
// window, focus widget, what that shows, the key presses it took) is asked of
// its test twin (studioFocus); the twin is what these tests start.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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
#include "tests/support/Typing.h"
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
        useDisplay(*display);
        return true;
    }
    // The private home on `display` (the peers' or one of the test's own),
    // where the test twin answers what holds its keyboard.
    void useDisplay(const std::string& display) {
        env = privateHomeEnvironment(home.path(), display);
        env.push_back("HV_TEST_FOCUS_SOCKET=" + focusSocket().string());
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
    // (The twin is the same program with the test hooks: the loopback guard,
    // the run's test authority, and the answer to studioFocus.)
    std::string program = HV_STUDIO_TWIN_PROGRAM;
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
                if (sheet.empty()) return false;
                activate(sheet);
                // Return once the question holds the keyboard (see holdsKeyboard); again while unanswered.
                if (pollUntil([&] { return answered() || holdsKeyboard(sheet); }, 10) && !answered()) keys({"Return"});
                return pollUntil(answered, 5);
            },
            90);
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
            if (run({"xdotool", "getwindowname", shown}).standardOutput == title + "\n") return true;
            before.insert(shown);
            pressKeysInMenu({"Right"}, popUp, "the next menu of the menu bar");
            if (::testing::Test::HasFatalFailure()) return false;
        }
        return false;
    }
    // The `n`th item of the menu openMenu opened with the arrow keys (its
    // first item is highlighted; separators are skipped), chosen with the
    // keyboard, until `effect` (by default: the menu closes).
    void pickItem(int n, const std::function<bool()>& effect = nullptr) {
        std::vector<std::string> moves(std::size_t(n - 1), "Down");
        moves.push_back("Return");
        const std::function<bool()> done = effect ? effect : std::function<bool()>([&] { return noPopUp(); });
        pressKeysInMenu(moves, done, "item " + std::to_string(n) + " of the menu");
    }
    // A click at x, y of the window's content, once the window is placed: a
    // click sent while the window manager still mapped or moved a window that
    // had just shown went to whatever lay there before.
    void clickIn(const std::string& window, int x, int y) {
        const QRect placed = waitPlaced(window);
        clickAt(placed.topLeft() + QPoint(x, y));
    }
    // The window's place once it is viewable and two looks in a row find it
    // in the same place (an empty rectangle when it never is).
    QRect waitPlaced(const std::string& window) {
        QRect before, now;
        const bool placed = waitUntil([&] {
            before = now;
            const std::string info = run({"xwininfo", "-id", window}).standardOutput;
            now = info.find("Map State: IsViewable") == std::string::npos ? QRect() : geometryOf(window);
            return !now.isEmpty() && now == before;
        });
        return placed ? now : QRect();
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

    // What holds the running studio's keyboard, as its test twin tells.
    struct StudioFocus {
        bool known = false;         // the studio answered
        std::string active, popup;  // its active window and open pop-up menu (X ids, "0" for none)
        std::string widget, name;   // the focus widget's class and object name ("-" for none)
        std::string text;           // what the focus widget shows
        long keys = 0;              // key presses the studio has taken
        std::string pid;            // the studio's process
        std::string keyWindow;      // the window that took the last key press (X id, "0" before any)
        std::string describe(const std::string& xFocus) const {
            if (!known) return "the studio does not say (not its test twin?); X input focus " + xFocus;
            return widget + " \"" + name + "\" showing \"" + text + "\" in window " + active + " (X input focus " +
                   xFocus + ", pop-up " + popup + ")";
        }
    };
    std::filesystem::path focusSocket() const { return home / "run/test-focus.sock"; }
    StudioFocus studioFocus() {
        StudioFocus focus;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return focus;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = focusSocket().string();
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        std::string answer;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            timeval wait{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, std::size_t(n));
        }
        ::close(fd);
        std::istringstream lines(answer);
        for (std::string line; std::getline(lines, line);) {
            const auto space = line.find(' ');
            const std::string field = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
            if (field == "pid") focus.pid = value;
            if (field == "keywindow") focus.keyWindow = value;
            if (field == "active") focus.active = value;
            if (field == "popup") focus.popup = value;
            if (field == "keys") focus.keys = std::atol(value.c_str()), focus.known = true;
            if (field == "focus") {
                const auto gap = value.find(' ');
                focus.widget = value.substr(0, gap);
                focus.name = gap == std::string::npos ? "-" : value.substr(gap + 1);
            }
            if (field == "text") focus.text = unescapeLine(value);
        }
        return focus;
    }
    std::string windowPid(const std::string& window) {
        std::string pid = run({"xdotool", "getwindowpid", window}).standardOutput;
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
        return pid;
    }
    // The X server's input focus (an X id, as xdotool writes it).
    std::string xInputFocus() {
        std::string id = run({"xdotool", "getwindowfocus"}).standardOutput;
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return id;
    }
    // True while `window` holds the keyboard: the X input focus is on it (the
    // X server sends the keys there), the studio answers, and its focus
    // widget is `widget` (class or object name) when one is named. Whether
    // the keys then reached that window the studio tells after (sendUntil).
    // (A window of a program that does not answer, a second copy of the
    // studio or the shipped studio say, is judged by the X focus alone.)
    bool holdsKeyboard(const std::string& window, const std::string& widget = "") {
        if (xInputFocus() != window) return false;
        const StudioFocus focus = studioFocus();
        if (!focus.known || focus.pid != windowPid(window)) return true;
        return widget.empty() || focus.widget == widget || focus.name == widget;
    }
    // Brings `window` to the front until it holds the keyboard (see holdsKeyboard).
    void giveKeyboardTo(const std::string& window, const std::string& widget = "") {
        for (int attempt = 0; attempt < 3; ++attempt) {
            activate(window);
            if (pollUntil([&] { return holdsKeyboard(window, widget); }, 10)) return;
        }
        FAIL() << "window " << window << (widget.empty() ? "" : " (" + widget + ")")
               << " never took the keyboard; it is held by " << studioFocus().describe(xInputFocus());
    }
    // Types `text` into `window`'s focus widget once the window holds the
    // keyboard (after the keys how.first), until the widget shows how.shows;
    // again once when no key reached the studio. (Into the shipped studio,
    // which does not say what its widgets show, once the X focus is on the
    // window: the caller then waits for what the typing does.)
    void typeInto(const std::string& window, const std::string& text, const Typing& how = {}) {
        ASSERT_NO_FATAL_FAILURE(giveKeyboardTo(window, how.widget));
        const StudioFocus before = studioFocus();
        if (!before.known) {  // the shipped studio does not say: the caller waits for what the typing does
            for (const std::string& name : how.first) key(name);
            run({"xdotool", "type", "--delay", std::to_string(how.delay), text});
            return;
        }
        const std::string expected = how.shows.value_or(before.text + text);
        auto shows = [&] { return studioFocus().text == expected; };
        auto send = [&] {
            for (const std::string& name : how.first) key(name);
            if (!text.empty()) run({"xdotool", "type", "--delay", std::to_string(how.delay), text});
        };
        ASSERT_NO_FATAL_FAILURE(sendUntil(before, send, shows, window));
        const StudioFocus now = studioFocus();
        ASSERT_TRUE(now.text == expected)
            << "typed \"" << text << "\" into window " << window << ": it should show \"" << expected
            << "\"; the keyboard is held by " << now.describe(xInputFocus());
    }
    // Presses `keys` (xdotool's names) in `window` once it holds the keyboard,
    // until `effect`; again once when no key reached the studio.
    void pressKeys(const std::string& window, const std::vector<std::string>& keys,
                   const std::function<bool()>& effect, const std::string& what) {
        ASSERT_NO_FATAL_FAILURE(giveKeyboardTo(window));
        bool held = false;  // `effect` may move on what it looks for once it held
        const auto done = [&] { return held || (held = effect()); };
        ASSERT_NO_FATAL_FAILURE(sendUntil(studioFocus(), [&] { this->keys(keys); }, done, window));
        ASSERT_TRUE(done()) << what << " did not follow the keys sent to window " << window
                              << "; the keyboard is held by " << studioFocus().describe(xInputFocus());
    }
    // True once the studio shows no pop-up menu (one it showed took a key,
    // say); the shipped studio's, as the display lists its windows.
    bool noPopUp() {
        const StudioFocus focus = studioFocus();
        return focus.known ? focus.popup == "0" : !popUpShown();
    }
    // Presses `keys` in the studio's open pop-up menu (shown by a click), until `effect`.
    void pressKeysInMenu(const std::vector<std::string>& keys, const std::function<bool()>& effect,
                         const std::string& what) {
        ASSERT_NO_FATAL_FAILURE(sendInMenu([&] { this->keys(keys); }, effect, what));
    }
    // Holds the modifier `held` ("alt") down in the studio's open pop-up menu
    // until `whileHeld` (the menu shows what it shows with it held), then
    // presses `keys` with it still held until `effect`; released at the end,
    // whatever came of it.
    void pressKeysInMenuHolding(const std::string& held, const std::function<bool()>& whileHeld,
                                const std::vector<std::string>& keys, const std::function<bool()>& effect,
                                const std::string& what) {
        struct Release {
            std::function<void()> up;
            ~Release() { up(); }
        } release{[&] { run({"xdotool", "keyup", held}); }};
        ASSERT_NO_FATAL_FAILURE(
            sendInMenu([&] { run({"xdotool", "keydown", held}); }, whileHeld, held + " held down for " + what));
        ASSERT_NO_FATAL_FAILURE(sendInMenu(
            [&] {
                for (const std::string& key : keys) run({"xdotool", "key", key});  // without clearing `held`
            },
            effect, what));
    }
    // `send` once one of the studio's pop-up menus holds the keyboard, until `effect`.
    void sendInMenu(const std::function<void()>& send, const std::function<bool()>& effect, const std::string& what) {
        ASSERT_TRUE(pollUntil([&] {
            const StudioFocus focus = studioFocus();
            return !focus.known || focus.popup != "0";
        }, 30)) << "no pop-up menu of the studio's holds the keyboard for " << what;
        bool held = false;  // `effect` may move on what it looks for once it held
        const auto done = [&] { return held || (held = effect()); };
        ASSERT_NO_FATAL_FAILURE(sendUntil(studioFocus(), send, done));
        ASSERT_TRUE(done()) << what << " did not follow the keys sent to the pop-up menu; the keyboard is held by "
                              << studioFocus().describe(xInputFocus());
    }
    // `send`, then waits until `arrived`; sent again once (to `window` in
    // front again, when one is named) when no key press since `before`
    // reached the studio, or `window` (they went to another program's window,
    // or one of the studio's that came forward meanwhile).
    void sendUntil(const StudioFocus& before, const std::function<void()>& send, const std::function<bool()>& arrived,
                   const std::string& window = "") {
        auto reached = [&] {
            const StudioFocus now = studioFocus();
            return now.keys != before.keys && (window.empty() || now.keyWindow == window);
        };
        send();
        if (pollUntil([&] { return arrived() || reached(); })) {
            pollUntil(arrived);
            return;
        }
        if (!window.empty()) ASSERT_NO_FATAL_FAILURE(giveKeyboardTo(window));
        send();
        pollUntil(arrived);
    }
    // waitUntil, asking `done` at most every 10 ms (each question may cost the studio a round).
    static bool pollUntil(const std::function<bool()>& done, double seconds = kGenerousSeconds) {
        return waitUntil(
            [&] {
                if (done()) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return false;
            },
            seconds);
    }
    static std::string unescapeLine(const std::string& value) {
        std::string text;
        for (std::size_t i = 0; i < value.size(); ++i)
            if (value[i] == '\\' && i + 1 < value.size()) text += value[++i] == 'n' ? '\n' : value[i];
            else text += value[i];
        return text;
    }

    TempDir home;
    std::vector<std::string> env;
};

}  // namespace hv::test
