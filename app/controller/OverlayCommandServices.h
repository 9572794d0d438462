#pragma once
// What the overlay commands of the main window controller ask of the windows
// around them: the open panels, the text and web-widget editors, the
// overlays window's movie question, the preview area's frame and the Overlays
// menu as drawn. The studio's shell implements it (app/shell/StudioOverlayMenu.h);
// a controller given none (one without windows) cancels panels and draws nothing.
//
// Calls come on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/controller/OverlayMenu.h"
#include "platform/image/Geometry.h"

namespace hv {

class AppHintPopover;
class HVOverlay;

class OverlayCommandServices {
public:
    virtual ~OverlayCommandServices() = default;

    enum class FileKind { Image, MovieOverlay };
    // An open panel for one file as a sheet on the main window; `done` gets
    // 1 and the file, or 0 when cancelled.
    virtual void chooseFile(const std::string& message, FileKind kind,
                            std::function<void(int returnCode, std::optional<std::string> path)> done) = 0;
    // The text (ticker, countdown) editor for the overlay, or a new one when null.
    virtual void showTextBox(const std::shared_ptr<HVOverlay>& overlay, bool countdown) = 0;
    // The web-widget sheet for the overlay, or a new widget when null.
    virtual void showWebSheet(const std::shared_ptr<HVOverlay>& overlay) = 0;
    // The overlays window asks what the movie should become.
    virtual void askAboutThisMovieFile(const std::string& path) = 0;
    // The preview area's frame in window coordinates (origin lower left);
    // empty when there is no window.
    virtual image::Rect previewAreaFrame() = 0;
    // The Overlays menu as the controller built it.
    virtual void showOverlayMenu(const MenuModel& menu) = 0;
    // The resize items (bigger, smaller) act: exactly one overlay is selected
    // in the overlays window.
    virtual void setOverlayResizeEnabled(bool enabled) = 0;
    // The hint popover the first-use tips show in; none: they show as inline hints.
    virtual AppHintPopover* hintPopover() = 0;
};

}  // namespace hv
