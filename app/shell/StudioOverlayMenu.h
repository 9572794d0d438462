#pragma once
// The overlay commands' surroundings in the running studio: the Overlays menu
// of the main window's menu bar, drawn from the controller's model and
// rebuilt whenever the model is; the open panels for image and movie
// overlays; and the preview area's frame. Below the controller's items the
// menu carries the two resize items, which scale the overlay selected in the
// overlays window by one step each. The first-use tips show in the hint
// popover; the text and web-widget editors are the studio's own sheets
// (StudioEditors), and a movie that may be an overlay is asked about by the
// overlays window.
#include <QPointer>
#include <memory>

#include "app/controller/OverlayCommandServices.h"

class QAction;
class QMenu;

namespace hv {

class AppServices;
class MainWindow;
class StudioHintPopover;
class ViewController;

class StudioOverlayMenu : public OverlayCommandServices {
public:
    StudioOverlayMenu(ViewController& controller, MainWindow& window, AppServices& services);
    ~StudioOverlayMenu() override;

    void chooseFile(const std::string& message, FileKind kind,
                    std::function<void(int returnCode, std::optional<std::string> path)> done) override;
    void showTextBox(const std::shared_ptr<HVOverlay>& overlay, bool countdown) override;
    void showWebSheet(const std::shared_ptr<HVOverlay>& overlay) override;
    void askAboutThisMovieFile(const std::string& path) override;
    image::Rect previewAreaFrame() override;
    void showOverlayMenu(const MenuModel& menu) override;
    void setOverlayResizeEnabled(bool enabled) override;
    AppHintPopover* hintPopover() override;

    QMenu* menu() const { return mMenu; }

private:
    ViewController& mController;
    MainWindow& mWindow;
    AppServices& mServices;
    QPointer<QMenu> mMenu;
    QPointer<QAction> mBigger, mSmaller;
    std::unique_ptr<StudioHintPopover> mHint;  // made at the first tip
};

}  // namespace hv
