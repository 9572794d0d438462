#pragma once
// The tool windows beside the main window as the main window controller
// opens, closes, arranges and raises them: one controller per window over the
// studio's own window (made when first needed). Levels above 0 keep a window
// above other applications' windows; the default place of a window is beside
// the main window, in a column on its right (on its left when the right has
// no room), in the order the windows are arranged; a window shown for the
// first time with no place of its own saved goes there.
#include <functional>

#include "app/controller/ToolWindows.h"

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
    };
    // `slot`: the window's place in the column beside `mainWindow`.
    StudioToolWindow(ToolWindow kind, int slot, QWidget& mainWindow, Parts parts);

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

private:
    HVWindowController* controller(bool make = false) const;
    QWidget* window(bool make = false) const;

    ToolWindow mKind;
    int mSlot;
    QWidget& mMain;
    Parts mParts;
    int mLevel = kNormalWindowLevel;
    std::uint32_t mBehaviour = kManaged;
    bool mShownBefore = false;
};

}  // namespace hv
