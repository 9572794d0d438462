#include "ui/windows/HVPrefsWindowController.h"

#include <cmath>

#include <algorithm>

#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "destinations/SettingsKeys.h"
#include "engine/SettingsKeys.h"
#include "neighbours/SettingsKeys.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/keychain/SecretServiceStore.h"
#include "ui/controls/Formatters.h"
#include "ui/keys/SettingsKeys.h"
#include "ui/windows/ExchangeAccountsPane.h"
#include "ui/windows/SheetText.h"
#include "video/SettingsKeys.h"

namespace hv {

namespace {

const char* const kPaneNames[] = {"General", "Accounts", "Stream",    "Video",  "Audio",
                                  "Screen",  "Facebook", "Periscope", "YouTube"};
// The panes' heights: the window grows and shrinks with them.
const int kPaneHeights[] = {150, 400, 250, 130, 170, 110, 370, 100, 120};

const char* const kFpsNote = " Note that using 60 FPS will double all bandwidth requirements.";
const char* const kCrossPostSentence =
    "Establish cross-posting relationships using the Page's Crossposting settings on the Facebook website.";

bool call(const std::function<bool()>& f) { return f && f(); }

void selectTag(QComboBox* popup, int tag) {
    const int index = popup->findData(tag);
    if (index >= 0) popup->setCurrentIndex(index);
}

// The arrow pointer drawn `scale` times its own size, its hot spot at its tip.
QCursor scaledArrowCursor(double scale) {
    const QPolygonF arrow({{1, 1}, {1, 17}, {5, 13}, {8, 19.5}, {10.5, 18.5}, {7.5, 12}, {13, 12}});
    QPixmap picture(QSize(int(std::ceil(15 * scale)), int(std::ceil(21 * scale))));
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    painter.setPen(QPen(Qt::white, 1.2));
    painter.setBrush(Qt::black);
    painter.drawPolygon(arrow);
    painter.end();
    return QCursor(picture, int(scale), int(scale));
}

QLabel* label(const char* text, QWidget* parent) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setWordWrap(true);
    return l;
}

}  // namespace

HVPrefsWindowController::HVPrefsWindowController(UserDefaults& defaults, Owner owner)
    : QWidget(nullptr, Qt::Tool), mDefaults(defaults), mOwner(std::move(owner)) {
    setWindowTitle(QStringLiteral("Preferences"));
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    auto* segments = new QHBoxLayout;
    mModePicker = new QButtonGroup(this);
    for (int i = 0; i < 9; ++i) {
        auto* segment = new QPushButton(QString::fromUtf8(kPaneNames[i]), this);
        segment->setCheckable(true);
        mModePicker->addButton(segment, i);
        segments->addWidget(segment);
    }
    connect(mModePicker, &QButtonGroup::idClicked, this, [this](int id) { selectMode(id); });
    layout->addLayout(segments);
    mSettingsArea = new QWidget(this);
    new QVBoxLayout(mSettingsArea);
    mSettingsArea->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mSettingsArea, 1);
    buildPanes();
    // The saved label texts, to append notes to.
    mFpsText = mFpsLabel->text();
    mHdText = mHdLabel->text();
    mSizeText = mSizeLabel->text();
    mShapeText = mShapeLabel->text();
    mMultiTrackText = mMultiTrackLabel->text();
    resize(640, 60 + kPaneHeights[0]);
    selectMode(int(mDefaults.integerForKey(kPrefsModeKey)));
}

HVPrefsWindowController::~HVPrefsWindowController() = default;

void HVPrefsWindowController::buildPanes() {
    for (int i = 0; i < 9; ++i) {
        auto* pane = new QWidget(this);
        pane->setFixedHeight(kPaneHeights[i]);
        pane->hide();
        mPanes.push_back(pane);
    }
    // General
    auto* general = new QFormLayout(mPanes[0]);
    mHideSeconds = new QLineEdit(mPanes[0]);
    auto* seconds = new NumericTextFieldFormatter(mHideSeconds);
    seconds->setMaximumLength(9999);
    mHideSeconds->setValidator(seconds);
    connect(mHideSeconds, &QLineEdit::editingFinished, this, [this] { hideSecondsFieldEdited(); });
    general->addRow(QStringLiteral("Hide promoted comments after (seconds):"), mHideSeconds);
    auto* folder = new QPushButton(QStringLiteral("Choose Recordings Folder..."), mPanes[0]);
    connect(folder, &QPushButton::clicked, this, [this] {
        if (mOwner.chooseRecordingFolder) mOwner.chooseRecordingFolder();
    });
    general->addRow(folder);
    // Accounts
    new QVBoxLayout(mPanes[1]);
    mPanes[1]->layout()->addWidget(label("Sign in to a destination from the main window.", mPanes[1]));
    if (!mOwner.exchangeKeyring) mOwner.exchangeKeyring = std::make_shared<keychain::SecretServiceStore>();
    mExchangeConfig = std::make_unique<exchange::ExchangeConfig>(exchange::ExchangeConfig::defaultFile(),
                                                                  *mOwner.exchangeKeyring);
    mExchange = new ExchangeAccountsPane(mDefaults, *mExchangeConfig, mOwner.installExchangeService, mPanes[1]);
    mPanes[1]->layout()->addWidget(mExchange);
    // Stream: the five settings locked while live, and their labels.
    auto* stream = new QFormLayout(mPanes[2]);
    mAudioLabel = label("Send the sound at 320 kbit/s instead of 128 kbit/s.", mPanes[2]);
    mAudio = new QCheckBox(QStringLiteral("High quality audio"), mPanes[2]);
    connect(mAudio, &QCheckBox::toggled, this, [this](bool on) { mDefaults.setBool(kHighQualityAudioKey, on); });
    stream->addRow(mAudio, mAudioLabel);
    mSizeLabel = label("Stream size.", mPanes[2]);
    mSize = new QComboBox(mPanes[2]);
    for (int h : {360, 480, 720, 1080, 1440, 2160}) mSize->addItem(QStringLiteral("%1p").arg(h), h);
    connect(mSize, &QComboBox::activated, this, [this] {
        if (mOwner.sizePicked) mOwner.sizePicked(mSize->currentData().toInt());
    });
    stream->addRow(mSize, mSizeLabel);
    mShapeLabel = label("Stream shape.", mPanes[2]);
    mShape = new QComboBox(mPanes[2]);
    // Each item carries the tag of its Aspect menu item.
    mShape->addItem(QStringLiteral("16:9"), 1);
    mShape->addItem(QStringLiteral("1:1"), 3);
    mShape->addItem(QStringLiteral("9:16"), 4);
    connect(mShape, &QComboBox::activated, this, [this] {
        if (mOwner.shapePicked) mOwner.shapePicked(mShape->currentData().toInt());
    });
    stream->addRow(mShape, mShapeLabel);
    mFpsLabel = label("Frames per second.", mPanes[2]);
    mFps = new QComboBox(mPanes[2]);
    for (int fps : {24, 25, 30, 50, 60}) mFps->addItem(QStringLiteral("%1 FPS").arg(fps), fps);
    connect(mFps, &QComboBox::activated, this, [this] { fpsPicked(); });
    stream->addRow(mFps, mFpsLabel);
    mMultiTrackLabel = label("Record one audio track per source.", mPanes[2]);
    mMultiTrack = new QCheckBox(QStringLiteral("Multi-track"), mPanes[2]);
    connect(mMultiTrack, &QCheckBox::toggled, this, [this](bool on) { mDefaults.setBool(kMultiTrackRecordKey, on); });
    stream->addRow(mMultiTrack, mMultiTrackLabel);
    // Video
    auto* video = new QFormLayout(mPanes[3]);
    mHdLabel = label("HD quality.", mPanes[3]);
    mHD = new QCheckBox(QStringLiteral("HD"), mPanes[3]);
    connect(mHD, &QCheckBox::clicked, this, [this] {
        if (mOwner.hdClicked) mOwner.hdClicked();
    });
    video->addRow(mHD, mHdLabel);
    mTransition = new QComboBox(mPanes[3]);
    // The items' tags are transition types: 0 the dissolve, a negative type a cut.
    mTransition->addItem(QStringLiteral("Cross Dissolve"), 0);
    mTransition->addItem(QStringLiteral("Cut"), -1);
    connect(mTransition, &QComboBox::activated, this,
            [this] { mDefaults.setInteger(kTransitionEffectKey, mTransition->currentData().toInt()); });
    video->addRow(QStringLiteral("Transition:"), mTransition);
    // Audio
    auto* audio = new QFormLayout(mPanes[4]);
    mAppAudio = new QComboBox(mPanes[4]);
    mAppAudio->addItem(QStringLiteral("System audio when live"), 0);
    mAppAudio->addItem(QStringLiteral("System audio always"), 1);
    mAppAudio->addItem(QStringLiteral("No system audio"), 2);
    connect(mAppAudio, &QComboBox::activated, this, [this] { appAudioPicked(); });
    audio->addRow(QStringLiteral("System audio:"), mAppAudio);
    mInstall = new QPushButton(QStringLiteral("Install System Audio..."), mPanes[4]);
    connect(mInstall, &QPushButton::clicked, this, [this] {
        if (mOwner.installAppAudio) mOwner.installAppAudio();
    });
    audio->addRow(mInstall);
    mEcho = new QCheckBox(QStringLiteral("Use Echo Cancellation"), mPanes[4]);
    connect(mEcho, &QCheckBox::clicked, this, [this](bool on) {
        if (mOwner.echoPicked)
            mOwner.echoPicked();
        else
            mDefaults.setBool(kEchoCancelationKey, on);
    });
    audio->addRow(mEcho);
    // Screen sharing
    auto* screen = new QFormLayout(mPanes[5]);
    // The pointer's size in a shared screen, in tenths of its own size.
    mCursorSize = new QSlider(Qt::Horizontal, mPanes[5]);
    mCursorSize->setRange(10, 40);
    connect(mCursorSize, &QSlider::valueChanged, this, [this](int tenths) { cursorSizeSlid(tenths); });
    connect(mCursorSize, &QSlider::sliderReleased, this, [this] { cursorSizeReleased(); });
    screen->addRow(QStringLiteral("Cursor size:"), mCursorSize);
    // Facebook
    auto* facebook = new QFormLayout(mPanes[6]);
    mPage = new QComboBox(mPanes[6]);
    connect(mPage, &QComboBox::activated, this, [this] {
        if (mOwner.setAccountPref)
            mOwner.setAccountPref(mPage->currentData().toString().toStdString(), "prefs_last_place");
        pagePicked();
    });
    facebook->addRow(QStringLiteral("Page:"), mPage);
    mListInfo = new QLabel(mPanes[6]);
    mListInfo->setWordWrap(true);
    mListInfo->setOpenExternalLinks(true);
    facebook->addRow(mListInfo);
    // The Pages that let this one cross-post its live videos, ticked when chosen.
    mCrossPostList = new QListWidget(mPanes[6]);
    mCrossPostList->setObjectName(QStringLiteral("crossPostingList"));
    mCrossPostList->setFixedHeight(60);
    connect(mCrossPostList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        crosspostChanged(std::size_t(mCrossPostList->row(item)), item->checkState() == Qt::Checked);
    });
    auto* crossPostLabel = new QLabel(QStringLiteral("&Crossposting:"), mPanes[6]);
    crossPostLabel->setBuddy(mCrossPostList);
    facebook->addRow(crossPostLabel, mCrossPostList);
    mSponsorText = new QLabel(mPanes[6]);
    mSponsorText->setWordWrap(true);
    mSponsorText->setOpenExternalLinks(true);
    facebook->addRow(mSponsorText);
    mSponsor = new QLineEdit(mPanes[6]);
    connect(mSponsor, &QLineEdit::editingFinished, this, [this] { saveSponsorID(); });
    facebook->addRow(QStringLiteral("Sponsor ID:"), mSponsor);
    auto* sponsorButton = new QPushButton(QStringLiteral("&Sponsor..."), mPanes[6]);
    sponsorButton->setObjectName("sponsorButton");
    connect(sponsorButton, &QPushButton::clicked, this, [this] { sponsorButtonPicked(); });
    facebook->addRow(QString(), sponsorButton);
    // Periscope
    new QVBoxLayout(mPanes[7]);
    mPanes[7]->layout()->addWidget(label("Periscope settings follow the signed-in account.", mPanes[7]));
    // YouTube
    auto* youtube = new QFormLayout(mPanes[8]);
    mMfk = new QCheckBox(QStringLiteral("Made for Kids"), mPanes[8]);
    connect(mMfk, &QCheckBox::clicked, this, [this](bool on) { mDefaults.setBool(kNewMFKKey, on); });
    mMfkLabel = label("", mPanes[8]);
    youtube->addRow(mMfk, mMfkLabel);
    mYTCatMenu = new QMenu(mPanes[8]);
    mYTCatButton = new QPushButton(QStringLiteral("Category"), mPanes[8]);
    mYTCatButton->setObjectName("ytCategoryButton");
    // Popped up, not run: the window's loop goes on while the menu shows.
    connect(mYTCatButton, &QPushButton::clicked, this,
            [this] { mYTCatMenu->popup(mYTCatButton->mapToGlobal(QPoint(0, mYTCatButton->height()))); });
    youtube->addRow(QStringLiteral("Category:"), mYTCatButton);
}

void HVPrefsWindowController::setYTCategories(const std::vector<std::pair<std::string, std::string>>& categories,
                                              const std::string& selected,
                                              std::function<void(const std::string& id)> picked) {
    if (mYTCatMenu->actions().size() > 1) return;
    mYTCatMenu->clear();
    delete mYTCatMenu->findChild<QActionGroup*>();
    auto* group = new QActionGroup(mYTCatMenu);
    for (const auto& [id, title] : categories) {
        // "&" would mark a shortcut letter: "Film & Animation" shows as written.
        QAction* item = mYTCatMenu->addAction(QString::fromStdString(title).replace('&', QStringLiteral("&&")));
        item->setCheckable(true);
        item->setData(QString::fromStdString(id));
        group->addAction(item);
        if (id == selected) {
            item->setChecked(true);
            mYTCatButton->setText(item->text());
        }
        connect(item, &QAction::triggered, this, [this, item, id, picked] {
            mYTCatButton->setText(item->text());
            if (picked) picked(id);
        });
    }
}

QWidget* HVPrefsWindowController::pane(int mode) const {
    return mode >= 0 && mode < int(mPanes.size()) ? mPanes[std::size_t(mode)] : nullptr;
}

int HVPrefsWindowController::mode() const { return mModePicker->checkedId(); }

void HVPrefsWindowController::selectMode(int mode) {
    mDefaults.setInteger(kPrefsModeKey, mode);
    if (QAbstractButton* segment = mModePicker->button(mode)) segment->setChecked(true);
    if (QWidget* p = pane(mode)) showMode(p);
}

void HVPrefsWindowController::showMode(QWidget* newPane) {
    const int oldPaneHeight = mShown ? mShown->height() : mSettingsArea->height();
    const int newPaneHeight = newPane->height();
    const QRect frame = geometry();
    // The top edge stays; the window grows or shrinks below it.
    const QRect resized(frame.x(), frame.y(), frame.width(), frame.height() - oldPaneHeight + newPaneHeight);
    auto swap = [this, newPane] {
        if (mShown) {
            mSettingsArea->layout()->removeWidget(mShown);
            mShown->hide();
        }
        mSettingsArea->layout()->addWidget(newPane);
        newPane->show();
        mShown = newPane;
    };
    if (newPaneHeight > oldPaneHeight) {
        setGeometry(resized);
        swap();
    } else {
        swap();
        setGeometry(resized);
    }
}

void HVPrefsWindowController::showPrefs() {
    updatePrefs(true);
    if (mOwner.updateFacebookPages) mOwner.updateFacebookPages();
    show();
    raise();
    activateWindow();
}

void HVPrefsWindowController::showHidePrefs() {
    if (!isVisible())
        showPrefs();
    else
        hide();
}

void HVPrefsWindowController::showAccounts() {
    if (QAbstractButton* segment = mModePicker->button(1)) segment->setChecked(true);
    showMode(mPanes[1]);
    showPrefs();
}

void HVPrefsWindowController::showStream() {
    if (QAbstractButton* segment = mModePicker->button(2)) segment->setChecked(true);
    showMode(mPanes[2]);
    showPrefs();
}

void HVPrefsWindowController::updatePrefs(bool force) {
    if (!force && !isVisible()) return;
    updateGeneralPrefs();
    updateStreamPrefs();
    updateScreenPrefs();
    updateAudioPrefs();
    updateVideoPrefs();
    updateFBPrefs();
    updateYTPrefs();
}

void HVPrefsWindowController::updateGeneralPrefs() {
    const std::int64_t seconds = mDefaults.integerForKey(kTransientCommentsSecondsKey);
    mHideSeconds->setText(QString::number(seconds == 0 ? 10 : seconds));
}

void HVPrefsWindowController::hideSecondsFieldEdited() {
    const QString text = mHideSeconds->text();
    if (text.isEmpty()) return;
    mDefaults.setInteger(kTransientCommentsSecondsKey, text.toLongLong());
}

void HVPrefsWindowController::saveHideSeconds() { hideSecondsFieldEdited(); }

void HVPrefsWindowController::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) saveHideSeconds();
    QWidget::changeEvent(event);
}

void HVPrefsWindowController::updateStreamPrefs() {
    const std::int64_t height = mDefaults.integerForKey(kStreamHeightKey);
    if (height != 0)
        selectTag(mSize, int(height));
    else
        mSize->setCurrentIndex(-1);
    // The shape: the item of the stored aspect, none for another aspect.
    const double stored = mDefaults.doubleForKey(kAspectRatioKey);
    const double aspect = stored > 0 ? stored : 16.0 / 9.0;
    const int shape = std::abs(aspect - 1.0) < 0.01 ? 3 : std::abs(aspect - 0.5625) < 0.01 ? 4
                      : std::abs(aspect - 16.0 / 9.0) < 0.01 ? 1 : 0;
    if (shape)
        selectTag(mShape, shape);
    else
        mShape->setCurrentIndex(-1);
    const std::int64_t fps = mDefaults.integerForKey(kFPSKey);
    selectTag(mFps, fps == 0 ? 30 : int(fps));
    const QSignalBlocker quietAudio(mAudio), quietTracks(mMultiTrack);
    mAudio->setChecked(mDefaults.boolForKey(kHighQualityAudioKey));
    mMultiTrack->setChecked(mDefaults.boolForKey(kMultiTrackRecordKey));
}

void HVPrefsWindowController::updateScreenPrefs() {
    const QSignalBlocker quiet(mCursorSize);
    mCursorSize->setValue(int(std::lround(mDefaults.doubleOrDefault(kCursorScaleKey) * 10)));
}

void HVPrefsWindowController::cursorSizeSlid(int tenths) {
    const double scale = tenths / 10.0;
    mDefaults.setDouble(kCursorScaleKey, scale);
    if (!mCursorSize->isSliderDown()) return;
    // While the knob is dragged the pointer shows the size the shared screen will draw.
    if (mOwner.setAdjustingCursorSize) mOwner.setAdjustingCursorSize(true);
    const QCursor arrow = scaledArrowCursor(scale);
    if (mPreviewingCursor)
        QGuiApplication::changeOverrideCursor(arrow);
    else
        QGuiApplication::setOverrideCursor(arrow);
    mPreviewingCursor = true;
}

void HVPrefsWindowController::cursorSizeReleased() {
    if (mPreviewingCursor) QGuiApplication::restoreOverrideCursor();
    mPreviewingCursor = false;
    if (mOwner.setAdjustingCursorSize) mOwner.setAdjustingCursorSize(false);
}

void HVPrefsWindowController::fpsPicked() { mDefaults.setInteger(kFPSKey, mFps->currentData().toInt()); }

void HVPrefsWindowController::appAudioPicked() {
    const int tag = mAppAudio->currentData().toInt();
    mDefaults.setBool(kAppAudioKey, tag != 2);
    mDefaults.setBool(kAlwaysOnAppAudioKey, tag == 1);
    if (mOwner.appAudioSettingChanged) mOwner.appAudioSettingChanged();
}

void HVPrefsWindowController::updateAudioPrefs() {
    const bool installed = call(mOwner.appAudioInstalled), upToDate = call(mOwner.appAudioUpToDate);
    mAppAudio->setVisible(upToDate);
    mInstall->setVisible(!upToDate);
    mInstall->setText(installed && !upToDate ? QStringLiteral("Update System Audio...")
                                             : QStringLiteral("Install System Audio..."));
    const bool output = call(mOwner.echoCancelOutputAvailable), input = call(mOwner.echoCancelInputAvailable);
    if (output && input) {
        mEcho->setEnabled(true);
        mEcho->setChecked(mDefaults.boolForKey(kEchoCancelationKey));
        mEcho->setText(QStringLiteral("Use Echo Cancellation"));
    } else {
        mEcho->setEnabled(false);
        mEcho->setChecked(false);
        mEcho->setText(output ? QStringLiteral("Use Echo Cancellation (Disabled For Current Input)")
                              : QStringLiteral("Use Echo Cancellation (Disabled For Current Output)"));
    }
    selectTag(mAppAudio, !mDefaults.boolForKey(kAppAudioKey) ? 2 : mDefaults.boolForKey(kAlwaysOnAppAudioKey) ? 1 : 0);
}

void HVPrefsWindowController::updateVideoPrefs() {
    mHD->setChecked(mOwner.qualityProfile && mOwner.qualityProfile() == 1);
    // Any negative type is a cut; a type the pop-up does not offer (one of the
    // Transition menu's looks) shows as the dissolve.
    const int type = int(mDefaults.integerForKey(kTransitionEffectKey));
    selectTag(mTransition, type < 0 ? -1 : 0);
}

void HVPrefsWindowController::updateYTPrefs() {
    if (call(mOwner.youTubeMadeForKids)) {
        mMfk->setEnabled(false);
        mMfk->setChecked(true);
        mMfkLabel->setText(
            QStringLiteral("YouTube's Made for Kids setting for new YouTube broadcasts. You cannot "
                           "change this setting, because this is a Made for Kids channel."));
    } else {
        mMfk->setEnabled(true);
        mMfk->setChecked(mDefaults.boolForKey(kNewMFKKey));
        mMfkLabel->setText(QStringLiteral("YouTube's Made for Kids setting for new YouTube broadcasts."));
    }
}

void HVPrefsWindowController::updateFBPrefs() { pagePicked(); }

void HVPrefsWindowController::setStreaming(bool streaming) {
    for (QWidget* control : std::initializer_list<QWidget*>{mAudio, mSize, mShape, mFps, mMultiTrack})
        control->setEnabled(!streaming);
    if (streaming) {
        const QString note = call(mOwner.recordOnly) ? QStringLiteral(" Cannot be changed while recording.")
                                                     : QStringLiteral(" Cannot be changed while streaming.");
        mHdLabel->setText(mHdText + note);
        mSizeLabel->setText(mSizeText + note);
        mShapeLabel->setText(mShapeText + note);
        mMultiTrackLabel->setText(mMultiTrackText + note);
        mFpsLabel->setText(mFpsText + note);
    } else {
        mHdLabel->setText(mHdText);
        mSizeLabel->setText(mSizeText);
        mShapeLabel->setText(mShapeText);
        mMultiTrackLabel->setText(mMultiTrackText);
        mFpsLabel->setText(mFpsText + QString::fromUtf8(kFpsNote));
    }
}

// ---- Facebook pages ----

void HVPrefsWindowController::setPageMenu(const std::vector<std::pair<std::string, std::string>>& pages,
                                          const std::optional<std::string>& selected) {
    mPage->clear();
    auto sorted = pages;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [id, name] : sorted) {
        mPage->addItem(QString::fromStdString(name), QString::fromStdString(id));
        if (name.size() > 50) mPage->setItemData(mPage->count() - 1, QString::fromStdString(name), Qt::ToolTipRole);
    }
    mPage->setCurrentIndex(selected ? mPage->findData(QString::fromStdString(*selected)) : -1);
    updateFBPrefs();
}

void HVPrefsWindowController::pagePicked() {
    if (mSponsor->isEnabled()) saveSponsorID();
    mPageID = mPage->currentIndex() >= 0 ? mPage->currentData().toString().toStdString() : "";
    mPageName = mPage->currentIndex() >= 0 ? mPage->currentText().toStdString() : "";
    const std::string link =
        "<a href=\"https://www.facebook.com/business/help/branded-content\">branded content "
        "posts</a>";
    if (mPageID.empty()) {
        mCrossPostingPages = Value();
        setCrossPostInfoText();
        mSponsorText->setText(
            QString::fromStdString(sheetText::stringFromHTML("Provide a Facebook sponsor ID for " + link + ".")));
        mSponsor->clear();
        mSponsor->setEnabled(false);
        return;
    }
    if (mOwner.getCrossPostingForPage) mOwner.getCrossPostingForPage(mPageID);
    mSponsorText->setText(QString::fromStdString(sheetText::stringFromHTML(
        "Provide a Facebook sponsor ID for " + link + " for " + sheetText::escape(mPageName) + ".")));
    mSponsor->setText(QString::fromStdString(mOwner.getSponsorID ? mOwner.getSponsorID(mPageID) : ""));
    mSponsor->setEnabled(true);
}

void HVPrefsWindowController::sponsorIDChanged() {
    if (!mPageID.empty() && mOwner.getSponsorID) mSponsor->setText(QString::fromStdString(mOwner.getSponsorID(mPageID)));
}

void HVPrefsWindowController::sponsorButtonPicked() {
    if (mOwner.showSponsorWindow) mOwner.showSponsorWindow();
}

void HVPrefsWindowController::saveSponsorID() {
    if (mPageID.empty() || !mOwner.setSponsorID) return;
    mOwner.setSponsorID(mSponsor->text().toStdString(), mPageID);
}

void HVPrefsWindowController::clearSponsorIDForPage(const std::string& pageID) {
    if (pageID == mPageID) mSponsor->clear();
}

void HVPrefsWindowController::setCrossPostingPages(const std::string& page, const Value& entries) {
    if (page != mPageID) return;
    mCrossPostingPages = entries;
    setCrossPostInfoText();
}

std::string HVPrefsWindowController::crossPostInfoText() const { return mListInfo->text().toStdString(); }

void HVPrefsWindowController::setCrossPostInfoText() {
    std::string html;
    if (mPageID.empty()) {
        html = kCrossPostSentence;
    } else {
        const std::string settings = "<a href=\"https://www.facebook.com/" + sheetText::escape(mPageID) +
                                     "/settings/?tab=crossposting\">the Page's Crossposting settings</a>";
        const std::string sentence =
            "Establish cross-posting relationships using " + settings + " on the Facebook website.";
        if (mCrossPostingPages.is_array() && !mCrossPostingPages.empty())
            html = "These Pages have given " + sheetText::escape(mPageName) +
                   " permission to automatically crosspost live videos. " + sentence;
        else
            html = sentence;
    }
    mListInfo->setText(QString::fromStdString(sheetText::stringFromHTML(html)));
    const QSignalBlocker quiet(mCrossPostList);
    mCrossPostList->clear();
    if (mPageID.empty() || !mCrossPostingPages.is_array()) return;
    for (const Value& entry : mCrossPostingPages) {
        auto* item = new QListWidgetItem(QString::fromStdString(entry.value("displayName", "")), mCrossPostList);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(entry.value("crosspost", false) ? Qt::Checked : Qt::Unchecked);
    }
    mCrossPostList->setCurrentRow(0);
}

void HVPrefsWindowController::crosspostChanged(std::size_t row, bool on) {
    if (!mCrossPostingPages.is_array() || row >= mCrossPostingPages.size()) return;
    Value& entry = mCrossPostingPages[row];
    entry["crosspost"] = on;
    const std::string page = entry.value("page", "");
    const std::string key = "CROSS_" + page;
    Value list = mOwner.accountPref ? mOwner.accountPref(key) : Value();
    if (!list.is_array()) list = Value::array();
    const Value id = entry.value("id", Value());
    Value kept = Value::array();
    bool present = false;
    for (const Value& v : list) {
        if (v == id) {
            present = true;
            if (!on) continue;
        }
        kept.push_back(v);
    }
    if (on && !present) kept.push_back(id);
    if (mOwner.setAccountPref) mOwner.setAccountPref(kept, key);
    if (mOwner.updatePageGroupMenuFor) mOwner.updatePageGroupMenuFor(page);
}

}  // namespace hv
