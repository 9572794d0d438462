#pragma once
// The tool windows beside the main window as the main window controller
// opens, closes, arranges and raises them: one controller per window over the
// studio's own window (made when first needed). Levels above 0 keep a window
// above other applications' windows; the default place of a window is in
// its column at the screen's edge, clear of the main window (WindowPlaces); a
// window shown for the first time with no place of its own saved goes there.
#include <functional>

#include <QSize>

#include "app/controller/ToolWindows.h"

class QMargins;
class QRect;
class QWidget;

namespace hv {

class HVWindowController;

class StudioToolWindow : public ToolWindowController {
public:
    struct Parts {
        // The window's controller; made first when `make`.
        std::function<HVWindowController*(bool make)> controller;
        std::function<void()> show;  // fills and shows it as its menu item does
        std::function<void()> startMetering, maybeStartUpdatingPositionSelector, setupControls, selectCurrentScene,
            scrollToEnd;
        // The size the window is made with: until it is made, its frame is
        // its default place at that size (none: no frame).
        QSize madeSize;
    };
    StudioToolWindow(ToolWindow kind, QWidget& mainWindow, Parts parts);
    // The window this one goes below in its column (overlays below scenes,
    // comments below effects).
    void setAbove(StudioToolWindow* above) { mAbove = above; }

    void orderFront() override;
    void makeKeyAndOrderFront() override;
    void performClose() override;
    bool visibleOnScreen() override;
    image::Rect frame() override;
    void setToDefaultPosition() override;
    void setLevel(int level) override;
    int level() const { return mLevel; }
    // Only kept: the desktop has no window spaces or full-screen companions to join.
    std::uint32_t collectionBehavior() override { return mBehaviour; }
    void setCollectionBehavior(std::uint32_t bits) override { mBehaviour = bits; }
    // Tool windows are ordinary windows here: they never hide while the studio is inactive.
    void isStreaming(bool streaming) override { (void)streaming; }
    void startMetering() override;
    void maybeStartUpdatingPositionSelector() override;
    void setupControls() override;
    void scrollToEnd() override;
    void selectCurrentScene() override;
    // Stores the place and size the window shows at (the studio quits): a
    // window the studio placed comes back there, not where the next start's
    // arranging would put it.
    void storePlace();

private:
    HVWindowController* controller(bool make = false) const;
    QWidget* window(bool make = false) const;
    // The frame of the window's default place for a window of `size` (inside
    // its decorations), no smaller than `minimum` (decorations included).
    QRect defaultPlace(QSize size, const QMargins& decorations, QSize minimum = {}) const;
    void placeTheFirstTime();
    void keepOnTheVisibleArea();
    // Makes the window the main window's transient window; true when it was not.
    bool keepBelowTheMainWindowsDialogs(QWidget& w);

    ToolWindow mKind;
    QWidget& mMain;
    StudioToolWindow* mAbove = nullptr;
    Parts mParts;
    int mLevel = kNormalWindowLevel;
    std::uint32_t mBehaviour = kManaged;
    bool mShownBefore = false;
};

}  // namespace hv
