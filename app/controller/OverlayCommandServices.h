#pragma once
// What the overlay commands of the main window controller ask of the windows
// around them: the open panels, the text and web-widget editors, the
// overlays window's movie question, the preview area's frame and the Overlays
// menu as drawn. The studio's shell implements it; the neutral form (used when
// none is given) cancels panels, opens nothing and draws nothing.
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
                            std::function<void(int returnCode, std::optional<std::string> path)> done) {
        (void)message, (void)kind;
        done(0, std::nullopt);
    }
    // The text (ticker, countdown) editor for the overlay, or a new one when null.
    virtual void showTextBox(const std::shared_ptr<HVOverlay>& overlay, bool countdown) {
        (void)overlay, (void)countdown;
    }
    // The web-widget sheet for the overlay, or a new widget when null.
    virtual void showWebSheet(const std::shared_ptr<HVOverlay>& overlay) { (void)overlay; }
    // The overlays window asks what the movie should become.
    virtual void askAboutThisMovieFile(const std::string& path) { (void)path; }
    // The preview area's frame in window coordinates (origin lower left);
    // empty when there is no window.
    virtual image::Rect previewAreaFrame() { return {}; }
    // The Overlays menu as the controller built it.
    virtual void showOverlayMenu(const OverlayMenu& menu) { (void)menu; }
    // The resize items (bigger, smaller) act: exactly one overlay is selected
    // in the overlays window.
    virtual void setOverlayResizeEnabled(bool enabled) { (void)enabled; }
    // The hint popover the first-use tips show in; none: they show as inline hints.
    virtual AppHintPopover* hintPopover() { return nullptr; }
};

}  // namespace hv
