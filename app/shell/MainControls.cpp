/*
 * Builds the control bar and the separate details row, and shows in them what the controller's
 * models say. State comes in through render(), setDestinationMenu() and setDetailsRow(); clicks go
 * out through std::function hooks, which are looked up at the click and may be unset. render()
 * keeps its model in mModel, which the countdown, the level meter and the details row read later.
 * Two timers work between renders: one moves the busy ring, the other asks scheduledFace for a
 * fresh countdown look while a scheduled broadcast is shown.
 */
#include "app/shell/MainControls.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPolygonF>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "engine/destination/HVPopupButton.h"
#include "foundation/HalvoLogger.h"
#include "ui/controls/GrayThingView.h"
#include "ui/controls/HVPopupButtonWidget.h"
#include "ui/controls/HalvoVidaButton.h"
#include "ui/controls/PCProgressView.h"
#include "ui/controls/WhiteTextField.h"
#include "ui/windows/HVMapPicker.h"

namespace hv {

namespace {

// The main button's resting colour, which endCountdown() puts back; during a countdown
// showCountdown() chooses between it and the grey below.
const QColor thatBlue = QColor::fromRgbF(0.28515625f, 0.484375f, 0.98046875f, 1.0f);
const QColor thatGray = QColor::fromRgbF(0.46875f, 0.46875f, 0.46875f, 0.7f);

// What a shown menu offers, as the log reads it: "Facebook | Periscope — not
// available (greyed) [its tool tip] | --- | …".
std::string describeMenu(const QMenu& menu) {
    std::string text;
    for (const QAction* action : menu.actions()) {
        if (!text.empty()) text += " | ";
        if (action->isSeparator()) {
            text += "---";
            continue;
        }
        text += action->text().toStdString();
        if (!action->isEnabled()) text += " (greyed)";
        // QAction makes up a tool tip from its text when none was set, so one equal to the text
        // carries no news and is left out.
        if (action->toolTip() != action->text()) text += " [" + action->toolTip().toStdString() + "]";
    }
    return text;
}

// The broadcast's title or description field of the details row: white on the
// dark bar, one line high until the user edits it.
WhiteTextField* makeDetailsField(QWidget* parent, const char* name, const char* placeholder) {
    auto* field = new WhiteTextField(parent);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    // The width follows the row's stretch factors, while the height stays at the field's own size
    // hint.
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    field->awakeFromNib();
    return field;
}

HVPopupButtonWidget* makePopUp(QWidget* parent, const char* name) {
    auto* popUp = new HVPopupButtonWidget(parent);
    popUp->setObjectName(name);
    popUp->awakeFromNib();
    // Hidden until setDestinationMenu() or setDetailsRow() decides that it has something to offer.
    popUp->setVisible(false);
    // A press pops the menu up over the button; a picked item performs its action.
    popUp->setAction([](HVPopupButtonWidget* sender) {
        if (const QMenu* shown = sender->popUpMenu())
            HalvoLog("%s shown: %s", sender->objectName().toStdString().c_str(), describeMenu(*shown).c_str());
    });
    return popUp;
}

// The post-visibility icon: an eye (public), a padlock (private) or a red dot
// (recording only), drawn at 20 points.
QPixmap eyeBallPixmap(const std::string& name) {
    // A name other than "record" and "lock", the empty one included, draws the eye.
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (name == "record") {
        p.setBrush(QColor(230, 40, 40));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(3, 3, 14, 14));
    } else if (name == "lock") {
        p.setPen(QPen(Qt::white, 2));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: 180 *
        // 16 is the upper half of the ellipse, the shackle above the padlock's body.
        p.drawArc(QRectF(6, 2, 8, 10), 0, 180 * 16);
        p.fillRect(QRectF(4, 8, 12, 10), Qt::white);
    } else {
        p.setPen(QPen(Qt::white, 1.5));
        QPainterPath eye;
        // A quadratic curve gets only halfway to its control point, so the lids pass through y =
        // 5.5 and y = 14.5 in the middle, leaving room for the pupil from 7 to 13.
        eye.moveTo(1, 10);
        eye.quadTo(10, 1, 19, 10);
        eye.quadTo(10, 19, 1, 10);
        p.drawPath(eye);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(10, 10), 3, 3);
    }
    return pixmap;
}

// Clicks on a widget that does not take them itself.
class ClickFilter : public QObject {
public:
    ClickFilter(QObject* parent, std::function<void()> click) : QObject(parent), mClick(std::move(click)) {}

protected:
    // Acts on the release and swallows it, so the watched widget never handles that event itself;
    // other events, the press among them, go through untouched.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonRelease) return false;
        if (mClick) mClick();
        return true;
    }

private:
    std::function<void()> mClick;
};

void onClick(QWidget* widget, std::function<void()> click) {
    // The filter is a child of the widget it watches and is deleted with it, so nobody has to keep
    // a pointer to it.
    widget->installEventFilter(new ClickFilter(widget, std::move(click)));
}

}  // namespace

// Makes a push button in the studio's look. It starts hidden, and its highlight colour equals its
// normal one, so a press doesn't change the background; code that recolours a button has to set
// both, as showCountdown() does.
HalvoVidaButton* makeStudioButton(QWidget* parent, const char* name, const QColor& background, double radius) {
    auto* button = new HalvoVidaButton(parent);
    button->setObjectName(name);
    button->awakeFromNib();
    button->setMomentary(true);
    button->setShowTitle(true);
    button->setCornerRadius(radius);
    button->setBackgroundNormalColor(background);
    button->setBackgroundHighlightColor(background);
    button->setVisible(false);
    return button;
}

namespace {

// Three sliders; with the warning, an orange triangle over their right end.
QPixmap audioSliders(bool warning) {
    // Painted at twice the 22 x 18 icon size that the constructor sets; after scale(2, 2) the
    // coordinates below are in icon points, which keeps the lines sharp on dense screens.
    QPixmap picture(44, 36);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(2, 2);
    painter.setPen(QPen(QColor(190, 190, 190), 1.5));
    const double knobs[] = {5, 12, 8};
    for (int i = 0; i < 3; ++i) {
        // The sliders stand at x = 4, 10 and 16. A knob's number is its centre: 5 fills y from 3.5
        // to 6.5.
        const double x = 4 + i * 6;
        painter.drawLine(QPointF(x, 2), QPointF(x, 16));
        painter.setBrush(QColor(190, 190, 190));
        painter.drawRect(QRectF(x - 2, knobs[i] - 1.5, 4, 3));
    }
    if (warning) {
        // Drawn after the sliders, because the triangle has to cover the two on the right.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 149, 0));
        painter.drawPolygon(QPolygonF({QPointF(15, 6), QPointF(22, 18), QPointF(8, 18)}));
        painter.setPen(QPen(Qt::black, 1.5));
        painter.drawLine(QPointF(15, 10), QPointF(15, 14));
        painter.drawPoint(QPointF(15, 16.2));
    }
    return picture;
}

}  // namespace

void MainControls::setAudioWarning(bool warning) {
    mAudioWarning = warning;
    // Without the button only the flag is kept.
    if (!mAudioSliders) return;
    mAudioSliders->setIcon(QIcon(audioSliders(warning)));
    mAudioSliders->setToolTip(warning ? "Audio Mixer: see its warnings" : "Audio Mixer");
    // Shown only with a warning: the bar has no room for it on a 1280-wide
    // screen beside a destination's full menu row.
    mAudioSliders->setVisible(warning);
}

MainControls::MainControls(QWidget* parent) : QWidget(parent) {
    auto* bar = new QHBoxLayout(this);
    bar->setContentsMargins(8, 6, 8, 6);

    // The destination menus on a dark bubble: the pop-ups draw white labels.
    mStack = new QWidget(this);
    mStack->setObjectName("menusStack");
    // A plain QWidget doesn't paint its palette's Window colour unless it is told to fill its
    // background, and the white labels would then lack their dark ground.
    mStack->setAutoFillBackground(true);
    QPalette dark = mStack->palette();
    dark.setColor(QPalette::Window, QColor(48, 48, 48));
    mStack->setPalette(dark);
    auto* stack = new QHBoxLayout(mStack);
    stack->setContentsMargins(6, 2, 6, 2);
    mDestination = makePopUp(mStack, "destinationPopUp");
    mPostWhere = makePopUp(mStack, "postWherePopUp");
    mPostAs = makePopUp(mStack, "postAsPopUp");
    mPrivacy = makePopUp(mStack, "privacyPopUp");
    mSchedule = makePopUp(mStack, "schedulePopUp");
    for (QWidget* popUp : {mDestination, mPostWhere, mPostAs, mPrivacy, mSchedule}) stack->addWidget(popUp);
    mStack->setVisible(false);
    bar->addWidget(mStack);

    mCounter = makeStudioButton(this, "counterButton", QColor(40, 40, 40));
    mCounter->setEnabled(false);  // shows the time; clicks pass through
    bar->addWidget(mCounter);
    mHD = new QPushButton("HD", this);
    mHD->setObjectName("hdButton");
    mHD->setCheckable(true);
    mHD->setVisible(false);
    // The button is checkable, so a click has already flipped its mark when hdClicked runs;
    // setHDState() then sets the mark to the state that holds.
    QObject::connect(mHD, &QPushButton::clicked, this, [this] {
        if (hdClicked) hdClicked();
    });
    bar->addWidget(mHD);
    mEyeBall = new QLabel(this);
    mEyeBall->setObjectName("eyeBall");
    mEyeBall->setVisible(false);
    onClick(mEyeBall, [this] {
        if (eyeBallClicked) eyeBallClicked();
    });
    bar->addWidget(mEyeBall);

    mMiddle = new QHBoxLayout();
    mMiddle->setContentsMargins(0, 0, 0, 0);
    bar->addLayout(mMiddle);
    // This stretch and the equal one after More Info share the free width, which keeps the group
    // around the main button in the middle of the space left over.
    bar->addStretch(1);

    mMain = makeStudioButton(this, "loginLogoutButton", thatBlue);
    mMain->setImagePosition(HVImagePosition::ImageLeft);
    mMain->setMinimumWidth(140);
    bar->addWidget(mMain);
    // The busy ring over the main button.
    mRing = new PCProgressView(mMain);
    // The ring is a child of the button but in no layout; setBusy() gives it its place each time
    // it appears.
    mRing->setObjectName("progressView");
    mRing->setVisible(false);
    // The ring lies on top of the button, so without this it would catch the clicks meant for the
    // button.
    mRing->setAttribute(Qt::WA_TransparentForMouseEvents);
    mRingTimer.setInterval(1000);
    QObject::connect(&mRingTimer, &QTimer::timeout, this, [this] { stepBusyRing(); });
    // Twice a second, so a change in the countdown shows about half a second late at most.
    mCountdownTimer.setInterval(500);
    QObject::connect(&mCountdownTimer, &QTimer::timeout, this,
                     [this] { showCountdown(scheduledFace ? scheduledFace() : std::nullopt); });
    // The pulse at the start time: the button fades to 40 % and back, once a second each way.
    mPulseEffect = new QGraphicsOpacityEffect(mMain);
    mPulseEffect->setOpacity(1.0);
    // The effect is enabled only while pulsing; otherwise the button is painted directly, without
    // the detour through the effect.
    mPulseEffect->setEnabled(false);
    mMain->setGraphicsEffect(mPulseEffect);
    mPulse = new QPropertyAnimation(mPulseEffect, "opacity", this);
    mPulse->setDuration(2000);
    // The opacity runs in a straight line between these points: 0.7 after half a second, 0.4 after
    // one, 0.7 again after one and a half.
    mPulse->setKeyValueAt(0, 1.0);
    mPulse->setKeyValueAt(0.5, 0.4);
    mPulse->setKeyValueAt(1, 1.0);
    // Loops without end, so setPulsing(false) is what stops it.
    mPulse->setLoopCount(-1);
    mCancel = makeStudioButton(this, "cancelEndButton", thatGray);
    mCancel->setTitle("Cancel");
    bar->addWidget(mCancel);
    mPause = makeStudioButton(this, "pauseRecordingButton", thatBlue);
    bar->addWidget(mPause);
    mMoreInfo = makeStudioButton(this, "moreInfoButton", thatGray);
    mMoreInfo->setTitle("More Info");
    bar->addWidget(mMoreInfo);
    bar->addStretch(1);

    mAccount = new GrayThingView(this);
    mAccount->setObjectName("accountButton");
    mAccount->awakeFromNib();
    mAccount->setVisible(false);
    onClick(mAccount, [this] {
        if (accountClicked) accountClicked();
    });
    bar->addWidget(mAccount);
    mStatus = new QLabel(this);
    mStatus->setObjectName("label");
    bar->addWidget(mStatus);
    mAudioSliders = new QToolButton(this);
    mAudioSliders->setObjectName("audioSlidersButton");
    mAudioSliders->setAutoRaise(true);
    mAudioSliders->setToolTip("Audio Mixer");
    mAudioSliders->setIconSize(QSize(22, 18));
    QObject::connect(mAudioSliders, &QToolButton::clicked, this, [this] {
        if (audioClicked) audioClicked();
    });
    bar->addWidget(mAudioSliders);
    // Gives the button its first picture and hides it. It has to come after the button is made.
    setAudioWarning(false);

    // Connects a button to a hook by pointer to member, not by a copy of the function: the hook is
    // read at the click, so one assigned after construction, or replaced later, is the one that
    // runs.
    auto send = [this](HalvoVidaButton* button, std::function<void()> MainControls::*hook) {
        QObject::connect(button, &QAbstractButton::clicked, this, [this, hook] {
            if (this->*hook) (this->*hook)();
        });
    };
    send(mMain, &MainControls::mainClicked);
    send(mCancel, &MainControls::cancelClicked);
    send(mPause, &MainControls::pauseClicked);
    send(mMoreInfo, &MainControls::moreInfoClicked);

    // The broadcast details: the place button, title and description.
    mDetails = new QWidget(parent);
    // The row is a child of the bar's parent, not of the bar, so showing or hiding the bar leaves
    // it alone; showDetailsRow() alone decides about it after construction.
    mDetails->setObjectName("detailsRow");
    auto* details = new QHBoxLayout(mDetails);
    details->setContentsMargins(8, 4, 8, 0);
    mLocButton = new QPushButton(mDetails);
    mLocButton->setObjectName("locButton");
    mLocButton->setFlat(true);
    mLocButton->setFocusPolicy(Qt::NoFocus);
    mLocButton->setIconSize(QSize(20, 20));
    mLocButton->setFixedSize(26, 26);
    // Needs mLocButton; starts it with the faint pin and no tool tip.
    setLocation(false, "");
    QObject::connect(mLocButton, &QPushButton::clicked, this, [this] {
        if (locClicked) locClicked();
    });
    details->addWidget(mLocButton);
    mTitleField = makeDetailsField(mDetails, "titleField", "Title");
    mTitleField->setIsTitle(true);
    mDescField = makeDetailsField(mDetails, "descField", "Say something about this live video...");
    details->addWidget(mTitleField, 1);
    details->addWidget(mDescField, 2);
    mStreamNow = makeStudioButton(mDetails, "streamNowButton", thatGray);
    mStreamNow->setTitle("Channels");
    mStreamNow->setToolTip("Open your channels in the browser");
    details->addWidget(mStreamNow);
    send(mStreamNow, &MainControls::streamNowClicked);
    // The schedule row of the picked scheduled broadcast (the bar under the
    // preview has no room left for it on a small screen): its page, its delete
    // button (it asks first), and for YouTube its settings and control room.
    mViewScheduled = makeStudioButton(mDetails, "scheduledButton", thatGray);
    mViewScheduled->setTitle("View Post");
    mDeleteScheduled = makeStudioButton(mDetails, "cancelButton", thatGray);
    mDeleteScheduled->setTitle("Delete");
    mDeleteScheduled->setToolTip("Delete This Scheduled Vida");
    mScheduleSettings = makeStudioButton(mDetails, "settingsButton", thatGray);
    mScheduleSettings->setTitle("Settings");
    mScheduleSettings->setToolTip("Edit the scheduled live's details in the browser");
    mControlRoom = makeStudioButton(mDetails, "controlRoomButton", thatGray);
    mControlRoom->setTitle("Control Room");
    int at = details->indexOf(mTitleField);  // before the fields: the scene pop-up floats over the row's end
    // The title field is at index 1, after the place button, so the four buttons take 1 to 4 in
    // the order listed and the fields move to 5 and 6. Raising `at` each time keeps that order; a
    // fixed index would reverse it.
    for (HalvoVidaButton* button : {mViewScheduled, mDeleteScheduled, mScheduleSettings, mControlRoom})
        details->insertWidget(at++, button);
    send(mDeleteScheduled, &MainControls::deleteScheduledClicked);
    send(mViewScheduled, &MainControls::viewScheduledClicked);
    send(mScheduleSettings, &MainControls::scheduleSettingsClicked);
    send(mControlRoom, &MainControls::controlRoomClicked);
    // Hidden one by one as well as with the row: the row may open just for the schedule buttons,
    // and the fields must then stay away until setDetailsRow() asks for them.
    mTitleField->setVisible(false);
    mDescField->setVisible(false);
    mLocButton->setVisible(false);
    mDetails->setVisible(false);
}

void MainControls::setLocation(bool placed, const std::string& name) {
    mLocButton->setIcon(mappicker::pinIcon(placed, QColor(0x1f, 0x6f, 0xe0)));  // dim: the same pin, faint
    mLocButton->setToolTip(QString::fromStdString(name));
}

MainControls::~MainControls() = default;

// The main button sits in the bar under the preview, not over the picture: it
// has no corner to move to (inCorner) and no stage controls to fade with
// (fullOpacity), so the model's two placement flags are not read here.
void MainControls::render(const ButtonStateModel& model) {
    // A title that isn't shown becomes an empty string, so hiding it also counts as a change for
    // the log below.
    QString title = model.mainTitleShown ? QString::fromStdString(model.mainTitle) : QString();
    std::optional<CountdownFace> face;
    // The countdown's face is fetched before the title is compared. With the model's plain title
    // instead, each render during a countdown would log a change and briefly put the wrong title
    // on the button.
    if (model.scheduleVisible && scheduledFace) face = scheduledFace();
    if (face && face->changeTitle && model.mainTitleShown) title = QString::fromStdString(face->title);
    // mModel still holds the previous model here, so this comparison has to come before the
    // assignment below.
    if (title != mMain->title() || model.mainVisible != mModel.mainVisible)
        HalvoLog("main button: \"%s\"%s", title.toUtf8().constData(), model.mainVisible ? "" : " (hidden)");
    // From here on the new model counts: showDetailsRow() and showCountdown() read mModel, so
    // storing it later would make them work with the old one.
    mModel = model;
    mMain->setVisible(model.mainVisible);
    mMain->setEnabled(model.mainEnabled);
    mMain->setShowTitle(model.mainTitleShown);
    mMain->setTitle(title);
    // The destinations' icons (a platform's mark, a server's own icon) keep their colours.
    mMain->setImage(model.mainIcon && startButtonIcon ? startButtonIcon() : QImage(), HalvoVidaButton::kOwnColoursImage);
    mCancel->setVisible(model.cancelEndVisible);
    mPause->setVisible(model.pauseVisible);
    mPause->setTitle(QString::fromStdString(model.pauseTitle));
    mMoreInfo->setVisible(model.moreInfoVisible);
    mViewScheduled->setVisible(model.scheduleVisible);
    mDeleteScheduled->setVisible(model.scheduleDeleteVisible);
    mScheduleSettings->setVisible(model.scheduleYouTubeVisible);
    mControlRoom->setVisible(model.scheduleYouTubeVisible);
    showDetailsRow();
    mCounter->setVisible(model.counterVisible);
    // The HD button and the level meter have no flags of their own; they come and go with the
    // counter.
    mHD->setVisible(model.counterVisible);
    if (mMeter) mMeter->setVisible(model.counterVisible);
    mEyeBall->setVisible(model.eyeBallVisible);
    mEyeBall->setPixmap(eyeBallPixmap(model.eyeBallImage));
    mEyeBall->setToolTip(QString::fromStdString(model.eyeBallToolTip));
    // An account without a title stays hidden even when the model wants it visible.
    mAccount->setVisible(model.accountVisible && !model.accountTitle.empty());
    // The text is set only when it differs, which spares the view needless updates on frequent
    // renders.
    if (mAccount->textField()->text().toStdString() != model.accountTitle)
        mAccount->setText(QString::fromStdString(model.accountTitle));
    if (mStatus->text().toStdString() != model.label) HalvoLog("status line: \"%s\"", model.label.c_str());
    mStatus->setText(QString::fromStdString(model.label));
    mStack->setVisible(model.menusStackVisible);
    setBusy(model.busyRing);
    // Leaves early when nothing is scheduled; endCountdown() does nothing if no countdown was on.
    if (!model.scheduleVisible) return endCountdown();
    showCountdown(face);
    // Starting a running QTimer begins its interval anew, so renders less than 500 ms apart would
    // keep putting off the next tick.
    if (!mCountdownTimer.isActive()) mCountdownTimer.start();
}

void MainControls::showCountdown(const std::optional<CountdownFace>& face) {
    // No face, as when scheduledFace is unset, leaves the button as it last looked.
    if (!face) return;
    // Both conditions are needed: render() may have hidden the title, and a tick of the timer must
    // not bring it back.
    if (face->changeTitle && mModel.mainTitleShown) mMain->setTitle(QString::fromStdString(face->title));
    const QColor background = face->colour == GoVidaColor::Blue ? thatBlue : thatGray;
    mMain->setBackgroundNormalColor(background);
    mMain->setBackgroundHighlightColor(background);
    mMain->setToolTip(QString::fromStdString(face->toolTip));
    mViewScheduled->setToolTip(QString::fromStdString(face->toolTip));
    setPulsing(face->pulse);
}

void MainControls::endCountdown() {
    // The running timer is the sign that a countdown was on. Without one, the colours and tool tip
    // are left as they are.
    if (!mCountdownTimer.isActive()) return;
    mCountdownTimer.stop();
    setPulsing(false);
    // Only the colour, tool tip and pulse need undoing; render(), the caller, has already set the
    // title from the new model.
    mMain->setBackgroundNormalColor(thatBlue);
    mMain->setBackgroundHighlightColor(thatBlue);
    mMain->setToolTip(QString());
}

void MainControls::setPulsing(bool pulsing) {
    // The countdown timer comes through here twice a second with mostly the same answer, so only a
    // real change goes further.
    if (pulsing == (mPulse->state() == QAbstractAnimation::Running)) return;
    if (pulsing) {
        mPulseEffect->setEnabled(true);
        mPulse->start();
        return;
    }
    mPulse->stop();
    // stop() leaves the opacity wherever the loop was, for example at 0.4; it is set back to full
    // before the effect is switched off.
    mPulseEffect->setOpacity(1.0);
    mPulseEffect->setEnabled(false);
}

void MainControls::setCounterTitle(const std::string& prefix, const std::string& time) {
    const QString shown = QString::fromStdString(prefix).trimmed();
    // Logs a change of prefix, not each tick: with the prefix "Live", the title "Live 0:05"
    // already starts with "Live " when 0:06 arrives, so nothing is written.
    if (!mCounter->title().startsWith(shown + " ")) HalvoLog("counter: %s", shown.toUtf8().constData());
    mCounter->setTitle(QString::fromStdString(prefix).trimmed() + " " + QString::fromStdString(time));
}

void MainControls::setHDState(bool on, const std::string& toolTip) {
    // setChecked() does not emit clicked, so this can't call hdClicked back.
    mHD->setChecked(on);
    mHD->setToolTip(QString::fromStdString(toolTip));
}

void MainControls::setLevelMeter(QWidget* meter) {
    mMeter = meter;
    // A meter handed over after a render takes the counter's present visibility at once instead of
    // waiting for the next render. Null is allowed and means no meter.
    if (mMeter) mMeter->setVisible(mModel.counterVisible);
}

void MainControls::setDestinationMenu(const DestinationMenu& menu) {
    HVMenu& items = mDestination->themenu();
    items.removeAllItems();
    // Points at an item inside the menu while more are added after it, so it relies on addItem()'s
    // pointers staying valid through later calls.
    HVMenuItem* checked = nullptr;
    for (const MenuItem& entry : menu.items) {
        if (entry.separator) {
            items.addSeparator();
            continue;
        }
        HVMenuItem item;
        item.title = HVPopupButton::attributedTitle(entry.title);
        item.representedObject = entry.represented;
        item.action = "destPicked:";
        item.enabled = entry.enabled;
        item.toolTip = entry.toolTip;
        // The identifier is copied into the handler, because `entry` belongs to the caller's menu
        // and may be gone when the user picks the item.
        item.handler = [this, identifier = entry.represented](HVMenuItem&) {
            if (destinationPicked) destinationPicked(identifier);
        };
        HVMenuItem* added = items.addItem(std::move(item));
        // If two entries carry the checked identifier, the later one wins.
        if (entry.represented == menu.checked) checked = added;
    }
    // Null when no entry matched; the label set next then stands in for the selection's title.
    mDestination->selectItem(checked);
    // The unlisted choice (no item checked) still names itself on the button.
    if (!checked) mDestination->setLabelText(menu.buttonTitle, false, menu.buttonAvailable);
    HalvoLog("destination pop-up: \"%s\"%s", mDestination->label().text.c_str(),
             mDestination->label().colour == HVPopupButtonLabel::Colour::LightGrey ? " (greyed)" : "");
    mDestination->updateState();
    mDestination->setVisible(true);
    refreshStack();
}

// The row has two reasons to be open: fields wanted by setDetailsRow() and the schedule buttons of
// render(). Both methods end up here, so neither closes the row while the other still needs it,
// whichever ran last.
void MainControls::showDetailsRow() { mDetails->setVisible(mDetailsFields || mModel.scheduleVisible); }

void MainControls::setDetailsRow(const DetailsRow& row) {
    mRow = row;
    // A menu number below zero means the row doesn't have that menu; 0 is a valid one.
    mDestination->setVisible(row.destinationMenu >= 0);
    mPostWhere->setVisible(row.postWhereMenu >= 0);
    // This menu and the next two also need at least one item, so that no empty pop-up is shown.
    mPostAs->setVisible(row.postAsMenu >= 0 && mPostAs->themenu().numberOfItems() > 0);
    mPrivacy->setVisible(row.privacyMenu >= 0 && mPrivacy->themenu().numberOfItems() > 0);
    mSchedule->setVisible(row.schedulingMenu >= 0 && mSchedule->themenu().numberOfItems() > 0);
    // Until the fields are decided, none of the four counts, whatever its own flag says. Once they
    // are, a single one is enough: with just streamNowButton set, the row opens for the Channels
    // button alone.
    const bool fields =
        row.fieldsDecided && (row.titleField || row.descField || row.locationButton || row.streamNowButton);
    mLocButton->setVisible(row.fieldsDecided && row.locationButton);
    mTitleField->setVisible(row.fieldsDecided && row.titleField);
    mDescField->setVisible(row.fieldsDecided && row.descField);
    mStreamNow->setVisible(row.fieldsDecided && row.streamNowButton);
    mDetailsFields = fields;
    showDetailsRow();
    refreshStack();
}

void MainControls::refreshStack() {
    // New labels and visibility change the pop-ups' sizes. The layout has to hear of that first,
    // so that adjustSize() fits the bubble to the new sizes and not to the old ones.
    for (HVPopupButtonWidget* popUp : {mDestination, mPostWhere, mPostAs, mPrivacy, mSchedule}) popUp->updateGeometry();
    mStack->adjustSize();
}

void MainControls::setBusy(bool busy) {
    if (!busy) {
        mRingTimer.stop();
        mRing->setVisible(false);
        return;
    }
    // render() calls this each time, so a ring already showing goes on turning instead of jumping
    // back to empty.
    if (mRing->isVisible()) return;
    // A button 140 wide and 32 high gets a ring of side 24 at (58, 4). One 20 high would get 12,
    // so the minimum of 16 applies.
    const int side = std::max(16, mMain->height() - 8);
    mRing->setGeometry((mMain->width() - side) / 2, (mMain->height() - side) / 2, side, side);
    mRing->setProgress(0, false);
    mRing->setVisible(true);
    mRing->raise();
    // The first step is taken at once; the timer's own first tick comes only after a second.
    stepBusyRing();
    mRingTimer.start();
}

// Alternately to full and to empty, once a second.
void MainControls::stepBusyRing() {
    // A child of a hidden widget doesn't count as visible either, so the timer also stops when the
    // main button has been hidden.
    if (!mRing->isVisible()) return mRingTimer.stop();
    mRingFull = !mRingFull;
    mRing->setProgress(mRingFull ? 1.0 : 0.0, true);
}

}  // namespace hv
