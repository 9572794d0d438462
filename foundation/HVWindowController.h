#pragma once
// HVWindowController: the base of every window controller whose window keeps its
// place between runs. When the window has loaded it goes back to its saved
// top-left point; every move or resize stores that point again, but only once
// the application has finished loading its windows, so that the arranging done
// during start-up is not saved.
//
// The point is kept in the user default "POSITION_FOR_<autosave name>" as text
// "{x, y}": the top-left corner of the window's frame in the desktop's
// coordinates (origin at the top left of the primary screen, y downwards);
// the size of its inside in "SIZE_FOR_<autosave name>" as "{width, height}".
// Only a shown window's place is stored: before the window manager has framed
// it, the window knows the corner of its inside only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QRectF>
#include <QSizeF>

#include "platform/foundation/UserDefaults.h"

class QWidget;

namespace hv {

class HVWindowController {
public:
    static constexpr const char* kPositionKeyPrefix = "POSITION_FOR_";
    static constexpr const char* kSizeKeyPrefix = "SIZE_FOR_";

    explicit HVWindowController(UserDefaults& defaults = UserDefaults::standard());
    virtual ~HVWindowController();
    HVWindowController(const HVWindowController&) = delete;
    HVWindowController& operator=(const HVWindowController&) = delete;

    // The window this controller keeps in place; the controller owns it.
    void setWindow(std::unique_ptr<QWidget> window);
    QWidget* window() const { return mWindow.get(); }

    // The window's frame autosave name; it names the user default.
    void setWindowFrameAutosaveName(const std::string& name) { mFrameAutosaveName = name; }
    const std::string& windowFrameAutosaveName() const { return mFrameAutosaveName; }

    // Called once the window is built. Subclasses that override it call this one.
    virtual void windowDidLoad();
    // Gives the window its saved size, and moves it to its saved top-left point
    // when the strip along its top edge lies on a screen; otherwise to its
    // default position, which is then stored at once. Without a saved point
    // the window stays where it is.
    virtual void placeWindow();
    // Centres the window in the primary screen's available area, keeping its size.
    virtual void setToDefaultPosition();

    // The window moved or was resized (the window's events are routed here).
    virtual void windowDidMove();
    virtual void windowDidResize();

    std::string _windowKey() const;
    std::string _sizeKey() const;
    void _savePosition();
    // Stores the window's top-left point and size; unless forced, only once
    // the application has finished loading its windows and while it shows.
    void _savePosition(bool force);

    // The main window controller's finishedLoadingWindows. Until the
    // application installs it, windows count as still loading.
    static void setFinishedLoadingWindows(std::function<bool()> finishedLoadingWindows);

    // The rules, free of any window:
    // The user-defaults key for an autosave name ("main_window" shares the main
    // window's key POSITION_FOR_MainWindow).
    static std::string windowKeyForAutosaveName(const std::string& autosaveName);
    // Whether a window of `windowWidth` whose saved top-left point is `saved` can
    // go back there: the strip 1.0 high along its top edge overlaps a screen.
    static bool savedPointIsOnScreen(QPointF saved, double windowWidth, const std::vector<QRectF>& screenFrames);
    // The top-left point that centres a window of `windowSize` in `visibleFrame`.
    static QPointF defaultTopLeft(const QRectF& visibleFrame, QSizeF windowSize);
    // "{x, y}" and back; unreadable text gives none.
    static std::string stringFromPoint(QPointF point);
    static std::optional<QPointF> pointFromString(const std::string& text);
    // A saved size: "{width, height}", both above zero; anything else gives none.
    static std::optional<QSize> sizeFromString(const std::string& text);

private:
    class WindowEvents;
    bool framed() const;
    void frameTheWindowWhereItWasPut();

    UserDefaults& mDefaults;
    std::string mFrameAutosaveName;
    std::unique_ptr<WindowEvents> mEvents;
    std::unique_ptr<QWidget> mWindow;
    std::optional<QPoint> mFramePoint;  // where the frame goes once the window manager has framed it
};

}  // namespace hv
