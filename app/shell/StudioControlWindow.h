#pragma once
// The floating control window in the running studio: made once at start-up,
// its preview fed by the output engine while the engine shows the controls,
// its buttons sent to the main window controller.
#include <memory>
#include <optional>

#include "app/controller/SceneSwitching.h"
#include "neighbours/AppStage.h"
#include "neighbours/MenuItem.h"
#include "ui/controls/ControlWindowViewController.h"

namespace hv {

class HVControlWindowController;
class MainWindow;
class PreviewSinkFrameView;
class RTMPEngine;
class ViewController;

class StudioControlWindow : public ControlWindowViewController, public AppControlWindow {
public:
    StudioControlWindow(ViewController& controller, MainWindow& window, RTMPEngine* engine);
    ~StudioControlWindow() override;

    HVControlWindowController& windowController() { return *mWindowController; }
    // The main window controller opens it when going live and closes it after.
    void showControlWindow(float aspect);
    void closeControlWindow();
    // Menus: the scene menu, from the scene tree without hot keys.
    void setSceneMenu(const MenuModel& menu);

    void camPicked() override;
    void screenPicked() override;
    void videoButtonPicked() override;
    void loginLogout() override;
    void activateMainWindow() override;
    bool isPreviewing() override;
    bool recordOnly() override;

    // AppControlWindow: the main window controller's calls on the window.
    HVPopupButton* sceneMenu() override;
    void updateSourceButtons(int source) override;
    void showControls() override;
    void maybeHideControls() override;
    void cancelEnd() override;
    bool showingControls() override;
    void showTheWindow() override;
    void closeTheWindow() override;
    void setAspect(float aspect) override;

private:
    void placeClearOfTheMainWindow();

    ViewController& mController;
    MainWindow& mWindow;
    std::unique_ptr<HVControlWindowController> mWindowController;
    std::shared_ptr<PreviewSinkFrameView> mPreview;
    std::optional<MenuModel> mSceneMenuModel;  // the scene menu as last filled
    bool mShownBefore = false;
};

}  // namespace hv
