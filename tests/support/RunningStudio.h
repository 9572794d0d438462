#pragma once
// The studio running in the test's own process under the Xvfb of
// tools/peers, on a private home whose settings the test writes first: the
// test gets the main window once it shows, drives it with real Qt events and
// reads back the program preview, then the studio quits. `prepareHome` writes
// the usual start: one empty "Default Scene" and the accepted terms.
//
// Keys from the display's keyboard go to whatever holds it, so a test types only through
//   giveKeyboardTo(target, what)                    its window in front holding the X input focus, `target` Qt's focus widget
//   typeInto(target, what, text[, Typing])          typed once it holds it, until `target` shows it
//   pressKeys(target, what, keys, effect)           pressed once it holds it (a window: its focus anywhere in it;
//                                                   a pop-up menu: shown), until `effect`
// each sending again once when no key reached the studio, and failing with
// what holds the keyboard otherwise.
#include <gtest/gtest.h>

#include "app/controller/ViewController.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <sys/stat.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/shell/MainControls.h"
#include "app/shell/MainWindow.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/StudioApp.h"
#include "foundation/HalvoLogger.h"
#include "foundation/Keystash.h"
#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/avio/CaptureTestDevice.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/mainthread/MainThread.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SettledPicture.h"
#include "tests/support/ShownText.h"
#include "tests/support/SpareKeyBinding.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Typing.h"
#include "tests/support/Wait.h"
#include "ui/controls/HVPopupButtonWidget.h"
#include "ui/windows/HVSchedulingWindowController.h"

namespace hv::test {

// A pixel of light text on the program.
inline bool bright(QColor c) { return qGray(c.rgb()) > 200; }

class RunningStudio : public ::testing::Test {
protected:
    // A click of the display's pointer (XTest) at a place of the screen.
    static void clickAtWithThePointer(QPoint global) {
        ProcessOptions options;
        options.timeoutSeconds = 20;
        runProcess(
            {"xdotool", "mousemove", "--sync", std::to_string(global.x()), std::to_string(global.y()), "click", "1"},
            options);
    }
    // A click of the display's pointer at the middle of `widget`, or at `at` in it.
    static void clickWithThePointer(QWidget* widget) { clickWithThePointer(widget, widget->rect().center()); }
    // The main window's sheet once it shows; null when none shows in `seconds`.
    static QMessageBox* shownSheet(MainWindow& window, double seconds = 60) {
        QMessageBox* sheet = nullptr;
        pumpUntil([&] {
            sheet = window.findChild<QMessageBox*>("sheet");
            return sheet && sheet->isVisible();
        }, seconds);
        return sheet && sheet->isVisible() ? sheet : nullptr;
    }
    static void clickWithThePointer(QWidget* widget, QPoint at) { clickAtWithThePointer(widget->mapToGlobal(at)); }
    // One of the main window's pop-ups ▸ the item whose text `matches`, by the
    // pointer, until `done` (again when a refresh of its list rebuilt the menu
    // under the pointer).
    static void pickFromPopUp(HVPopupButtonWidget* popUp, const std::function<bool(const QString&)>& matches,
                              const std::function<bool()>& done) {
        ASSERT_TRUE(pumpUntil([&] { return popUp->isVisible(); }, 60)) << "no " << popUp->objectName().toStdString();
        for (int attempt = 0; attempt < 3 && !done(); ++attempt) {
            clickWithThePointer(popUp);
            QMenu* menu = nullptr;
            ASSERT_TRUE(pumpUntil([&] {
                menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return menu && menu->isVisible();
            }));
            QAction* item = nullptr;
            for (QAction* action : menu->actions())
                if (matches(action->text())) item = action;
            ASSERT_TRUE(item) << "no such item in " << popUp->objectName().toStdString();
            ASSERT_NO_FATAL_FAILURE(clickOnTheScreen(menu, item));
            pumpUntil(done, 5);
        }
        ASSERT_TRUE(done());
    }
    // Schedule pop-up ▸ "New Scheduled Vida...": the scheduling sheet, once it shows.
    static HVSchedulingWindowController* openSchedulingSheet(MainWindow& window) {
        HVSchedulingWindowController* sheet = nullptr;
        const auto shown = [&] {
            sheet = window.findChild<HVSchedulingWindowController*>("schedulingSheet");
            return sheet && sheet->isVisible();
        };
        pickFromPopUp(
            window.controls()->schedulePopUp(), [](const QString& text) { return text == "New Scheduled Vida..."; },
            shown);
        return shown() ? sheet : nullptr;
    }
    // A click of the pointer at the middle of `widget` once it can take it:
    // shown, enabled, its window on the screen, no sheet or dialog of the
    // studio's holding the input, and nothing of the studio's over it (a click
    // sent while the window manager still placed a window that had just shown,
    // a sheet say, was lost). A click that never reaches `widget` (another
    // window took it) is sent again, up to three times in all.
    static void clickOnceReachable(QWidget* widget, const char* what) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_TRUE(pumpUntil([&] { return reachable(widget); }))
                << what << " cannot take a click" << blockingModalText(widget);
            ReleaseWatch watch(widget);
            clickWithThePointer(widget);
            if (pumpUntil([&] { return watch.released; })) return;
        }
        FAIL() << "three clicks of the pointer never reached " << what;
    }
    static bool reachable(QWidget* widget) {
        if (!widget->isVisible() || !widget->isEnabled() || !widget->window()->windowHandle() ||
            !widget->window()->windowHandle()->isExposed())
            return false;
        if (blockingModal(widget)) return false;
        QWidget* under = QApplication::widgetAt(widget->mapToGlobal(widget->rect().center()));
        return under == widget || widget->isAncestorOf(under);
    }
    // The sheet or dialog of the studio's that holds the input away from `widget`, or null.
    static QWidget* blockingModal(QWidget* widget) {
        QWidget* modal = QApplication::activeModalWidget();
        return modal && modal != widget->window() && !modal->isAncestorOf(widget) ? modal : nullptr;
    }
    // ", held by <title or text>" when a sheet or dialog of the studio's holds the input.
    static std::string blockingModalText(QWidget* widget) {
        QWidget* modal = blockingModal(widget);
        if (!modal) return {};
        QString text = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) text += " " + box->text();
        return ", held by \"" + text.trimmed().toStdString() + "\"";
    }
    // Notes a release of the pointer's button on `widget` or inside it.
    struct ReleaseWatch : QObject {
        explicit ReleaseWatch(QWidget* watched) : widget(watched) { qApp->installEventFilter(this); }
        ~ReleaseWatch() override { qApp->removeEventFilter(this); }
        bool eventFilter(QObject* receiver, QEvent* event) override {
            auto* target = qobject_cast<QWidget*>(receiver);
            if (event->type() == QEvent::MouseButtonRelease && target && widget &&
                (target == widget || widget->isAncestorOf(target)))
                released = true;
            return false;
        }
        QPointer<QWidget> widget;
        bool released = false;
    };
    // The main button, by the pointer, once it can take the click.
    static void pressMainButton(MainWindow& window) {
        auto* button = window.findChild<QAbstractButton*>("loginLogoutButton");
        ASSERT_TRUE(button);
        clickOnceReachable(button, "the main button");
    }
    // Destination pop-up ▸ the item of that title, both by the pointer.
    static void pickFromThePopUp(MainWindow& window, const QString& title) {
        // Clicked once it can open and nothing else (a tool window showing meanwhile) lies over its middle.
        HVPopupButtonWidget* popUp = window.controls()->destinationPopUp();
        QWidget* under = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            under = QApplication::widgetAt(popUp->mapToGlobal(popUp->rect().center()));
            return popUp->isVisible() && popUp->popupEnabled() && under == popUp;
        })) << "the destination pop-up cannot be clicked; over its middle: "
            << (under ? under->window()->windowTitle().toStdString() : std::string("nothing of the studio"));
        clickWithThePointer(popUp);
        QMenu* menu = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        })) << "the destination menu does not show";
        QAction* item = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == title) item = action;
        ASSERT_TRUE(item) << "no " << title.toStdString() << " in the menu";
        ASSERT_TRUE(item->isEnabled());
        ASSERT_NO_FATAL_FAILURE(clickOnTheScreen(menu, item));
    }
    // A click on `item` of the pop-up `menu` once the menu's window is on the
    // screen under the item's middle.
    static void clickOnTheScreen(QMenu* menu, QAction* item) {
        const QPoint at = menu->mapToGlobal(menu->actionGeometry(item).center());
        ASSERT_TRUE(pumpUntil([&] {
            return menu->windowHandle() && menu->windowHandle()->isExposed() && QApplication::widgetAt(at) == menu;
        })) << "the menu never showed on the screen";
        clickAtWithThePointer(at);
    }
    // Runs xdotool (keys typed, say) while the studio handles its events, so
    // that each event is read while the keyboard map xdotool set for it holds.
    // It is started by fork and exec: QProcess starts its child sharing this
    // process's memory until the exec, which ThreadSanitizer cannot follow (a
    // studio test then died as if it were a forked copy starting a thread).
    static bool xdotoolWhileRunning(const QStringList& arguments) {
        std::vector<std::string> argv = {"/usr/bin/env", "xdotool"};
        for (const QString& argument : arguments) argv.push_back(argument.toStdString());
        ChildProcess xdotool(argv);
        if (!xdotool.started()) return false;
        std::optional<int> status;
        return pumpUntil([&] { return (status = xdotool.wait(0)).has_value(); }, 120) && exitCodeOf(*status) == 0;
    }
    // Clicks `field` by the pointer, then types `text` with xdotool (see
    // typeInto); `spare` (a character the keyboard map lacks, an emoji) is
    // bound to a spare key meanwhile.
    static void clickAndTypeInto(QPlainTextEdit* field, const QString& text, char32_t spare) {
        ASSERT_NO_FATAL_FAILURE(typeInto(field, "the field", text, {}, spare));
    }
    // The X server's input focus, or 0.
    static xcb_window_t xInputFocus() {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
        if (!connection) return 0;
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        const xcb_window_t focus = reply ? reply->focus : 0;
        free(reply);
        return focus;
    }
    // True while `target` holds the keyboard: the X input focus is on its
    // window, Qt's active window is that window and its focus widget is
    // `target` (a window: any widget of it); a pop-up menu, while it shows
    // (it takes the keys without the focus).
    static bool holdsKeyboard(QWidget* target) {
        if (!target || !target->isVisible()) return false;
        if (target->isWindow() && target->windowType() == Qt::Popup) return QApplication::activePopupWidget() == target;
        QWidget* window = target->window();
        if (QApplication::activeWindow() != window ||
            xInputFocus() != xcb_window_t(window->winId()))
            return false;
        QWidget* focus = QApplication::focusWidget();
        return target->isWindow() ? focus == nullptr || window->isAncestorOf(focus) : focus == target;
    }
    // "<class> \"<object name>\" in \"<window title>\"" of what holds the
    // keyboard, for a failure's message.
    static std::string keyboardHolder() {
        auto name = [](QWidget* w) {
            return std::string(w->metaObject()->className()) + " \"" + w->objectName().toStdString() + "\"";
        };
        std::string held;
        if (QWidget* popUp = QApplication::activePopupWidget()) held += "the pop-up " + name(popUp) + "; ";
        QWidget* focus = QApplication::focusWidget();
        QWidget* active = QApplication::activeWindow();
        held += focus ? name(focus) + " showing \"" + shownText(focus).toStdString() + "\"" : std::string("no widget");
        held += active ? " in " + name(active) + " \"" + active->windowTitle().toStdString() + "\"" : " in no active window";
        char x[32];
        std::snprintf(x, sizeof x, "0x%x", unsigned(xInputFocus()));
        return held + " (X input focus " + x + ")";
    }
    // `target`'s window brought to the front, then `target` clicked by the
    // pointer unless Qt already gives it the focus, until it holds the keyboard.
    static void giveKeyboardTo(QWidget* target, const std::string& what) {
        ASSERT_TRUE(target) << "no " << what;
        std::string tried;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (pumpUntil([&] { return holdsKeyboard(target); }, attempt == 0 ? 0.05 : 10)) return;
            if (target->isWindow() && target->windowType() == Qt::Popup) continue;
            QWidget* window = target->window();
            const QString id = QString::number(window->winId());
            if (QApplication::activeWindow() != window || xInputFocus() != xcb_window_t(window->winId())) {
                const bool activated = xdotoolWhileRunning({"windowactivate", "--sync", id}) &&
                                       xdotoolWhileRunning({"windowfocus", "--sync", id});
                tried += activated ? " activated;" : " activation refused;";
                pumpUntil([&] { return QApplication::activeWindow() == window; }, 5);
            }
            if (!target->isWindow() && QApplication::activeWindow() == window && QApplication::focusWidget() != target) {
                ASSERT_NO_FATAL_FAILURE(clickOnceReachable(target, what.c_str()));
                tried += " clicked;";
            }
        }
        char id[32];
        std::snprintf(id, sizeof id, "0x%x", unsigned(target->window()->winId()));
        FAIL() << what << " (in window " << id << ", " << tried << ") never took the keyboard; it is held by "
               << keyboardHolder();
    }
    // Notes the key presses `target`'s window takes (each reaches a window
    // first, once); a pop-up menu's, whichever window they reach.
    struct KeyWatch : QObject {
        explicit KeyWatch(QWidget* target) : window(target->window()) { qApp->installEventFilter(this); }
        ~KeyWatch() override { qApp->removeEventFilter(this); }
        bool eventFilter(QObject* receiver, QEvent* event) override {
            if (event->type() == QEvent::KeyPress && receiver->isWindowType() &&
                (window->windowType() == Qt::Popup || receiver == window->windowHandle()))
                ++presses;
            return false;
        }
        QPointer<QWidget> window;
        int presses = 0;
    };
    // `send` while `target` holds the keyboard, then Qt's events until
    // `arrived` (null: until a key press reached its window); again once when
    // no key press reached its window (another of the studio's windows came
    // forward meanwhile, say), or when `target` lost the keyboard before
    // `arrived` and `resendable` says the keys may go again.
    static void sendUntil(QWidget* target, const std::string& what, const std::function<bool()>& send,
                          const std::function<bool()>& arrived, const std::function<bool()>& resendable = nullptr) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(giveKeyboardTo(target, what));
            KeyWatch watch(target);
            const auto done = [&] { return arrived ? arrived() : watch.presses > 0; };
            ASSERT_TRUE(send()) << "xdotool failed for " << what;
            if (pumpUntil([&] { return done() || watch.presses > 0; })) {
                const auto lost = [&] { return resendable && !holdsKeyboard(target); };
                pumpUntil([&] { return done() || lost(); });
                if (done() || !lost() || !resendable()) return;
            }
        }
        if (!arrived) FAIL() << "no key sent to " << what << " reached the studio; the keyboard is held by "
                             << keyboardHolder();
    }
    // Types `text` into `target` once it holds the keyboard (after the keys
    // how.first), until it shows how.shows (by default what it showed with
    // `text` added); again once when no key reached the studio. A character
    // the display's keyboard map lacks (an emoji) is bound to a spare key
    // meanwhile (`spare`).
    static void typeInto(QWidget* target, const std::string& what, const QString& text, const Typing& how = {},
                         char32_t spare = 0) {
        ASSERT_TRUE(target) << "no " << what;
        const QString expected = how.shows ? QString::fromStdString(*how.shows) : shownText(target) + text;
        std::optional<SpareKeyBinding> binding;
        if (spare) {
            binding.emplace(spare);
            ASSERT_TRUE(binding->ok()) << "no spare key for the character";
        }
        // Typed again when the keyboard left `target` on the way (a window of
        // the studio's came forward): over what arrived when the keys select
        // it first, or when none arrived.
        const QString before = shownText(target);
        ASSERT_NO_FATAL_FAILURE(sendUntil(
            target, what,
            [&] {
                for (const std::string& name : how.first)
                    if (!xdotoolWhileRunning({"key", "--clearmodifiers", QString::fromStdString(name)})) return false;
                return text.isEmpty() || xdotoolWhileRunning({"type", "--delay", QString::number(how.delay), text});
            },
            [&] { return shownText(target) == expected; },
            [&] { return !how.first.empty() || shownText(target) == before; }));
        ASSERT_EQ(shownText(target).toStdString(), expected.toStdString())
            << "typed into " << what << "; the keyboard is held by " << keyboardHolder();
    }
    // Presses `keys` (xdotool's names) once `target` holds the keyboard, until
    // `effect` (null: until a key press reached the studio, for keys that
    // should do nothing); again once when no key reached the studio.
    static void pressKeys(QWidget* target, const std::string& what, const std::vector<std::string>& keys,
                          const std::function<bool()>& effect = nullptr) {
        bool held = false;  // `effect` may move on what it looks for once it held
        const std::function<bool()> done =
            effect ? std::function<bool()>([&] { return held || (held = effect()); }) : nullptr;
        ASSERT_NO_FATAL_FAILURE(sendUntil(
            target, what,
            [&] {
                QStringList arguments = {"key", "--clearmodifiers"};
                for (const std::string& name : keys) arguments << QString::fromStdString(name);
                return xdotoolWhileRunning(arguments);
            },
            done));
        ASSERT_TRUE(!done || done()) << "the keys sent to " << what << " did not take effect; the keyboard is held by "
                              << keyboardHolder();
    }
    // Menu bar ▸ `title` ▸ the item `itemText`, by the pointer, with the
    // xdotool key `modifier` held ("shift") when given: the menu is clicked
    // open, the item clicked once the menu's window is on the screen under
    // that point, and all of it again when the item did not act (a click sent
    // while the window manager still mapped the menu went to the window under it).
    static void pickFromMenuBar(MainWindow& window, const QString& title, const QString& itemText,
                                const QString& modifier = {}) {
        QAction* top = nullptr;
        for (QAction* action : window.menuBar()->actions())
            if (action->text() == title) top = action;
        ASSERT_TRUE(top && top->menu()) << "no " << title.toStdString() << " menu";
        QMenu* menu = top->menu();
        bool triggered = false;
        for (int attempt = 0; attempt < 3 && !triggered; ++attempt) {
            for (int open = 0; open < 3 && !menu->isVisible(); ++open) {
                clickAtWithThePointer(window.menuBar()->mapToGlobal(window.menuBar()->actionGeometry(top).center()));
                pumpUntil([&] { return menu->isVisible(); }, 5);
            }
            ASSERT_TRUE(menu->isVisible()) << "the " << title.toStdString() << " menu does not open";
            QAction* item = nullptr;
            for (QAction* action : menu->actions())
                if (action->text() == itemText) item = action;
            ASSERT_TRUE(item) << "no " << itemText.toStdString() << " in the " << title.toStdString() << " menu";
            ASSERT_TRUE(item->isEnabled()) << itemText.toStdString() << " is greyed";
            const QPoint at = menu->mapToGlobal(menu->actionGeometry(item).center());
            ASSERT_TRUE(pumpUntil([&] {
                return menu->windowHandle() && menu->windowHandle()->isExposed() &&
                       QApplication::widgetAt(at) == menu;
            })) << "the " << title.toStdString() << " menu never showed on the screen";
            const QMetaObject::Connection watch =
                QObject::connect(item, &QAction::triggered, [&] { triggered = true; });
            QStringList click = {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())};
            if (!modifier.isEmpty()) click << "keydown" << modifier;
            click << "click" << "1";
            if (!modifier.isEmpty()) click << "keyup" << modifier;
            ASSERT_TRUE(xdotoolWhileRunning(click));
            pumpUntil([&] { return triggered; }, 5);
            QObject::disconnect(watch);
            if (!triggered && menu->isVisible()) xdotoolWhileRunning({"key", "Escape"});
            pumpUntil([&] { return !menu->isVisible(); }, 5);
        }
        ASSERT_TRUE(triggered) << "three clicks on " << title.toStdString() << " ▸ " << itemText.toStdString()
                               << " never reached it";
    }
    static QAction* menuItem(MainWindow& window, const QString& prefix) {
        for (QAction* action : window.findChildren<QAction*>())
            if (action->text().startsWith(prefix)) return action;
        return nullptr;
    }
    ~RunningStudio() override {
        if (camera) avio::CaptureDeviceDiscovery::shared().unregisterTestDevice(camera);
    }

    // A camera that films one colour, among the system's devices until the
    // test ends; a studio started after it picks it as its camera.
    void useOneColourCamera(QColor colour, int width = 640, int height = 360) {
        avio::CaptureTestDeviceConfiguration config;
        config.identity.uniqueID = "test:one-colour";
        config.identity.localizedName = "One Colour";
        config.modes = {{media::fourCC("yuvs"), width, height, 30}};
        config.solidColour =
            std::array<uint8_t, 3>{uint8_t(colour.red()), uint8_t(colour.green()), uint8_t(colour.blue())};
        camera = avio::CaptureTestDevice::create(config);
        avio::CaptureDeviceDiscovery::shared().registerTestDevice(camera);
    }

    static constexpr const char* kSceneUUID = "11111111-1111-4111-8111-111111111111";

    // One empty "Default Scene" on air and the terms accepted, with
    // `extraDefaults` on top. False (the test skipped) without the Xvfb of tools/peers.
    bool prepareHome(const Value& extraDefaults = Value::object()) {
        Value defaults = {
            {"EULA_AGREED", true},
            {"SCENES",
             Value::array({{{"UUID", kSceneUUID}, {"title", "Default Scene"}, {"Children", Value::array()}}})},
            {"CURRENT_SCENE", kSceneUUID},
        };
        defaults.update(extraDefaults);
        if (!usePrivateHome()) return false;
        writeSettings(defaults);
        return true;
    }

    // The run's keyring outlives each test, and a test that crashed could not
    // sign out: the next studio would restore its sign-in and refresh it at the
    // platform's public host. Every studio test starts with none.
    static void forgetStudioSignIns() {
        ProcessOptions options;
        options.timeoutSeconds = 20;
        runProcess({"secret-tool", "clear", "service", Keystash::kAccountService}, options);
    }

    // Points HOME, the XDG folders and the runtime folder into the test's own
    // home and the studio at the Xvfb of tools/peers, with no sign-in left in
    // the run's keyring; false without that display.
    bool usePrivateHome() {
        const auto display = peerVariable("HV_TEST_DISPLAY");
        if (!display) return false;
        namespace fs = std::filesystem;
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        setenv("DISPLAY", display->c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        fs::create_directories(home / "run");
        chmod((home / "run").c_str(), 0700);
        forgetStudioSignIns();
        ready = true;
        return true;
    }

    // Everything the studio logged so far in this run (the log files under the home).
    std::string loggedText() const {
        if (auto logger = HalvoLogger::defaultLogger()) logger->flush();
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home / ".local/state"))
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path());
                text.append(std::istreambuf_iterator<char>(in), {});
            }
        return text;
    }

    // The user defaults the studio starts with.
    void writeSettings(const Value& settings) {
        std::filesystem::create_directories(home / ".config/HalvoVida");
        std::ofstream(home / ".config/HalvoVida/defaults.json") << settings.dump();
    }

    void startWith(const Value& settings) {
        if (!usePrivateHome()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        writeSettings(settings);
    }

    // Runs the studio, calls `checks` once its main window shows, then quits.
    void withStudio(const std::function<void(MainWindow&, ViewController&, StudioApp&)>& checks) {
        withStudioRuns({{nullptr, checks}});
    }
    // One start of the studio: `beforeStart` runs once the application exists
    // and before this studio starts (what the studio must find at start-up,
    // such as a fake service it reads then, comes up here, in the event loop
    // it will run); `checks` once its main window shows.
    struct StudioRun {
        std::function<void()> beforeStart;
        std::function<void(MainWindow&, ViewController&, StudioApp&)> checks;
    };
    // Starts the studio once per run, one after the other in one application
    // (as a user quits and starts it again: a new studio on the same settings,
    // keyring and home); a run after a fatal failure does not start.
    void withStudioRuns(const std::vector<StudioRun>& runs) {
        if (IsSkipped()) return;
        ASSERT_TRUE(ready) << "startWith or usePrivateHome first";
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int argc = 1;
        static char name[] = "halvovida";
        static char* argv[] = {name, nullptr};
        QApplication application(argc, argv);
        // Where the real studio listens for a second copy, so one started by a
        // test (as a browser hands over an address) finds this one.
        SingleInstance instance;
        instance.acquire();
        for (const StudioRun& run : runs) {
            if (&run != &runs.front() && ::testing::Test::HasFatalFailure()) return;
            // What the studio before this one left waiting for the main thread
            // ends with it, as it would with its process.
            mainthread::dropPending();
            // The quit that ended the studio before is over too: the window
            // system's termination it set off is taken now, with no window.
            if (&run != &runs.front()) {
                QCoreApplication::processEvents();
                QCoreApplication::removePostedEvents(nullptr, QEvent::Quit);
            }
            if (run.beforeStart) run.beforeStart();
            if (::testing::Test::HasFatalFailure()) return;
            runStudioOnce(application, instance, run.checks);
        }
    }
    void runStudioOnce(QApplication& application, SingleInstance& instance,
                       const std::function<void(MainWindow&, ViewController&, StudioApp&)>& checks) {
        StudioApp studio(application, instance);
        QTimer quitting;  // this studio's own: a later run's does not hear it
        quitting.setSingleShot(true);
        QObject::connect(&quitting, &QTimer::timeout, &application, [] {
            ADD_FAILURE() << "the studio did not quit";
            QApplication::exit(1);
        });
        QTimer::singleShot(0, &application, [&] {
            MainWindow* window = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* main = dynamic_cast<MainWindow*>(w)) window = main;
            ViewController* controller = ViewController::sharedController();
            if (window && controller && pumpUntil([&] { return window->isVisible(); }))
                checks(*window, *controller, studio);
            else
                ADD_FAILURE() << "no main window";
            if (::testing::Test::HasFailure()) keepFailedRun();
            // A check that failed while live leaves the broadcast running, and a
            // live studio refuses to close: end it, so the failure is reported
            // instead of the test hanging.
            if (controller && controller->streaming()) {
                controller->stopAndEnd(true);
                pumpUntil([&] { return !controller->streaming(); });
            }
            QApplication::quit();
            quitting.start(std::chrono::seconds(60));
        });
        studio.run({});
    }
    void withStudio(const std::function<void(MainWindow&, ViewController&)>& checks) {
        withStudio([&](MainWindow& window, ViewController& controller, StudioApp&) { checks(window, controller); });
    }
    void withStudio(const std::function<void(MainWindow&, StudioApp&)>& checks) {
        withStudio([&](MainWindow& window, ViewController&, StudioApp& studio) { checks(window, studio); });
    }
    void withStudio(const std::function<void(MainWindow&)>& checks) {
        withStudio([&](MainWindow& window, ViewController&, StudioApp&) { checks(window); });
    }

    // After a failed check: the studio's log and a grab of the screen among
    // the artifacts, named after the test.
    void keepFailedRun() const {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        std::replace(name.begin(), name.end(), '/', '-');  // a parameterised test's name has slashes
        const std::filesystem::path log = home / (name + ".log"), shot = home / (name + ".png");
        std::ofstream(log) << loggedText();
        keepArtifact(log);
        if (QScreen* screen = QGuiApplication::primaryScreen();
            screen && screen->grabWindow(0).save(QString::fromStdString(shot.string())))
            keepArtifact(shot);
    }

    // What the running studio has logged so far.
    static std::string studioLog() {
        auto logger = HalvoLogger::defaultLogger();
        if (!logger) return {};
        logger->flush();
        std::stringstream text;
        text << std::ifstream(logger->logFilePath()).rdbuf();
        return text.str();
    }

    // Runs Qt's events until `done` or the deadline.
    static bool pumpUntil(const std::function<bool()>& done, double seconds = kGenerousSeconds) {
        return waitUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                return done();
            },
            seconds);
    }

    // Pictures from `take` (a grab of the preview, say) until `holds`
    // answers true for one, Qt's events running meanwhile (see lookUntil);
    // when none does, the last picture is kept as `name`.png, with the
    // studio's log and the screen (keepFailedRun).
    PictureLook settledGrab(const std::function<QImage()>& take, const std::function<bool(const QImage&)>& holds,
                            const std::string& name, double seconds = kGenerousSeconds) const {
        PictureLook look = lookUntil(take, holds, home / (name + ".png"), seconds, pumpUntil);
        if (!look.held) keepFailedRun();
        return look;
    }

    // The program picture passes through a YUV conversion: a colour is told
    // by its dominant channel.
    static bool near(QColor c, QColor want) {
        const int channels[3] = {c.red(), c.green(), c.blue()};
        const int wanted[3] = {want.red(), want.green(), want.blue()};
        const int strongest = int(std::max_element(wanted, wanted + 3) - wanted);
        for (int i = 0; i < 3; ++i)
            if (i != strongest && channels[strongest] < channels[i] + 80) return false;
        return channels[strongest] > 120;
    }

    // The first top-level widget of that class.
    template <class W>
    static W* topLevel() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* found = dynamic_cast<W*>(w)) return found;
        return nullptr;
    }

    // The current scene's saved overlay records.
    static Value sceneOverlays() {
        UserDefaults::standard().synchronize();
        const Value settings = UserDefaults::standard().objectForKey(std::string("SCENE_") + kSceneUUID);
        return settings.is_object() && settings.contains("OVERLAYS") ? settings["OVERLAYS"] : Value::array();
    }

    // Pixels of the picture within `area` for which `match` holds.
    static int countPixels(const QImage& picture, QRect area, const std::function<bool(QColor)>& match) {
        int n = 0;
        area = area.intersected(picture.rect());
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (match(picture.pixelColor(x, y))) ++n;
        return n;
    }

    TempDir home;
    bool ready = false;
    std::shared_ptr<avio::CaptureTestDevice> camera;  // see useOneColourCamera
};

}  // namespace hv::test
