#pragma once
// The floating control window: while a broadcast or recording runs, a small
// window with a second live preview of the program and a few controls over
// it (camera, screen and movie source buttons, a scene pop-up, and an End
// button that asks once before it ends). It floats above other windows on
// every desktop without taking the keyboard, keeps the output's aspect ratio,
// remembers its width in CONTROLS_WIDTH, and shows its controls only while
// the pointer is over it.
//
// HVControlWindow is the window; HVControlWindowController builds and drives
// it. The preview (controlGLView) is a program preview view marked as the
// controls variant; the application hands it to the output engine.
// Main thread only.
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <optional>

#include <QPointer>

#include "engine/destination/HVPopupButton.h"
#include "platform/foundation/UserDefaults.h"

class QLabel;
class QMenu;
class QPushButton;
class QTimer;

namespace hv {

class ControlWindowViewController;
class HalvoOpenGLView;
class HalvoVidaButton;
class HVControlWindowController;

class HVControlWindow : public QWidget {
public:
    explicit HVControlWindow(HVControlWindowController& controller);
    // The window's content width : height, kept while the user resizes it.
    void setContentAspectRatio(QSizeF ratio) { mRatio = ratio; }
    QSizeF contentAspectRatio() const { return mRatio; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    HVControlWindowController& mController;
    std::optional<QPointF> mPressedAt;  // a press on the background a drag may start from
    QSizeF mRatio;
    bool mAdjusting = false;
};

class HVControlWindowController {
public:
    static constexpr int kHideDelayMs = 1400;
    static constexpr double kDimmedAlpha = 0.5;

    HVControlWindowController(ControlWindowViewController& viewController,
                              UserDefaults& defaults = UserDefaults::standard());
    ~HVControlWindowController();
    HVControlWindowController(const HVControlWindowController&) = delete;
    HVControlWindowController& operator=(const HVControlWindowController&) = delete;

    // Builds the window once and runs windowDidLoad.
    void loadWindow();
    void windowDidLoad();
    HVControlWindow* window() const { return mWindow; }

    // ---- Size ----
    struct Limits {
        QSizeF minimum, maximum;
    };
    static Limits limitsForAspect(float aspect);
    // The window's size for `aspect` from the width it has or had: the width
    // kept inside the aspect's limits, the height width / aspect truncated.
    static QSizeF sizeForAspect(float aspect, double width);
    void setAspect(float aspect);
    // The window was resized: its width is stored under CONTROLS_WIDTH.
    void windowResized();

    // ---- Showing ----
    void showTheWindow();
    void closeTheWindow();
    bool showingControls() const { return mShowingControls; }
    void showControls();
    void hideControls();
    // Hides the controls unless the pointer is over the window.
    void maybeHideControls();
    bool hideTimerPending() const;
    // 0 camera, 1 screen, 2 movie: that button full alpha, the others half.
    void updateSourceButtons(int source);
    // The program was asked to follow the user to another desktop.
    void activeSpaceDidChange();

    // ---- End ----
    void endClicked();
    void cancelClicked();
    void cancelEnd() { cancelClicked(); }

    // ---- The scene pop-up: its menu, filled by the main window controller,
    // pops up at the scene button ----
    HVPopupButton& sceneMenu() { return mScenePopUp; }
    void scenePicked();
    // Closes a shown scene menu (before its items change).
    void closeSceneMenu();
    QPushButton* sceneButton() const { return mSceneButton; }

    // ---- The window's parts ----
    HalvoOpenGLView* controlGLView() const { return mControlGLView; }
    QLabel* cornerThing() const { return mCornerThing; }
    QWidget* grayThing() const { return mGrayThing; }
    QPushButton* camButton() const { return mCamButton; }
    QPushButton* screenButton() const { return mScreenButton; }
    QPushButton* videoButton() const { return mVideoButton; }
    HalvoVidaButton* endButton() const { return mEndButton; }
    HalvoVidaButton* cancelEndButton() const { return mCancelEndButton; }
    // Whether a part is shown (its own flag, whether or not the window is).
    static bool shown(const QWidget* view);
    static double alphaOf(const QWidget* view);

private:
    void buildWindow();
    void layoutParts();
    void setAlpha(QWidget* view, double alpha);

    ControlWindowViewController& mViewController;
    UserDefaults& mDefaults;
    HVControlWindow* mWindow = nullptr;  // owned: deleted with the controller
    HalvoOpenGLView* mControlGLView = nullptr;
    QLabel* mCornerThing = nullptr;
    QWidget* mGrayThing = nullptr;
    QPushButton *mCamButton = nullptr, *mScreenButton = nullptr, *mVideoButton = nullptr;
    QPushButton* mSceneButton = nullptr;
    HVPopupButton mScenePopUp;
    QPointer<QMenu> mShownSceneMenu;
    HalvoVidaButton *mEndButton = nullptr, *mCancelEndButton = nullptr;
    QTimer* controlsHidingTimer = nullptr;
    bool mShowingControls = false;
    bool menuBarVisible = false;
    friend class HVControlWindow;
};

}  // namespace hv
