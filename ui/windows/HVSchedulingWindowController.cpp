/*
 * Runs the sheet that collects a broadcast's start time, texts, cover, place and privacy and
 * passes them to a delegate. The constructor builds the widgets once; showSchedulingWindow resets
 * them for the delegate's current destination, starts a timer that keeps the date limits moving
 * with the clock, and opens the sheet. okClicked encodes the cover and calls the delegate, whose
 * completion leads to sheetDidEnd, where Cancel goes directly. Times are seconds since 2001
 * throughout and are converted to Qt's 1970 epoch at the date picker.
 */
#include "ui/windows/HVSchedulingWindowController.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <turbojpeg.h>

#include "foundation/HVExtraRoutines.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/mainthread/MainThread.h"
#include "ui/keys/SettingsKeys.h"
#include "ui/windows/HVMapPicker.h"

namespace hv {

namespace {

// Seconds from the start of 1970 to the start of 2001, UTC: 11323 days of 86400 seconds.
constexpr double kReference1970 = 978307200.0;
// The width of the cover's thumbnail in the sheet (16:9 box).
constexpr int kThumbnailBox = 160;

// Rounds to the nearest millisecond, so a floating-point product just under a whole value is not
// cut down to the one before. The result is in local time, which is what the picker shows.
QDateTime dateTime2001(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround((seconds + kReference1970) * 1000)));
}

}  // namespace

namespace schedule {

// For now = 125 this gives 120, or 180 with the extra minute. A time already on the minute still
// gets the full minute added: 120 becomes 180.
double currentDateRounded(double now, bool plusMinute) { return std::floor(now / 60) * 60 + (plusMinute ? 60 : 0); }

// For now = 125, YouTube may start from 240 with no upper limit. Other destinations may start from
// 840, which is 180 + 660, up to 604920, which is 120 plus seven days.
Limits dateLimits(double now, bool youTube) {
    if (youTube) return {currentDateRounded(now, true) + 60, std::nullopt};
    return {currentDateRounded(now, true) + 660, currentDateRounded(now, false) + 7 * 86400};
}

// For now = 125, 845 is cut to 840. That equals the earliest time dateLimits allows for
// destinations other than YouTube, so the picker opens right on its minimum there; changing one
// offset without the other breaks this match.
double initialDate(double now) { return std::floor((now + 720) / 60) * 60; }

// The longer side becomes the limit and the other follows in proportion, with fractions cut off:
// 4000 x 3000 at limit 1920 gives 1920 x 1440. A picture within the limit on both sides keeps its
// size.
Size coverSize(int width, int height, int limit) {
    if (width <= limit && height <= limit) return {width, height};
    if (width >= height) return {limit, int(float(height) * float(limit) / float(width))};
    return {int(float(width) * float(limit) / float(height)), limit};
}

Size thumbnailSize(int width, int height, int box) {
    const int boxHeight = box * 9 / 16;
    // The tighter side decides, and the 1.0 prevents enlarging. In a box of 160 (160 x 90), a 400
    // x 100 picture has ratios 0.4 and 0.9, so it becomes 160 x 40.
    const double scale = std::min({double(box) / width, double(boxHeight) / height, 1.0});
    // The floor of 1 keeps very flat pictures drawable: 10000 x 10 in a box of 160 would otherwise
    // come out 0 high.
    return {std::max(1, int(width * scale)), std::max(1, int(height * scale))};
}

std::optional<QImage> coverThumbnail(const std::string& path, int box) {
    const QImage picture(QString::fromStdString(path));
    if (picture.isNull() || picture.width() < 1 || picture.height() < 1) return std::nullopt;
    const Size size = thumbnailSize(picture.width(), picture.height(), box);
    return HVExtraRoutines::imageResize(picture, QSize(size.width, size.height));
}

std::optional<QByteArray> coverJPEG(const std::string& path, int limit) {
    QImage picture(QString::fromStdString(path));
    if (picture.isNull() || picture.width() < 1 || picture.height() < 1) return std::nullopt;
    const Size size = coverSize(picture.width(), picture.height(), limit);
    // A picture already within the limit skips the resize and is encoded at its own size.
    if (size.width != picture.width() || size.height != picture.height()) {
        std::optional<QImage> scaled = HVExtraRoutines::imageResize(picture, QSize(size.width, size.height));
        if (!scaled) return std::nullopt;
        picture = std::move(*scaled);
    }
    // The encoder is told TJPF_RGB, three bytes per pixel in the order red, green, blue, so the
    // pixels must be in exactly this format whatever the file held.
    picture = picture.convertToFormat(QImage::Format_RGB888);
    tjhandle handle = tjInitCompress();
    if (!handle) return std::nullopt;
    unsigned char* jpeg = nullptr;
    unsigned long length = 0;
    // The row stride is passed explicitly because QImage pads rows to four bytes: a row 5 pixels
    // wide takes 16 bytes, not 15. With a null buffer and no flags, TurboJPEG allocates the output
    // itself, which is why tjFree releases it.
    const int status = tjCompress2(handle, picture.constBits(), picture.width(), int(picture.bytesPerLine()),
                                   picture.height(), TJPF_RGB, &jpeg, &length, TJSAMP_420, 90, 0);
    std::optional<QByteArray> out;
    // QByteArray copies the bytes, so the result stays valid after the buffer is freed. On a
    // failed compression the result stays empty, while the cleanup below still runs.
    if (status == 0) out = QByteArray(reinterpret_cast<const char*>(jpeg), qsizetype(length));
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

}  // namespace schedule

// Builds the widgets without a parent window and without asking the delegate anything; the privacy
// choices, label and visibility are filled in at each showing.
HVSchedulingWindowController::HVSchedulingWindowController(UserDefaults& defaults,
                                                           HVSchedulingWindowControllerDelegate& delegate,
                                                           bool isYouTube, std::function<double()> now)
    : QDialog(nullptr), mDefaults(defaults), mDelegate(delegate), mIsYouTube(isYouTube), mNow(std::move(now)) {
    setWindowTitle(QStringLiteral("Schedule"));
    auto* layout = new QVBoxLayout(this);
    mLabel = new QLabel(this);
    layout->addWidget(mLabel);
    auto* form = new QFormLayout;
    mDatePicker = new QDateTimeEdit(this);
    mDatePicker->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    mTitle = new QLineEdit(this);
    mDesc = new QPlainTextEdit(this);
    mDesc->setMaximumHeight(80);
    mPrivacy = new QComboBox(this);
    mMfk = new QCheckBox(QStringLiteral("Made for Kids"), this);
    form->addRow(QStringLiteral("Start:"), mDatePicker);
    form->addRow(QStringLiteral("Title:"), mTitle);
    form->addRow(QStringLiteral("Description:"), mDesc);
    form->addRow(QStringLiteral("Privacy:"), mPrivacy);
    auto* cover = new QHBoxLayout;
    mCoverThumbnail = new QLabel(this);
    mCoverThumbnail->setObjectName(QStringLiteral("coverThumbnail"));
    mCoverThumbnail->setFixedSize(kThumbnailBox, kThumbnailBox * 9 / 16);
    mCoverThumbnail->setAlignment(Qt::AlignCenter);
    mCoverThumbnail->setStyleSheet(QStringLiteral("background: #202020"));
    cover->addWidget(mCoverThumbnail);
    mCoverName = new QLabel(this);
    mCoverButton = new QPushButton(QStringLiteral("Choose &Cover..."), this);
    // Push buttons in a dialog are auto-default, so one with the focus would take the Return key.
    // Turning that off here and on the other side buttons leaves Return to the Schedule button.
    mCoverButton->setAutoDefault(false);
    connect(mCoverButton, &QPushButton::clicked, this, [this] { chooseCover(); });
    cover->addWidget(mCoverName, 1);
    cover->addWidget(mCoverButton);
    mLocButton = new QPushButton(QStringLiteral("&Place"), this);
    mLocButton->setObjectName(QStringLiteral("locButton"));
    mLocButton->setAutoDefault(false);
    mLocButton->setIconSize(QSize(20, 20));
    connect(mLocButton, &QPushButton::clicked, this, [this] { showMap(); });
    cover->addWidget(mLocButton);
    form->addRow(QStringLiteral("Cover:"), cover);
    form->addRow(mMfk);
    layout->addLayout(form);
    mError = new QLabel(this);
    mError->setStyleSheet(QStringLiteral("color: #b00"));
    layout->addWidget(mError);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    mOkButton = new QPushButton(QStringLiteral("Schedule"), this);
    mOkButton->setDefault(true);  // Return schedules
    connect(cancel, &QPushButton::clicked, this, [this] { textCancelClicked(); });
    connect(mOkButton, &QPushButton::clicked, this, [this] { okClicked(); });
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(mOkButton);
    layout->addLayout(buttons);
    // Created stopped; it runs from showSchedulingWindow until sheetDidEnd.
    mDateTimer = new QTimer(this);
    connect(mDateTimer, &QTimer::timeout, this, [this] { updateDate(); });
    setMinimumWidth(440);
}

// An injected clock must already count from 2001, as its value is returned unshifted; just the
// system clock is converted.
double HVSchedulingWindowController::now() const {
    if (mNow) return mNow();
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count() - kReference1970;
}

// The same dialog serves repeated showings, so whatever the last one left behind, from the
// disabled button to the cover and place, is reset first. The delegate is asked again each time
// because its destination can differ.
void HVSchedulingWindowController::showSchedulingWindow() {
    mOkButton->setEnabled(true);
    mOkButton->setText(QStringLiteral("Schedule"));
    mTitle->clear();
    mDesc->clear();
    setCoverFile({});
    mLocationID.reset();
    mLocationName.reset();
    mError->clear();
    mPrivacy->clear();
    // The number stored with each item is what okClicked passes as the privacy value, and its
    // meaning depends on the branch: 2 is Unlisted here but Friends of Friends for a profile.
    if (mIsYouTube) {
        mPrivacy->addItem(QStringLiteral("Public"), 1);
        mPrivacy->addItem(QStringLiteral("Unlisted"), 2);
        mPrivacy->addItem(QStringLiteral("Private"), 3);
        mPrivacy->setVisible(true);
        const bool kids = mDelegate.madeForKidsChannel();
        mMfk->setEnabled(!kids);
        // A channel that is made for kids forces the box on and locks it; otherwise the box starts
        // with the user's last choice.
        mMfk->setChecked(kids || mDefaults.boolForKey(kScheduledMFKKey));
    } else if (mDelegate.profileStream()) {
        mPrivacy->addItem(QStringLiteral("Public"), 1);
        mPrivacy->addItem(QStringLiteral("Friends of Friends"), 2);
        mPrivacy->addItem(QStringLiteral("Friends"), 3);
        mPrivacy->addItem(QStringLiteral("Only Me"), 4);
        mPrivacy->setVisible(true);
    } else {
        mPrivacy->setVisible(false);
    }
    mMfk->setVisible(mIsYouTube);
    mLocButton->setVisible(mDelegate.hasLocation());
    mDatePicker->setDateTime(dateTime2001(schedule::initialDate(now())));
    if (mDelegate.profileStream())
        mLabel->setText(QStringLiteral("Posting to your Profile broadcasting to:"));
    else if (mIsYouTube)
        mLabel->setText(QStringLiteral("Broadcasting to:"));
    else
        mLabel->setText(QStringLiteral("Posting to %1%2")
                            .arg(QString::fromStdString(mDelegate.whereString()))
                            .arg(mDelegate.crossPostingForID(mDelegate.whichID()) > 0
                                     ? QStringLiteral(" + Crossposting")
                                     : QString()));
    updateDate();
    updateButtons();
    mDateTimer->start(500);
    // Changing the parent hides a widget, so this must happen before open(). The window flags are
    // passed along because the dialog would otherwise be embedded in the main window as a plain
    // child.
    if (mMainWindow) {
        setParent(mMainWindow, Qt::Sheet | Qt::Dialog);
        setWindowModality(Qt::WindowModal);
    }
    open();
    mTitle->setFocus();
}

// Called at showing and then twice a second. When the minimum passes the chosen time, the picker
// moves its value up with it: opened at 125 for a destination other than YouTube it shows 840, and
// once the clock reaches 180 it shows 900.
void HVSchedulingWindowController::updateDate() {
    const schedule::Limits limits = schedule::dateLimits(now(), mIsYouTube);
    mDatePicker->setMinimumDateTime(dateTime2001(limits.earliest));
    // The picker needs a concrete maximum, so having no limit is expressed as the end of the year
    // 7999. Setting it also lifts any earlier maximum.
    mDatePicker->setMaximumDateTime(limits.latest ? dateTime2001(*limits.latest)
                                                  : QDateTime(QDate(7999, 12, 31), QTime(23, 59, 59)));
}

// The path and name are kept even when no thumbnail can be made; an unreadable picture is reported
// when the user presses Schedule.
void HVSchedulingWindowController::setCoverFile(const std::string& path) {
    mCoverPath = path;
    mCoverName->setText(path.empty() ? QStringLiteral("None")
                                     : QFileInfo(QString::fromStdString(path)).fileName());
    const std::optional<QImage> thumbnail = path.empty() ? std::nullopt : schedule::coverThumbnail(path, kThumbnailBox);
    if (thumbnail)
        mCoverThumbnail->setPixmap(QPixmap::fromImage(*thumbnail));
    else
        mCoverThumbnail->clear();
}

// Returns at once; the chosen file arrives later through fileSelected. Cancelling the panel emits
// no such signal, so the previous cover stays. The panel deletes itself on closing.
void HVSchedulingWindowController::chooseCover() {
    auto* dialog = new QFileDialog(this, QStringLiteral("Choose a cover picture"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    dialog->setNameFilter(QStringLiteral("Pictures (*.jpg *.jpeg *.png *.bmp *.gif *.webp)"));
    dialog->setWindowModality(Qt::WindowModal);
    QPointer<HVSchedulingWindowController> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& file) {
        if (self) self->setCoverFile(file.toStdString());
    });
    dialog->open();
}

// The sheet passes itself along so that the picked place can come back through setLocation.
void HVSchedulingWindowController::showMap() { mDelegate.showMapForLocation(mLocationID, *this); }

// A null place, or a member that is missing or not a string, gives none. Both members are replaced
// together, so the name of an earlier place cannot linger beside a new id.
void HVSchedulingWindowController::setLocation(const Value& place) {
    auto member = [&place](const char* key) -> std::optional<std::string> {
        if (!place.is_object() || !place.contains(key) || !place[key].is_string()) return std::nullopt;
        return place[key].get<std::string>();
    };
    mLocationID = member("id");
    mLocationName = member("name");
    updateButtons();
}

QWidget* HVSchedulingWindowController::theLocButton() { return mLocButton; }

// The pin follows the id and the tool tip follows the name, so a place without a name shows the
// tagged pin with an empty tip.
void HVSchedulingWindowController::updateButtons() {
    const bool placed = mLocationID.has_value();
    mLocButton->setIcon(mappicker::pinIcon(placed, Qt::black));
    mLocButton->setToolTip(QString::fromStdString(mLocationName.value_or("")));
}

void HVSchedulingWindowController::okClicked() {
    // Disabled before any work so that a second click cannot schedule twice. The button comes back
    // if the cover fails, or at the next showing.
    mOkButton->setEnabled(false);
    mOkButton->setText(QStringLiteral("Scheduling..."));
    const bool kids = mIsYouTube && mDelegate.madeForKidsChannel();
    // Saved just when the user could choose; storing the forced value of a kids channel would
    // overwrite the user's own preference.
    if (mIsYouTube && !kids) mDefaults.setBool(kScheduledMFKKey, mMfk->isChecked());
    std::optional<QByteArray> jpeg;
    if (!mCoverPath.empty()) {
        // Encoded from the file at this moment, not from the thumbnail, so a file deleted or
        // changed since it was chosen is noticed here.
        jpeg = schedule::coverJPEG(mCoverPath, mIsYouTube ? 1024 : 1920);
        if (!jpeg) {
            // An unreadable cover never reaches the destination; the sheet stays usable.
            mError->setText(QStringLiteral("The cover picture cannot be read."));
            mOkButton->setEnabled(true);
            mOkButton->setText(QStringLiteral("Schedule"));
            return;
        }
    }
    // The inverse of dateTime2001: milliseconds since 1970 become seconds since 2001.
    const double date = mDatePicker->dateTime().toMSecsSinceEpoch() / 1000.0 - kReference1970;
    // The completion may run after this object is gone, so it holds a QPointer and tests it inside
    // the inner lambda, at the moment the sheet would be closed.
    QPointer<HVSchedulingWindowController> self(this);
    // Privacy is sent as 0 when the combo box is not visible, which covers destinations without
    // privacy choices. isVisible also needs the sheet itself to be on screen, so a call made while
    // it is hidden sends 0 too.
    mDelegate.scheduleVidaFor(date, mTitle->text().toStdString(), mDesc->toPlainText().toStdString(), jpeg, mLocationID,
                              mPrivacy->isVisible() ? mPrivacy->currentData().toInt() : 0,
                              mIsYouTube && mMfk->isChecked(), [self] {
                                  mainthread::runOrPost([self] {
                                      if (self) self->sheetDidEnd();
                                  });
                              });
}

// The delegate is not told about a cancel; the entered values stay in the widgets until the next
// showing clears them.
void HVSchedulingWindowController::textCancelClicked() { sheetDidEnd(); }

// Shared end for Cancel and a completed schedule, so the dialog result is 0 in both cases and
// cannot tell them apart. Detaching from the main window comes last, after the sheet has closed;
// as a child, the dialog would be deleted together with that window.
void HVSchedulingWindowController::sheetDidEnd() {
    mDateTimer->stop();
    done(0);
    hide();
    setParent(nullptr, Qt::Dialog);
}

}  // namespace hv
