#pragma once
// The main window: the program preview with the main button, the counter and
// the status line under it. It renders what the main window controller
// computes and presents its alerts: a sheet is a window-modal message box, an
// application-modal alert runs its own loop.
#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "app/controller/ButtonState.h"
#include "app/controller/LiveServices.h"
#include "app/controller/ViewControllerView.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;

namespace hv {

class GradientView;
class EngineFrameView;
class HalvoOpenGLView;
class HVFullScreenWindow;
class EndMessagePanel;
class InlineMessage;
class MainControls;
class StudioCommentBubble;

class MainWindow : public QMainWindow, public ViewControllerView {
public:
    MainWindow();
    ~MainWindow() override;

    HalvoOpenGLView* previewView() const { return mPreview; }
    // The drop zone over the program preview.
    GradientView* dropZone() const { return mDropZone; }
    // Asked when the window is closed: true lets it close.
    std::function<bool()> shouldClose;
    // The main button's action.
    std::function<void()> mainButtonClicked;

    // ViewControllerView
    bool hasWindow(AlertHost host) override;
    bool hasAttachedSheet(AlertHost host) override;
    void beginSheet(AlertHost host, const AlertSpec& alert, AlertDone done) override;
    void endAttachedSheet(AlertHost host) override;
    int runModal(const AlertSpec& alert) override;
    bool applicationIsActive() override;
    void activateApplication() override;
    void renderButtonState(const ButtonStateModel& model) override;
    void setCounterTitle(const std::string& prefix, const std::string& time) override;
    image::Rect mainScreenFrame() override;
    image::Rect mainScreenVisibleFrame() override;
    void setMainWindowFrame(const image::Rect& frame) override;
    void openURL(const std::string& url) override;
    void openFile(const std::string& path) override;
    void exitProcess(int status) override;

    // ---- Program outputs ----
    image::Rect mainWindowFrame() override;
    // The smallest and largest sizes; the window manager keeps no aspect for a Qt window.
    void setMainWindowShape(double aspect, image::Size minimum, image::Size maximum) override;
    void orderMainWindowFrontAsKey() override;
    std::vector<OutputDisplay> outputDisplays() override;
    bool createFullScreenWindow(const image::Rect& frame) override;
    void showFullScreenWindow(const image::Rect& frame) override;
    void hideFullScreenWindow() override;
    void renderOutputMenu(OutputMenuKind kind, const OutputMenu& menu) override;
    void renderOutputIndicator(const OutputIndicator& indicator) override;
    void popUpOutputMenu(OutputMenuKind kind, image::Point at) override;
    // The video monitor's view, once its window is made.
    std::shared_ptr<EngineFrameView> fullScreenFrameView() const;
    // An item of an output menu was picked; the window moved or changed size.
    std::function<void(OutputMenuKind, const MenuItem&)> outputItemPicked;
    std::function<void()> frameMoved, frameResized;
    // A button of the output indicator was clicked.
    std::function<void(OutputMenuKind)> indicatorClicked;

    // ---- Comments on the main window (StudioCommentBubble) ----
    void setCommentLabel(const std::string& label) override;
    void setCommentText(const std::string& text) override;
    void setCommentImage(const QImage& image, bool round) override;
    void showCommentBox() override;
    void hideCommentBox() override;
    bool commentBoxHidden() override;
    bool pointerOverCommentBox() override;
    void setCommentButtonHidden(bool hidden) override;
    void hideCommentNote() override;
    double sceneRowAlpha() override;
    void setViewsButtonTitle(const std::string& title) override;
    void playSound(const std::string& name) override;
    StudioCommentBubble* commentBubble() const { return mCommentBubble; }

    const ButtonStateModel& buttonState() const { return mModel; }
    // The controls under the preview (the main button, its companions and the destination menus).
    MainControls* controls() const { return mControls; }
    // The end-of-broadcast panel and the inline message bubble over the preview.
    void showEndMessage(const EndMessage& message);
    void hideEndMessage();
    EndMessagePanel* endMessage() const { return mEndMessage; }
    void showInlineMessage(const std::string& text);
    // The welcome message: its button carries `buttonTitle`, and it stays until pressed.
    void showWelcomeMessage(const std::string& text, const std::string& buttonTitle);
    InlineMessage* inlineMessage() const { return mInlineMessage.get(); }
    // The application menu's broadcast items, titled and enabled from the model.
    void setBroadcastMenuItems(QAction* start, QAction* stop, QAction* pause, QAction* login, QAction* logout);

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window manager gave this window the keyboard while a sheet or
    // dialog of the studio's blocks it: the sheet takes the keyboard back.
    void handActivationToItsSheet();
    // The rows above the preview (menu bar, details) and below it (the controls),
    // in pixels: the controller's window frame is the preview's.
    std::pair<int, int> chromeAboveAndBelow() const;
    // When those rows grow or shrink (the details row shows, the controls
    // take their height), the window follows and the preview keeps its size.
    void keepPreviewSize();
    // The window's size limits: the preview's shape plus `chrome` rows of pixels.
    void limitToPreviewShape(int chrome);
    int mChrome = -1;
    image::Size mPreviewMinimum, mPreviewMaximum;
    HalvoOpenGLView* mPreview = nullptr;
    GradientView* mDropZone = nullptr;
    MainControls* mControls = nullptr;
    EndMessagePanel* mEndMessage = nullptr;
    std::unique_ptr<InlineMessage> mInlineMessage;
    QWidget* mSheet = nullptr;
    ButtonStateModel mModel;
    QMenu* mOutputsMenu = nullptr;
    QWidget* mIndicator = nullptr;
    std::map<OutputMenuKind, QPushButton*> mIndicatorButtons;
    std::map<OutputMenuKind, QMenu*> mOutputMenus;
    std::unique_ptr<HVFullScreenWindow> mFullScreenWindow;
    QAction *mStart = nullptr, *mStop = nullptr, *mPause = nullptr, *mLogin = nullptr, *mLogout = nullptr;
    // Comments: the latest comment's bubble and the comment and views buttons.
    StudioCommentBubble* mCommentBubble = nullptr;
};

// Where a window's frame goes when it grows `grown` pixels taller: it keeps
// its size while the screen's free area has room, moving up where its bottom
// would pass the area's; on a screen too short it is cut to the area, never
// below `minimumHeight`.
QRect placeGrownWindow(QRect frame, int grown, const QRect& available, int minimumHeight);

}  // namespace hv
