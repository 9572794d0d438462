/*
 * Runs one reusable dialog that edits either a text or a countdown. Opening it fills the controls
 * from an overlay or from stored defaults, and OK reads the edited document back and passes it to
 * the owner shortly after the sheet closes. In countdown mode the hidden text field carries the
 * style, and updateCountdown rebuilds the visible preview from it on a timer. Handlers on signals
 * that also fire for changes made in code test mSyncing, so code that sets those controls raises
 * the flag first. Combo boxes use activated, which Qt emits for user choices alone.
 */
#include "ui/windows/HVTextBoxWindowController.h"

#include <chrono>
#include <cmath>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QFontDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include "neighbours/SettingsKeys.h"
#include "platform/foundation/UserDefaults.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/model/TextBoxRules.h"
#include "ui/keys/SettingsKeys.h"
#include "ui/windows/EditorText.h"
#include "ui/windows/HalvoVidaTextView.h"
#include "ui/windows/TextBoxCountdown.h"

namespace hv {

namespace {

using editor::kReferenceDate1970;

// Takes seconds since 2001, shifts them to the 1970 epoch and rounds to the nearest millisecond,
// so that a floating-point value just under a whole millisecond is not cut down to the one before.
QDateTime dateTime2001(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround((seconds + kReferenceDate1970) * 1000)));
}

// Inverse of dateTime2001, exact to the millisecond.
double seconds2001(const QDateTime& date) { return date.toMSecsSinceEpoch() / 1000.0 - kReferenceDate1970; }

// The segments of an alignment picker (left, centre, right) and the
// alignments they stand for (0 left, 2 centre, 1 right).
std::uint64_t alignmentOfSegment(int segment) { return segment == 1 ? 2 : segment == 2 ? 1 : 0; }
// Inverse of alignmentOfSegment: centre is alignment 2 but segment 1, right is alignment 1 but
// segment 2. Other values fall back to the left segment.
int segmentOfAlignment(std::uint64_t alignment) { return alignment == 2 ? 1 : alignment == 1 ? 2 : 0; }

QComboBox* alignmentCombo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->addItems({QStringLiteral("Left"), QStringLiteral("Center"), QStringLiteral("Right")});
    return combo;
}

QColor black(double alpha) { return QColor::fromRgbF(0, 0, 0, float(alpha)); }

// Trims white space and line breaks from both ends of the view's text, in place.
void trimText(QTextEdit& view) {
    // Deletes through a cursor instead of setting new plain text, so the remaining characters keep
    // their formats. For "  Hi  " start is 2 and end is 4: first 4 to 6 goes, then 0 to 2. Text of
    // nothing but white space ends with start and end both at its length, and the second removal
    // empties it.
    QTextDocument& document = *view.document();
    const QString text = document.toPlainText();
    int start = 0, end = int(text.size());
    while (start < end && text[start].isSpace()) ++start;
    while (end > start && text[end - 1].isSpace()) --end;
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    // The tail goes first; cutting the head first would shift the text and make the offset in end
    // wrong.
    if (end < text.size()) {
        cursor.setPosition(end);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    if (start > 0) {
        cursor.setPosition(0);
        cursor.setPosition(start, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
}

// A cursor reports the format of the character before it, so it steps past the first character
// before asking. In an empty document the step does nothing and the result is the format new text
// would take there. The const_cast is needed because QTextCursor takes a non-const document;
// nothing is changed through it.
QTextCharFormat firstCharacterFormat(const QTextDocument& document) {
    QTextCursor first(const_cast<QTextDocument*>(&document));
    first.movePosition(QTextCursor::NextCharacter);
    return first.charFormat();
}

}  // namespace

HVTextBoxWindowController::HVTextBoxWindowController(HVTextBoxOwner& owner, UserDefaults& defaults,
                                                     std::function<double()> now)
    : QDialog(nullptr), mOwner(owner), mDefaults(defaults), mNow(std::move(now)) {
    setWindowTitle(QStringLiteral("Text"));
    buildInterface();
    // A starting value until a sheet opens; both ways of opening replace it.
    mBkgndColor = QColor(Qt::lightGray);
}

// The colour panel is created without a parent, so Qt does not delete it along with the sheet's
// child widgets.
HVTextBoxWindowController::~HVTextBoxWindowController() { delete mColorPanel; }

// Seconds since 2001, from the injected clock if there is one, otherwise from the system clock
// moved from the 1970 epoch.
double HVTextBoxWindowController::now() const {
    if (mNow) return mNow();
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count() - kReferenceDate1970;
}

// Taken at now(), so an injected clock also decides which offset from GMT applies.
long HVTextBoxWindowController::gmtOffset() const { return editor::gmtOffsetAt(now()); }

void HVTextBoxWindowController::buildInterface() {
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    mTickerPickerLabel = new QLabel(QStringLiteral("Type:"), this);
    mTickerPicker = new QComboBox(this);
    // The item data, not the index, is what textOkClicked tests: 2 means ticker.
    mTickerPicker->addItem(QStringLiteral("Text"), 1);
    mTickerPicker->addItem(QStringLiteral("Ticker"), 2);
    mAlignmentPicker2 = alignmentCombo(this);
    connect(mAlignmentPicker2, &QComboBox::activated, this, [this] { alignmentPicked(); });
    mDefaultsButton = new QPushButton(QStringLiteral("Defaults"), this);
    connect(mDefaultsButton, &QPushButton::clicked, this, [this] { defaultsClicked(); });
    top->addWidget(mTickerPickerLabel);
    top->addWidget(mTickerPicker);
    top->addWidget(mAlignmentPicker2);
    top->addStretch();
    top->addWidget(mDefaultsButton);
    layout->addLayout(top);

    mField = new HalvoVidaTextView(this);
    mField->setController(this);
    mField->setObjectName(QStringLiteral("field"));
    mField->setMinimumHeight(120);
    layout->addWidget(mField, 1);

    mCountdownField = new HalvoVidaTextView(this);
    mCountdownField->setController(this);
    mCountdownField->setObjectName(QStringLiteral("countdownField"));
    mCountdownField->setReadOnly(true);
    mCountdownField->setIsCountdown(true);
    mCountdownField->setMinimumHeight(120);
    layout->addWidget(mCountdownField, 1);

    // One container for the countdown's controls, so that layoutForMode can show or hide them
    // together.
    mCountdownControls = new QWidget(this);
    auto* grid = new QGridLayout(mCountdownControls);
    mTypePicker = new QComboBox(mCountdownControls);
    // The item data is the value of mCountdownStyle. The items must stay in this order, because
    // other methods select a style with index style - 1, such as index 2 for style 3.
    mTypePicker->addItem(QStringLiteral("Duration"), 1);
    mTypePicker->addItem(QStringLiteral("Date and Time"), 2);
    mTypePicker->addItem(QStringLiteral("Count Up"), 3);
    mTypePicker->addItem(QStringLiteral("Clock"), 4);
    connect(mTypePicker, &QComboBox::activated, this, [this](int index) {
        mCountdownStyle = mTypePicker->itemData(index).toInt();
        typePicked();
    });
    mEndLabel = new QLabel(mCountdownControls);
    mDatePicker = new QDateTimeEdit(mCountdownControls);
    connect(mDatePicker, &QDateTimeEdit::dateTimeChanged, this, [this] {
        // A user's edit restarts the preview from this moment. Values set in code while mSyncing
        // is up must not do so.
        if (mSyncing) return;
        mStartTime = now();
        updateCountdown();
    });
    mAlignmentPicker = alignmentCombo(mCountdownControls);
    connect(mAlignmentPicker, &QComboBox::activated, this, [this] { updateCountdown(); });
    mAutoStart = new QCheckBox(QStringLiteral("Start automatically"), mCountdownControls);
    // Needs no mSyncing test: the opening code sets the box from mAutostart, so the handler just
    // writes the same value back. The same holds for the next-scene box below.
    connect(mAutoStart, &QCheckBox::toggled, this, [this](bool on) { mAutostart = on; });
    mGotoNext = new QCheckBox(QStringLiteral("Go to next scene at end"), mCountdownControls);
    connect(mGotoNext, &QCheckBox::toggled, this, [this](bool on) { mGotoNextScene = on; });
    grid->addWidget(mTypePicker, 0, 0);
    grid->addWidget(mAlignmentPicker, 0, 1);
    grid->addWidget(mEndLabel, 1, 0);
    grid->addWidget(mDatePicker, 1, 1);
    grid->addWidget(mAutoStart, 2, 0);
    grid->addWidget(mGotoNext, 2, 1);
    layout->addWidget(mCountdownControls);

    auto* style = new QHBoxLayout;
    mBkgndBox = new QCheckBox(QStringLiteral("Background"), this);
    connect(mBkgndBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!mSyncing) setBkgnd(on);
    });
    mColorWell = new QPushButton(this);
    mColorWell->setCheckable(true);
    mColorWell->setFixedWidth(44);
    connect(mColorWell, &QPushButton::toggled, this, [this](bool on) {
        // Must be set before the panel gets the colour. setCurrentColor can emit
        // currentColorChanged at once, and colorChanged would then colour the text instead of the
        // background.
        mColorWellActive = on;
        if (on) {
            if (mBkgndColor) mColorPanel->setCurrentColor(*mBkgndColor);
            showColors();
        }
    });
    mTextFxBox = new QCheckBox(QStringLiteral("Effect"), this);
    connect(mTextFxBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!mSyncing) setTextFx(on);
    });
    mFxModePicker = new QComboBox(this);
    mFxModePicker->addItems({QStringLiteral("Shadow"), QStringLiteral("Glow")});
    connect(mFxModePicker, &QComboBox::activated, this, [this](int mode) { setFxMode(mode); });
    auto* colours = new QPushButton(QStringLiteral("Colors"), this);
    connect(colours, &QPushButton::clicked, this, [this] { showColors(); });
    style->addWidget(mBkgndBox);
    style->addWidget(mColorWell);
    style->addWidget(mTextFxBox);
    style->addWidget(mFxModePicker);
    style->addStretch();
    style->addWidget(colours);
    layout->addLayout(style);

    // The font choices show inside the sheet; every change goes to the text field.
    mFonts = new QFontDialog(this);
    // QFontDialog is a window by default; the plain widget flag lets it sit in the layout. The
    // native dialog is turned off below because it could not be embedded.
    mFonts->setWindowFlags(Qt::Widget);
    mFonts->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    connect(mFonts, &QFontDialog::currentFontChanged, this, [this](const QFont& font) {
        // Loading the chooser with the field's font also emits this signal. Without the test,
        // opening a text with mixed fonts would push the first character's font back into the
        // field.
        if (!mSyncing) mField->changeFont(font);
        updateCountdown();
    });
    layout->addWidget(mFonts);

    // The colour panel: a window of its own, with alpha, continuous.
    mColorPanel = new QColorDialog();
    mColorPanel->setOptions(QColorDialog::ShowAlphaChannel | QColorDialog::NoButtons |
                            QColorDialog::DontUseNativeDialog);
    mColorPanel->setWindowTitle(QStringLiteral("Colors"));
    connect(mColorPanel, &QColorDialog::currentColorChanged, this, [this](const QColor& c) { colorChanged(c); });

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, [this] { textCancelClicked(); });
    mAddButton = new QPushButton(QStringLiteral("Add"), this);
    // Push buttons in a QDialog are auto-default, which lets Return press them. Turning it off for
    // Add and Cancel keeps the key from closing the sheet through either one.
    mAddButton->setAutoDefault(false);
    cancel->setAutoDefault(false);
    connect(mAddButton, &QPushButton::clicked, this, [this] { textOkClicked(); });
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(mAddButton);
    layout->addLayout(buttons);

    // Repeats until sheetDidEnd stops it; updateCountdown starts it and sets its period.
    mCountdownTimer = new QTimer(this);
    connect(mCountdownTimer, &QTimer::timeout, this, [this] { updateCountdown(); });
}

// ---- Opening ----

void HVTextBoxWindowController::showTextBoxForOverlay(const std::shared_ptr<HVOverlay>& overlay, bool countdown) {
    // An existing overlay decides the mode itself; the countdown argument counts only when overlay
    // is null.
    mOverlay = overlay;
    mIsCountdown = overlay ? overlay->isCountdown() : countdown;
    // The field whose contents OK reads. For a countdown that is the preview, so the text handed
    // over is the one last shown there.
    mCurrentField = mIsCountdown ? mCountdownField : mField;
    layoutForMode();
    if (overlay)
        openExisting(overlay);
    else
        openNew();
    if (mIsCountdown) {
        // Draws the first preview and starts the timer for an existing countdown too, since
        // mShowing is still false and typePicked would not do it.
        updateCountdown();
    } else if (!mField->document()->isEmpty()) {
        // Read back from the document, which holds the alignment of a plain text while the sheet
        // is open.
        mAlignmentPicker2->setCurrentIndex(segmentOfAlignment(editor::alignmentAt(*mField->document(), 0)));
    }
    // Shows the first character's font in the chooser without applying it to the whole field.
    mSyncing = true;
    mFonts->setCurrentFont(firstCharacterFormat(*mField->document()).font());
    mSyncing = false;
    mOwner.setHUDWindowLevels(0);
    if (mDefaults.boolForKey(kShowingColorPanelKey)) showColors();
    if (mMainWindow) {
        // Attaches the sheet to the main window for as long as it shows; sheetDidEnd detaches it.
        // setParent hides a widget, so open() has to come afterwards.
        setParent(mMainWindow, Qt::Sheet | Qt::Dialog);
        setWindowModality(Qt::WindowModal);
    }
    // From here on typePicked refreshes the preview; before this point the fields may not be
    // filled yet.
    mShowing = true;
    open();
    mField->setFocus();
}

void HVTextBoxWindowController::layoutForMode() {
    // Text controls and countdown controls are exact opposites, all driven by mIsCountdown, which
    // must be set before this runs.
    mTickerPicker->setVisible(!mIsCountdown);
    mTickerPickerLabel->setVisible(!mIsCountdown);
    mDefaultsButton->setVisible(!mIsCountdown);
    mCountdownField->setVisible(mIsCountdown);
    mCountdownControls->setVisible(mIsCountdown);
    mAlignmentPicker2->setVisible(!mIsCountdown);
    // In countdown mode the text field holds the style template out of sight;
    // the font choices still go to it.
    mField->setVisible(!mIsCountdown);
}

void HVTextBoxWindowController::openNew() {
    mCountdownStyle = 1;
    mAutostart = true;
    mGotoNextScene = false;
    if (mIsCountdown) {
        // Setting the index does not emit activated, so typePicked is called by hand to load the
        // starting duration.
        mTypePicker->setCurrentIndex(0);
        typePicked();
    }
    // A new overlay takes the background remembered for texts, not the one for comments.
    resetBkgndColor(false);
    mTextAlignment = 2;
    mAlignmentPicker->setCurrentIndex(segmentOfAlignment(2));
    mAddButton->setText(QStringLiteral("Add"));
    mField->clear();
    QTextCursor cursor(mField->document());
    // In countdown mode "12:34" is a hidden placeholder that carries font, colour and shadow for
    // the preview. It is inserted at 72 points, a plain text at 48.
    cursor.insertText(mIsCountdown ? QStringLiteral("12:34") : QStringLiteral("Text"),
                      newTextFormat(mIsCountdown ? 72 : 48, false, false));
    mTextFx = true;
    mFxMode = 0;
    applyTextEffect();
    // Selects all of "Text", so that the first key typed replaces it.
    QTextCursor selection(mField->document());
    selection.setPosition(0);
    selection.setPosition(4, QTextCursor::KeepAnchor);
    mField->setTextCursor(selection);
    mField->awakeFromNib();
    mSyncing = true;
    mAutoStart->setChecked(mAutostart);
    mGotoNext->setChecked(mGotoNextScene);
    mTickerPicker->setCurrentIndex(0);
    mSyncing = false;
    redisplay();
}

void HVTextBoxWindowController::openExisting(const std::shared_ptr<HVOverlay>& overlay) {
    mAddButton->setText(QStringLiteral("Save"));
    if (mIsCountdown) {
        // The stored end time becomes a picker value according to the type. It is loaded under
        // mSyncing so that it does not count as an edit by the user.
        const std::string type = overlay->countdownType();
        mSyncing = true;
        mDatePicker->setDateTime(
            dateTime2001(editor::pickerValueForEndTime(type, double(overlay->endTime()), gmtOffset())));
        mSyncing = false;
        mTextAlignment = overlay->textAlignment();
        mAlignmentPicker->setCurrentIndex(mTextAlignment == 0 ? 0 : mTextAlignment == 2 ? 1 : 2);
        // An overlay without a countdown type starts automatically; otherwise its own flag
        // decides. The overlay's loop flag carries the choice to go to the next scene.
        mAutostart = type.empty() ? true : overlay->movieAutoPlays();
        mGotoNextScene = overlay->movieLoops();
        mCountdownStyle = editor::styleForCountdownType(type);
        mTypePicker->setCurrentIndex(mCountdownStyle - 1);
        // Called directly instead of typePicked, which would replace the overlay's end time in the
        // picker with a fresh default.
        updateCountdownSettings();
    } else {
        mTickerPicker->setCurrentIndex(overlay->isTicker() ? 1 : 0);
    }
    AttributedText text = overlay->text();
    // Empty text would leave no character to carry a style, so a placeholder in the remembered
    // style stands in.
    if (text.empty()) text = AttributedText::fromUtf8("Text", editor::attributes(newTextFormat(48, false, false)));
    const std::optional<image::Color> box = overlay->bkgndColor();
    // A fully transparent box counts as no background. The colour is then still filled in, from
    // the defaults or as half-transparent black, so that ticking the box has a colour to show.
    if (box && box->alpha != 0) {
        mBkgndColor = editor::qColor(*box);
        mBkgnd = true;
    } else {
        mBkgnd = false;
        mBkgndColor = black(0.5);
        const SettingKey& key = overlay->isComment() ? kLastBkgndCommentKey : kLastBkgndKey;
        if (auto remembered = editor::colorFromValue(mDefaults.objectForKey(key))) mBkgndColor = *remembered;
    }
    // Works on the local copy, so it must come before the copy goes into the document. For a
    // countdown the field merely serves as the style template.
    if (!mIsCountdown) overlay->fixAttachments(text, false);
    editor::setAttributedText(*mField->document(), text);
    if (!mIsCountdown) editor::setAlignment(*mField->document(), overlay->textAlignment());
    mField->awakeFromNib();
    detectEffect();
    mSyncing = true;
    mAutoStart->setChecked(mAutostart);
    mGotoNext->setChecked(mGotoNextScene);
    mSyncing = false;
    redisplay();
}

void HVTextBoxWindowController::detectEffect() {
    // Reads back what applyTextEffect writes: radius 5 is the shadow, 10 the glow, and another
    // radius turns the effect off. The first character speaks for the whole text.
    const TextAttributes first = editor::attributes(firstCharacterFormat(*mField->document()));
    if (!first.shadowRadius) return;
    if (*first.shadowRadius == 5) {
        mTextFx = true;
        mFxMode = 0;
    } else if (*first.shadowRadius == 10) {
        mTextFx = true;
        mFxMode = 1;
    } else {
        mTextFx = false;
    }
}

// The given size replaces the size stored with the remembered font. The title flag matters only
// when comment is true.
QTextCharFormat HVTextBoxWindowController::newTextFormat(double size, bool comment, bool title) const {
    // The remembered style of new texts, else white Helvetica.
    const SettingKey& fontKey = comment ? (title ? kLastFontCommentTitleKey : kLastFontCommentKey) : kLastFontKey;
    const SettingKey& colourKey = comment ? (title ? kLastFrgndCommentTitleKey : kLastFrgndCommentKey) : kLastFrgndKey;
    QFont font = editor::fontFromValue(mDefaults.objectForKey(fontKey)).value_or(QFont(QStringLiteral("Helvetica")));
    font.setPointSizeF(size);
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    format.setForeground(editor::colorFromValue(mDefaults.objectForKey(colourKey)).value_or(QColor(Qt::white)));
    return format;
}

// ---- Countdown ----

void HVTextBoxWindowController::setCountdownStyle(int style) {
    mCountdownStyle = style;
    // Does not emit activated, hence the direct call to typePicked.
    mTypePicker->setCurrentIndex(style - 1);
    typePicked();
}

// For the fixed style this is a duration shown as a time of day, not a moment; endTimeForPicker
// turns it into the overlay's end time.
double HVTextBoxWindowController::countdownDate() const { return seconds2001(mDatePicker->dateTime()); }

// Not wrapped in mSyncing, so a changed value acts like a user's edit: it restarts the preview and
// redraws it.
void HVTextBoxWindowController::setCountdownDate(double seconds) { mDatePicker->setDateTime(dateTime2001(seconds)); }

QString HVTextBoxWindowController::endLabel() const { return mEndLabel->text(); }

// Loads a default target for the two styles that have one; count up and clock leave the picker's
// value alone.
void HVTextBoxWindowController::typePicked() {
    mSyncing = true;
    if (mCountdownStyle == editor::kStyleFixed)
        mDatePicker->setDateTime(dateTime2001(editor::durationPickerValue(now(), gmtOffset())));
    else if (mCountdownStyle == editor::kStyleDateTime)
        mDatePicker->setDateTime(dateTime2001(editor::dateTimePickerValue(now())));
    // mSyncing is a plain flag, not a counter. It is dropped here because updateCountdownSettings
    // raises and clears it itself; wrapping that call would end the guard early.
    mSyncing = false;
    updateCountdownSettings();
    if (mShowing) updateCountdown();
}

void HVTextBoxWindowController::updateCountdownSettings() {
    const int style = mCountdownStyle;
    mEndLabel->setText(style == editor::kStyleFixed ? QStringLiteral("Duration:") : QStringLiteral("End Time:"));
    // Counting up and the clock have no end, so the target and the end action are hidden for them.
    const bool noTarget = style == editor::kStyleUp || style == editor::kStyleClock;
    mEndLabel->setVisible(!noTarget);
    mDatePicker->setVisible(!noTarget);
    mGotoNext->setVisible(!noTarget);
    // Hidden for the styles where textOkClicked passes true for autostart whatever the box says.
    mAutoStart->setVisible(!(style == editor::kStyleDateTime || style == editor::kStyleClock));
    mSyncing = true;
    // Read before the display format changes and set again afterwards, so that the switch between
    // a time and a full date keeps the picker's value.
    const QDateTime shown = mDatePicker->dateTime();
    if (style == editor::kStyleFixed) {
        // A 24-hour clock of hours, minutes and seconds.
        mDatePicker->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        mDatePicker->setFixedWidth(90);
    } else {
        mDatePicker->setDisplayFormat(QLocale().dateTimeFormat(QLocale::ShortFormat));
        mDatePicker->setFixedWidth(169);
    }
    mDatePicker->setDateTime(shown);
    mSyncing = false;
    // The preview counts from this moment, so each change of style starts it anew.
    mStartTime = now();
}

std::optional<double> HVTextBoxWindowController::previewInterval() const {
    // The timer's interval is in milliseconds, the result in seconds: 500 gives 0.5.
    if (!mCountdownTimer->isActive()) return std::nullopt;
    return mCountdownTimer->interval() / 1000.0;
}

void HVTextBoxWindowController::updateCountdown() {
    // Font, colour and effect changes call this in both modes; for a plain text it does nothing.
    if (!mIsCountdown) return;
    QString text;
    if (mCountdownStyle == editor::kStyleClock) {
        QString format = QLocale().timeFormat(QLocale::LongFormat);
        // The locale's long format ends in a time zone, which a bare QTime cannot supply.
        // "HH:mm:ss t" becomes "HH:mm:ss".
        format.remove(QRegularExpression(QStringLiteral("\\s*t+")));
        text = QLocale().toString(dateTime2001(now()).time(), format);
    } else {
        text = QString::fromStdString(
            editor::countdownPreview(mCountdownStyle, now(), countdownDate(), mStartTime, gmtOffset()));
    }
    mCountdownTimer->stop();
    // Started again on each refresh because the period depends on the style, which may have
    // changed since the last tick.
    mCountdownTimer->start(int(std::lround(editor::previewInterval(mCountdownStyle) * 1000)));

    QTextCharFormat format;
    // The style comes from the first character of the hidden field. The preview document is
    // rebuilt every time, so a format set directly on it would be lost at the next tick; change
    // mField instead.
    if (!mField->document()->isEmpty()) {
        const QTextCharFormat first = firstCharacterFormat(*mField->document());
        format.setFont(first.font(), QTextCharFormat::FontPropertiesAll);
        // A format without a brush has no colour of its own, and white takes its place.
        format.setForeground(first.foreground().style() == Qt::NoBrush ? QBrush(Qt::white) : first.foreground());
        if (first.hasProperty(editor::shadowProperty()))
            format.setProperty(editor::shadowProperty(), first.property(editor::shadowProperty()));
    } else {
        QFont font(QStringLiteral("Helvetica"));
        font.setPointSize(72);
        format.setFont(font);
        format.setForeground(Qt::white);
    }
    // The picker is the source of the countdown's alignment and overwrites mTextAlignment on each
    // refresh, so code that changes the alignment must set the picker.
    mTextAlignment = alignmentOfSegment(mAlignmentPicker->currentIndex());
    QTextDocument* document = mCountdownField->document();
    document->clear();
    QTextCursor cursor(document);
    cursor.insertText(text, format);
    editor::setAlignment(*document, mTextAlignment);
}

// ---- Style ----

void HVTextBoxWindowController::setTextFx(bool on) {
    mTextFx = on;
    applyTextEffect();
}

void HVTextBoxWindowController::setFxMode(int mode) {
    mFxMode = mode;
    applyTextEffect();
}

void HVTextBoxWindowController::applyTextEffect() {
    // Each fragment keeps its own format; only the shadow changes.
    for (QTextBlock block = mField->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QTextCharFormat format = it.fragment().charFormat();
            // Cleared first, so that turning the effect off leaves no shadow property behind. This
            // is also why the format is set and not merged below: a merge cannot remove a
            // property.
            format.clearProperty(editor::shadowProperty());
            if (mTextFx) format.setProperty(editor::shadowProperty(), mFxMode == 1 ? 10.0 : 5.0);
            QTextCursor part(mField->document());
            part.setPosition(it.fragment().position());
            part.setPosition(it.fragment().position() + it.fragment().length(), QTextCursor::KeepAnchor);
            part.setCharFormat(format);
        }
    // Without the guard the box's toggled signal would call setTextFx and come back here.
    mSyncing = true;
    mTextFxBox->setChecked(mTextFx);
    mFxModePicker->setCurrentIndex(mFxMode);
    mSyncing = false;
    updateCountdown();
}

void HVTextBoxWindowController::setBkgnd(bool on) {
    // Keeps mBkgndColor when the background is turned off, so turning it on again brings the same
    // colour back.
    mBkgnd = on;
    mSyncing = true;
    mBkgndBox->setChecked(on);
    mSyncing = false;
    // Moves the focus to the colour well when a background is added and back to the text when it
    // is removed, but leaves it alone while the sheet is closed.
    if (isVisible()) {
        if (on)
            mColorWell->setFocus();
        else if (mCurrentField)
            mCurrentField->setFocus();
    }
    redisplay();
}

void HVTextBoxWindowController::setBkgndColor(const std::optional<QColor>& colour) {
    // Changes the colour without turning the background on; mBkgnd decides whether it is used.
    mBkgndColor = colour;
    redisplay();
}

void HVTextBoxWindowController::redisplay() {
    // Copies mBkgnd and mBkgndColor to the controls and repaints both fields. Code that writes
    // these members directly has to call this afterwards.
    mSyncing = true;
    mBkgndBox->setChecked(mBkgnd);
    mSyncing = false;
    const QColor well = mBkgndColor.value_or(QColor(Qt::transparent));
    // The name includes alpha: half-transparent black becomes #80000000.
    mColorWell->setStyleSheet(QStringLiteral("background-color: %1").arg(well.name(QColor::HexArgb)));
    mField->viewport()->update();
    mCountdownField->viewport()->update();
}

void HVTextBoxWindowController::alignmentPicked() {
    // Stored in the document alone; textOkClicked reads it back from there, not from
    // mTextAlignment.
    editor::setAlignment(*mField->document(), alignmentOfSegment(mAlignmentPicker2->currentIndex()));
    mField->viewport()->update();
}

void HVTextBoxWindowController::showColors() {
    mColorPanel->show();
    mColorPanel->raise();
}

void HVTextBoxWindowController::deactivateColorWell() {
    mColorWellActive = false;
    mSyncing = true;
    mColorWell->setChecked(false);
    mSyncing = false;
}

void HVTextBoxWindowController::colorChanged(const QColor& colour) {
    // The panel is a separate window and can send changes while the sheet is closed; those are
    // dropped.
    if (!isVisible()) return;
    if (mColorWellActive) {
        setBkgndColor(colour);
        return;
    }
    QTextCursor selection = mField->textCursor();
    // With a selection in a plain text only its colour changes, since merging keeps the other
    // properties. In countdown mode a selection left in the hidden field must not limit the
    // change, so the colour goes to the field as a whole.
    if (!mIsCountdown && selection.hasSelection()) {
        QTextCharFormat format;
        format.setForeground(colour);
        selection.mergeCharFormat(format);
    } else {
        mField->changeColor(colour);
    }
    updateCountdown();
}

void HVTextBoxWindowController::defaultsClicked() {
    mTextAlignment = 2;
    // Does not emit activated, so the left alignment is applied to the blocks by hand below.
    mAlignmentPicker2->setCurrentIndex(0);
    QTextCursor all(mField->document());
    all.select(QTextCursor::Document);
    QTextCharFormat format;
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSize(48);
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    format.setForeground(Qt::white);
    // Replaces each character's whole format, shadow included. applyTextEffect must therefore
    // follow, to put the radius 5 shadow back.
    all.setCharFormat(format);
    QTextBlockFormat block;
    block.setAlignment(Qt::AlignLeft);
    all.setBlockFormat(block);
    mTextFx = true;
    mFxMode = 0;
    applyTextEffect();
    mBkgnd = true;
    mBkgndColor = black(0.5);
    redisplay();
    mField->setFocus();
    QTextCursor start(mField->document());
    mField->setTextCursor(start);
}

image::Color HVTextBoxWindowController::resetBkgndColor(bool comment) {
    const Value use = mDefaults.objectForKey(comment ? kUseBkgndCommentKey : kUseBkgndKey);
    // A missing or non-boolean default counts as off.
    mBkgnd = use.is_boolean() && use.get<bool>();
    mBkgndColor = editor::colorFromValue(mDefaults.objectForKey(comment ? kLastBkgndCommentKey : kLastBkgndKey))
                      .value_or(black(0.5));
    redisplay();
    // Returns a transparent colour when the background is off, while mBkgndColor keeps the
    // remembered one for the colour well.
    return mBkgnd ? editor::color(*mBkgndColor) : image::Color{0, 0, 0, 0};
}

// A new text has no overlay and so is not a comment.
bool HVTextBoxWindowController::isComment() const { return mOverlay && mOverlay->isComment(); }

// ---- OK, Cancel, end ----

void HVTextBoxWindowController::closeColorPanel() {
    // Stored before the panel is hidden, or it would be saved as closed each time.
    // showTextBoxForOverlay reads it to bring the panel back.
    mDefaults.setBool(kShowingColorPanelKey, mColorPanel->isVisible());
    mColorPanel->hide();
}

void HVTextBoxWindowController::rememberStyle(const AttributedText& text) {
    const bool comment = isComment();
    std::size_t index = 0;
    // A leading attachment and the character after it are skipped, so the style comes from index
    // 2, where the text proper begins. With two characters or fewer index 0 is used.
    if (!text.empty() && text.string()[0] == kAttachmentCharacter && text.length() > 2) index = 2;
    if (text.empty()) return;
    const TextAttributes& style = text.attributesAt(index);
    const Value font = editor::fontValue(editor::qFont(style));
    const Value colour = editor::colorValue(editor::qColor(style.color));
    if (comment) {
        const textbox::TextRange second = textbox::rangeOfSecondLine(text.string());
        // With a second line, the first gives the title style and the second the body style. The
        // check against the length covers a second line with no characters, which has no
        // attributes to read.
        if (second.location != textbox::kNotFound && std::size_t(second.location) < text.length()) {
            const TextAttributes& line = text.attributesAt(std::size_t(second.location));
            mDefaults.setObject(kLastFontCommentKey, editor::fontValue(editor::qFont(line)));
            mDefaults.setObject(kLastFontCommentTitleKey, font);
            mDefaults.setObject(kLastFrgndCommentTitleKey, colour);
            mDefaults.setObject(kLastFrgndCommentKey, editor::colorValue(editor::qColor(line.color)));
        } else {
            // A comment of one line stores its style as the body style and removes the title keys,
            // so that no style from an earlier comment lingers there.
            mDefaults.setObject(kLastFontCommentKey, font);
            mDefaults.removeObjectForKey(kLastFontCommentTitleKey);
            mDefaults.setObject(kLastFrgndCommentKey, colour);
            mDefaults.removeObjectForKey(kLastFrgndCommentTitleKey);
        }
    } else {
        mDefaults.setObject(kLastFontKey, font);
        mDefaults.setObject(kLastFrgndKey, colour);
    }
}

void HVTextBoxWindowController::textOkClicked() {
    closeColorPanel();
    // Trimming comes before the copy, and text and alignment are both read before sheetDidEnd
    // clears the fields.
    trimText(*mCurrentField);
    AttributedText copy = editor::attributedText(*mCurrentField->document());
    const std::uint64_t alignment = editor::alignmentAt(*mCurrentField->document(), 0);
    // Invalid text leaves the sheet open and stores no style; the trimming and the closed colour
    // panel remain.
    if (!HVOverlay::overlayTextValid(copy)) return;
    const bool comment = isComment();
    if (mBkgndColor)
        mDefaults.setObject(comment ? kLastBkgndCommentKey : kLastBkgndKey, editor::colorValue(*mBkgndColor));
    mDefaults.setBool(comment ? kUseBkgndCommentKey : kUseBkgndKey, mBkgnd);
    rememberStyle(copy);
    // The overlay may have left the owner's list while the sheet was open; its text is then added
    // as a new overlay. This has to follow rememberStyle, which asks mOverlay whether it is a
    // comment.
    if (mOverlay && !mOwner.itemWithUUID(mOverlay->uuid())) mOverlay.reset();
    const bool ticker = !mIsCountdown && mTickerPicker->currentData().toInt() == 2;
    // A ticker is passed as left-aligned, whatever the picker says.
    const std::uint64_t textAlignment = ticker ? 0 : alignment;
    sheetDidEnd();
    mOwner.setHUDWindowLevels(19);
    // Runs 100 ms after the sheet is gone, and not at all if the controller is destroyed first,
    // since it is the timer's context. The text and the overlay pointer are captured, but
    // background, countdown style, target and flags are read from the members and the picker at
    // that time, so sheetDidEnd must leave them alone.
    QTimer::singleShot(100, this, [this, copy, textAlignment, ticker, overlay = mOverlay, countdown = mIsCountdown] {
        const image::Color box = mBkgnd && mBkgndColor ? editor::color(*mBkgndColor) : image::Color{0, 0, 0, 0};
        if (overlay && overlay->isTicker()) {
            // Both times get the same whole second, so 812.7 gives 812 for each. This depends on
            // what the overlay was before the edit, even if it now becomes a plain text.
            const double whole = std::floor(now());
            overlay->setPausedTime(whole);
            overlay->setStartTime(whole);
        }
        if (!countdown) {
            const std::string type = ticker ? "ticker" : "text";
            if (!overlay)
                mOwner.addTextOverlay(copy, box, false, textAlignment, type);
            else
                mOwner.setOverlayText(copy, box, textAlignment, type, overlay);
            return;
        }
        const std::string type = editor::countdownTypeForStyle(mCountdownStyle);
        const double endTime = editor::endTimeForPicker(mCountdownStyle, countdownDate(), gmtOffset());
        const bool autostart =
            (mCountdownStyle == editor::kStyleFixed || mCountdownStyle == editor::kStyleUp) ? mAutostart : true;
        if (!overlay) {
            mOwner.addCountdownOverlay(copy, box, false, endTime, autostart, type, mGotoNextScene, mTextAlignment);
            return;
        }
        if (mCountdownStyle == editor::kStyleDateTime) overlay->setMovieIsPlaying(true);
        // The overlay's times are reset only when the target changed, so an edit of font or colour
        // does not disturb a countdown in progress.
        if (endTime != double(overlay->endTime())) {
            const double whole = std::floor(now());
            overlay->setPausedTime(whole);
            overlay->setStartTime(whole);
        }
        mOwner.setOverlayCountdown(copy, box, endTime, mTextAlignment, autostart, type, mGotoNextScene, overlay);
    });
}

void HVTextBoxWindowController::textCancelClicked() {
    // Apart from whether the colour panel was open, nothing is stored and the owner gets no text.
    closeColorPanel();
    sheetDidEnd();
    mOwner.setHUDWindowLevels(19);
}

void HVTextBoxWindowController::sheetDidEnd() {
    // Stopped first, so that no tick refills the preview after it is cleared.
    mCountdownTimer->stop();
    mShowing = false;
    done(0);
    hide();
    // Detached from the main window, which as parent would otherwise delete the sheet along with
    // itself.
    setParent(nullptr, Qt::Dialog);
    QTextCharFormat format;
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSize(48);
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    format.setForeground(Qt::white);
    for (HalvoVidaTextView* view : {mField, mCountdownField}) {
        // Both fields are emptied for the next opening. The format is set after clearing so that
        // it applies to text typed into the empty field.
        view->clear();
        view->setCurrentCharFormat(format);
    }
}

}  // namespace hv
