#pragma once
// What the main window controller asks of its window: alerts (as a sheet on a
// window or application-modal), the button-state model to render, window
// placement, bringing the application forward, opening links, and ending the
// process. The Qt main window implements it; tests use the recording double
// of tests/support/AppFakeServices.h. Every call comes on the main thread.
#include <functional>
#include <string>
#include <vector>

#include "app/controller/OutputMenus.h"
#include "platform/image/Geometry.h"

class QImage;

namespace hv {

struct ButtonStateModel;

// The window an alert is attached to.
enum class AlertHost { MainWindow, ControlWindow };

struct AlertSpec {
    std::string title;
    std::string details;
    // First the default (answers 1), second the alternate (answers 0), third the other (answers -1).
    std::vector<std::string> buttons;
    bool suppressionCheckBox = false;
};

class ViewControllerView {
public:
    virtual ~ViewControllerView() = default;

    // Alerts. `done` gets 1 for the default button, 0 for the alternate one
    // (and whether the suppression box was ticked).
    using AlertDone = std::function<void(int answer, bool suppress)>;
    virtual bool hasWindow(AlertHost host) = 0;
    virtual bool hasAttachedSheet(AlertHost host) = 0;
    // Window-modal: returns at once, `done` runs when it is answered.
    virtual void beginSheet(AlertHost host, const AlertSpec& alert, AlertDone done) = 0;
    // Ends the sheet attached to that window without an answer.
    virtual void endAttachedSheet(AlertHost host) = 0;
    // Application-modal: returns when the user has answered.
    virtual int runModal(const AlertSpec& alert) = 0;

    // The application is frontmost / bring it (and the main window) forward.
    virtual bool applicationIsActive() = 0;
    virtual void activateApplication() = 0;

    // The main window's controls as the state machine computed them.
    virtual void renderButtonState(const ButtonStateModel& model) = 0;
    virtual void setCounterTitle(const std::string& prefix, const std::string& time) = 0;

    // Placement of the main window; the main screen's frame and visible frame
    // (all zero when there is none).
    virtual image::Rect mainScreenFrame() = 0;
    virtual image::Rect mainScreenVisibleFrame() = 0;
    virtual void setMainWindowFrame(const image::Rect& frame) = 0;
    // The main window's frame now, and the shape its resizing keeps: the
    // content's aspect ratio and its smallest and largest sizes.
    virtual image::Rect mainWindowFrame() = 0;
    virtual void setMainWindowShape(double aspect, image::Size minimum, image::Size maximum) = 0;

    // Opens a web address or a file with the desktop's default handler.
    virtual void openURL(const std::string& url) = 0;
    virtual void openFile(const std::string& path) = 0;

    // Ends the process at once with `status`, without the quit sequence.
    virtual void exitProcess(int status) = 0;

    // ---- Program outputs (ViewControllerOutputs.cpp) ----
    // Makes the main window key and orders it front.
    virtual void orderMainWindowFrontAsKey() = 0;
    // The displays, in the window system's order.
    virtual std::vector<OutputDisplay> outputDisplays() = 0;
    // The video monitor's borderless window: made once on `frame` (false when
    // it cannot be made), shown in front over a display's frame, ordered out
    // (the cursor shown again).
    virtual bool createFullScreenWindow(const image::Rect& frame) = 0;
    virtual void showFullScreenWindow(const image::Rect& frame) = 0;
    virtual void hideFullScreenWindow() = 0;
    // The outputs' menus and indicator as computed; a menu popped up at a
    // point of the indicator.
    virtual void renderOutputMenu(OutputMenuKind kind, const OutputMenu& menu) = 0;
    virtual void renderOutputIndicator(const OutputIndicator& indicator) = 0;
    virtual void popUpOutputMenu(OutputMenuKind kind, image::Point at) = 0;

    // ---- Comments on the main window (ViewControllerCommentBubble.cpp) ----
    // The latest-comment bubble: its label, text and avatar (masked to a
    // circle with `round`).
    virtual void setCommentLabel(const std::string& label) = 0;
    virtual void setCommentText(const std::string& text) = 0;
    virtual void setCommentImage(const QImage& image, bool round) = 0;
    // Fades the bubble in and (again) hides it 30 s later unless the pointer
    // is over it; hides it.
    virtual void showCommentBox() = 0;
    virtual void hideCommentBox() = 0;
    virtual bool commentBoxHidden() = 0;
    virtual bool pointerOverCommentBox() = 0;
    virtual void hideCommentNote() = 0;
    // The opacity of the main window's scene row (the comment button shows
    // only while it is almost opaque).
    virtual double sceneRowAlpha() = 0;
    virtual void setCommentButtonHidden(bool hidden) = 0;
    // The views button: its title in white, 16-point medium.
    virtual void setViewsButtonTitle(const std::string& title) = 0;
    // One of the bundled sounds ("Pop").
    virtual void playSound(const std::string& name) = 0;
};

}  // namespace hv
