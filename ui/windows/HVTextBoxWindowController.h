#pragma once
// The sheet in which the user writes or edits a text overlay, a ticker or a
// countdown: the text and its style in an editable text view, font (an
// embedded font chooser), colours (the colour panel), alignment, a shadow or
// glow, a background box and, for a countdown, its style, target and end
// action, with a live preview. On OK it hands the text to its owner (the main
// window controller), which adds or changes the overlay, and remembers the
// style new texts and promoted comments take.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QPointer>

#include "neighbours/AppToolWindows.h"
#include "scenes/model/AttributedText.h"

class QCheckBox;
class QColorDialog;
class QComboBox;
class QDateTimeEdit;
class QFontDialog;
class QLabel;
class QPushButton;
class QTextCharFormat;
class QTimer;

namespace hv {

class HalvoVidaTextView;
class UserDefaults;

// What the sheet calls on the main window controller.
class HVTextBoxOwner {
public:
    virtual ~HVTextBoxOwner() = default;
    // 0 while the sheet shows, 19 when it ends.
    virtual void setHUDWindowLevels(int level) = 0;
    virtual void addTextOverlay(const AttributedText& text, const image::Color& bkgnd, bool atSelection,
                                std::uint64_t alignment, const std::string& type) = 0;
    virtual void setOverlayText(const AttributedText& text, const image::Color& bkgnd, std::uint64_t alignment,
                                const std::string& type, const std::shared_ptr<HVOverlay>& overlay) = 0;
    virtual void addCountdownOverlay(const AttributedText& text, const image::Color& bkgnd, bool atSelection,
                                     double endTime, bool autostart, const std::string& type, bool gotoNextScene,
                                     std::uint64_t alignment) = 0;
    virtual void setOverlayCountdown(const AttributedText& text, const image::Color& bkgnd, double endTime,
                                     std::uint64_t alignment, bool autostart, const std::string& type,
                                     bool gotoNextScene, const std::shared_ptr<HVOverlay>& overlay) = 0;
    // The overlay of the program's list with that UUID, or null.
    virtual std::shared_ptr<HVOverlay> itemWithUUID(const std::string& uuid) = 0;
};

class HVTextBoxWindowController : public QDialog, public AppTextBoxWindow {
public:
    // `now` is the clock of the countdown preview (seconds since 2001); the
    // system clock when empty.
    HVTextBoxWindowController(HVTextBoxOwner& owner, UserDefaults& defaults, std::function<double()> now = {});
    ~HVTextBoxWindowController() override;

    // AppTextBoxWindow
    void setMainWindow(QWidget* window) override { mMainWindow = window; }
    void showTextBoxForOverlay(const std::shared_ptr<HVOverlay>& overlay, bool countdown) override;
    image::Color resetBkgndColor(bool comment) override;

    // Buttons and pickers.
    void textOkClicked();
    void textCancelClicked();
    void defaultsClicked();
    void typePicked();
    void alignmentPicked();
    void showColors();
    void colorChanged(const QColor& colour);

    // State the text views and the tests read.
    bool isCountdown() const { return mIsCountdown; }
    bool bkgnd() const { return mBkgnd; }
    void setBkgnd(bool on);
    std::optional<QColor> bkgndColor() const { return mBkgndColor; }
    void setBkgndColor(const std::optional<QColor>& colour);
    bool textFx() const { return mTextFx; }
    void setTextFx(bool on);
    int fxMode() const { return mFxMode; }
    void setFxMode(int mode);
    std::uint64_t textAlignment() const { return mTextAlignment; }
    int countdownStyle() const { return mCountdownStyle; }
    void setCountdownStyle(int style);
    double countdownDate() const;
    void setCountdownDate(double seconds2001);
    bool autostart() const { return mAutostart; }
    bool gotoNextScene() const { return mGotoNextScene; }
    QString endLabel() const;
    bool isComment() const;
    // The preview's timer period (none while it does not run).
    std::optional<double> previewInterval() const;
    // Refreshes the countdown preview (the timer's action).
    void updateCountdown();
    void updateCountdownSettings();
    // The colour well edits the background while active.
    bool colorWellActive() const { return mColorWellActive; }
    void deactivateColorWell();

    HalvoVidaTextView* field() const { return mField; }
    HalvoVidaTextView* countdownField() const { return mCountdownField; }
    HalvoVidaTextView* currentField() const { return mCurrentField; }
    QFontDialog* fontPanel() const { return mFonts; }
    QColorDialog* colorPanel() const { return mColorPanel; }
    QComboBox* tickerPicker() const { return mTickerPicker; }
    QComboBox* typePickerControl() const { return mTypePicker; }
    QComboBox* alignmentPicker2() const { return mAlignmentPicker2; }
    QDateTimeEdit* datePicker() const { return mDatePicker; }
    QPushButton* addButton() const { return mAddButton; }
    QCheckBox* bkgndBox() const { return mBkgndBox; }

private:
    void buildInterface();
    void layoutForMode();
    void openExisting(const std::shared_ptr<HVOverlay>& overlay);
    void openNew();
    void detectEffect();
    void applyTextEffect();
    void rememberStyle(const AttributedText& text);
    void closeColorPanel();
    void sheetDidEnd();
    void handOver(const AttributedText& text);
    QTextCharFormat newTextFormat(double size, bool comment, bool title) const;
    double now() const;
    long gmtOffset() const;
    void redisplay();

    HVTextBoxOwner& mOwner;
    UserDefaults& mDefaults;
    std::function<double()> mNow;
    QPointer<QWidget> mMainWindow;
    std::shared_ptr<HVOverlay> mOverlay;

    bool mIsCountdown = false;
    bool mBkgnd = false;
    std::optional<QColor> mBkgndColor;
    bool mTextFx = true;
    int mFxMode = 0;
    std::uint64_t mTextAlignment = 2;
    int mCountdownStyle = 1;
    bool mAutostart = true;
    bool mGotoNextScene = false;
    double mStartTime = 0;
    bool mColorWellActive = false;
    bool mShowing = false;

    HalvoVidaTextView* mField = nullptr;
    HalvoVidaTextView* mCountdownField = nullptr;
    HalvoVidaTextView* mCurrentField = nullptr;
    QFontDialog* mFonts = nullptr;
    QColorDialog* mColorPanel = nullptr;
    QComboBox* mTickerPicker = nullptr;
    QLabel* mTickerPickerLabel = nullptr;
    QComboBox* mTypePicker = nullptr;
    QComboBox* mAlignmentPicker = nullptr;
    QComboBox* mAlignmentPicker2 = nullptr;
    QDateTimeEdit* mDatePicker = nullptr;
    QLabel* mEndLabel = nullptr;
    QCheckBox* mAutoStart = nullptr;
    QCheckBox* mGotoNext = nullptr;
    QCheckBox* mBkgndBox = nullptr;
    QPushButton* mColorWell = nullptr;
    QCheckBox* mTextFxBox = nullptr;
    QComboBox* mFxModePicker = nullptr;
    QPushButton* mDefaultsButton = nullptr;
    QPushButton* mAddButton = nullptr;
    QWidget* mCountdownControls = nullptr;
    QTimer* mCountdownTimer = nullptr;
    bool mSyncing = false;
};

}  // namespace hv
