#pragma once
// The main window's place between runs. Its frame's top-left point is kept
// under POSITION_FOR_MainWindow and its frame under the window system's key
// (whose presence tells a later start that it is not the first); both are
// stored at each move or resize once the studio has finished loading its
// windows, so the arranging done while it starts is not stored.
#include <functional>
#include <optional>

#include <QObject>
#include <QPoint>

namespace hv {

class MainWindow;
class UserDefaults;

class MainWindowPlace : public QObject {
public:
    MainWindowPlace(MainWindow& window, UserDefaults& defaults, std::function<bool()> finishedLoadingWindows);
    ~MainWindowPlace() override;

    // Before the window shows: its preview's saved size, and its saved point
    // when the strip along its top edge lies on a screen; a saved point on no
    // screen gives the window the centre of the main screen's visible area,
    // stored at once. Without a saved place the window stays as it is.
    void restore();
    // Stores the window's place now (while it shows).
    void store();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void moveFrameTo(QPoint topLeft);

    MainWindow& mWindow;
    bool mAlive = true;  // the window
    std::optional<QPoint> mFramePoint;
    QPoint
        mGuessedDecorations;  // the left and top decorations the frame's point was placed with  // where the frame goes once the window manager has framed it
    UserDefaults& mDefaults;
    std::function<bool()> mFinishedLoadingWindows;
};

}  // namespace hv
