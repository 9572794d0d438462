#pragma once
// The effects window: the chroma key, backdrop, camera options, pan-tilt-zoom
// and colour settings of one video input at a time (the input chosen in its
// pop-up among those on air). Every change goes straight into the input and
// is saved through it; the compositor picks it up on its next frame. The
// window renders nothing itself but the position selector's live preview.
//
// Lookup tables other than PNG are converted by the "tonepress" program (run
// with an argument list on a worker thread, with a time-out); the input takes
// the new table only when the conversion wrote a readable picture, otherwise
// it keeps the table it had and the window says why.
//
// Main thread only, apart from the backdrop loading and the conversion, whose
// results come back on the main thread.
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/HVWindowController.h"
#include "platform/foundation/Value.h"
#include "ui/keys/HVKeyHandlingWindowController.h"
#include "ui/windows/EffectsWindowModel.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace hv {

class HVChromaKeyOverlay;
class HVChromaRecentsMenu;
class HVImageView;
class HVVideoInput;
class HVVideoInputController;
class PositionSelector;

class EffectsWindowController : public HVKeyHandlingWindowController {
public:
    struct Wiring {
        // The input registry (the app-wide one when empty).
        std::function<std::shared_ptr<HVVideoInputController>()> inputs;
        // The current scene's settings.
        std::function<Value(const std::string& key)> sceneSetting;
        std::function<void(const std::string& key, const Value& value)> setSceneSetting;
        // The scene lock: the check shows the lock note.
        std::function<bool()> sceneLocked;
        std::function<bool()> checkSceneLockedWithWarning;
        // The folder converted lookup tables go to (the scenes data folder).
        std::function<std::string()> lutFolder;
        // Accepted backdrop files (lower-case extensions).
        std::function<bool(const std::string&)> acceptedImageFormat;
        std::function<bool(const std::string&)> acceptedMovieFormat;
        // Where a located backdrop is remembered: the folder the input looks in
        // for a moved backdrop, and the missing path's new place.
        std::function<void(const std::string& folder)> setPathToCheckForBackgrounds;
        std::function<void(const std::string& missing, const std::string& located)> addLocatedBackground;
        // The folder of a backdrop the user picked: its files may be backdrops
        // at the next start too.
        std::function<void(const std::string& folder)> rememberBackdropFolder;
    };

    explicit EffectsWindowController(Wiring wiring, UserDefaults& defaults = UserDefaults::standard());
    ~EffectsWindowController() override;

    // The window the studio made (the one made last that still lives), or null.
    static EffectsWindowController* instance();

    // Where tonepress and its neutral lookup picture ("neutral-lut.png") lie;
    // the running program's folder unless set.
    static void setConverterFolder(const std::string& folder);
    static std::string converterFolder();
    // How long a conversion may run.
    static constexpr int kConversionTimeoutMs = 30000;

    // The main window controller's calls.
    void showWindow();
    void setupControls() { setupControls(false); }
    void setupControls(bool initial);
    void isStreaming(bool streaming);
    bool windowIsOpen() const;
    void setToDefaultPosition() override;
    void maybeStartUpdatingPositionSelector();
    void stopUpdatingPositionSelector();
    void refreshCameraInfo();

    // The selected input (the pop-up's), or none.
    std::shared_ptr<HVVideoInput> selectedInput() const;
    // Rebuilds the input pop-up; the chosen input or none.
    std::shared_ptr<HVVideoInput> setupCameraMenu();
    void cameraPicked(int index);

    // Green screen.
    void chromaCheckbox(bool on);
    void transparentCheckbox(bool on);
    void blurCheckbox(bool on);
    void changed();
    void chromaKeyChanged();
    void blurChanged();
    void updateBlur();
    bool backdropIsMovie() const;
    // Loads the image well's file as the backdrop (`fromWell`: a drop or a pick).
    void imageWellDropped(bool fromWell);
    void dropInFile(const std::string& path);
    // Asks the user to locate a backdrop file that is gone ("Green Screen
    // Backdrop Not Found"), unless told not to ask about it again.
    void showChromaLocateMessage(const std::string& missingPath);
    QMessageBox* backdropAlert() const;
    void trashButtonClicked();
    void recentItemPicked(const Value& entry);
    void setDecluttering(bool on);

    // Camera options.
    void setDefaultClicked();
    void maxResolutionClicked(bool on);
    void deinterlaceCheckbox(bool on);
    void manualFocusClicked(bool on);

    // Pan, tilt and zoom.
    void ptzCheckbox(bool on);
    void mirrorCheckbox(bool on);
    void rotateCheckbox(bool on);
    void zoomSliderMoved(float value);
    void panTiltZoomChanged();

    // Colour and lookup tables.
    void colourSliderMoved(int which, float value);
    void resetClicked();
    void updateResetButton();
    // Converts (or copies) the file and gives it to the input once it is ready;
    // `done` (tests) runs on the main thread after the input changed or the
    // alert showed.
    void loadLUTFile(const std::string& path, std::function<void(bool loaded)> done = {});
    void lutSliderMoved(float value);
    void removeLUT();
    void updateLUTControls();

    // State the window's controls show.
    bool chromaKey() const { return mChromaKey; }
    bool blurAvailable() const { return mBlurAvailable; }
    bool haveLUT() const { return mHaveLUT; }
    bool ptz() const { return mPtz; }
    float pan() const;
    float tilt() const;
    float zoom() const;

    // Parts, for the shell and tests.
    QComboBox* cameraPopup() const;
    QCheckBox* chromaKeyCheckbox() const;
    QCheckBox* ptzCheckboxControl() const;
    QSlider* zoomSlider() const;
    QSlider* thresholdSlider() const;
    PositionSelector* positionSelector() const;
    HVImageView* imageWell() const;
    QCheckBox* maxResolutionCheckbox() const;
    QCheckBox* deinterlacingCheckbox() const;
    QLabel* cameraInfoLabel() const;
    QPushButton* resetButton() const;
    QPushButton* lutButton() const;
    QLabel* lutNameLabel() const;
    QSlider* lutSlider() const;
    QMenu* recentMenu() const;
    QPushButton* recentsButton() const;
    // The alert of the last failed table, while it shows.
    QMessageBox* lutAlert() const;

private:
    class Window;
    void buildWindow();
    QWidget* buildSection(effects::Section section, const QString& title, QWidget* body);
    void setSectionOpen(effects::Section section, bool open);
    void updateSectionHeights();
    void fitToScreen();
    void setupMediaRecentMenu();
    void openSheet(const QString& message, const QString& filter, std::function<void(const QString&)> picked,
                   const QString& acceptLabel = "Open");
    static QString backdropFilter();
    void locateBackdrop(const std::string& missingPath);
    // The image well shows a file other than the one `layer` came from.
    bool wellHoldsAnotherFile(const HVChromaKeyOverlay& layer) const;
    void applyLUT(const std::string& sourcePath, const std::string& target);
    void showLUTAlert(const std::string& sourcePath, const std::string& reason);
    void setChecked(QAbstractButton* button, bool on);
    // True when a box's click is not taken: while the controls are being
    // loaded, or in a locked scene (the warning is shown and the box reverts).
    bool refusedForLockedScene(QAbstractButton* box, bool on);

    Wiring mWiring;
    UserDefaults& mDefaults;
    std::shared_ptr<int> mAlive = std::make_shared<int>(0);  // results of worker threads check it

    bool mChromaKey = false, mTransparent = false, mBlur = false, mBlurAvailable = false;
    bool mDeinterlace = false, mPtz = false, mFlip = false, mRotate = false, mMaxResolution = false;
    bool mManualFocus = false, mHaveLUT = false, mDecluttering = false, mLoading = false;
    float mBlurLevel = 1;
    bool mLoadingControls = false;  // controls set from the input: their signals change nothing

    QPointer<QComboBox> mCameraPopup;
    QPointer<QCheckBox> mChromaCheck, mTransparentCheck, mBlurCheck, mDeclutterCheck;
    QPointer<QSlider> mThresholdSlider, mBlurSlider;
    QPointer<HVImageView> mImageWell;
    QPointer<QPushButton> mRecentsButton, mChooseButton, mTrashButton;
    QPointer<QMenu> mRecentMenu;
    std::unique_ptr<HVChromaRecentsMenu> mRecentItems;
    QPointer<QLabel> mCameraInfo;
    QPointer<QCheckBox> mMaxResCheck, mDeinterlaceCheck, mFocusCheck;
    QPointer<QSlider> mFocusSlider;
    QPointer<QPushButton> mDefaultButton;
    QPointer<QCheckBox> mPtzCheck, mMirrorCheck, mRotateCheck;
    QPointer<QSlider> mZoomSlider;
    QPointer<PositionSelector> mSelector;
    QPointer<QSlider> mColourSliders[5];
    QPointer<QPushButton> mResetButton, mLutButton, mRemoveLutButton;
    QPointer<QLabel> mLutName;
    QPointer<QSlider> mLutSlider;
    QPointer<QMessageBox> mLutAlert;
    QPointer<QMessageBox> mBackdropAlert;
    QPointer<QWidget> mSectionBodies[5];
    QPointer<QToolButton> mSectionHeaders[5];
    QPointer<QScrollArea> mScroller;
};

}  // namespace hv
