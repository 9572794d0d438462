#pragma once
// The controls under the program preview, drawn from the controller's models:
// the destination menus' stack (destination pop-up, post-target, privacy and
// schedule pop-ups), the counter with the HD button and the post-visibility
// icon, the main button with its busy ring and its companions (Cancel while
// the end is confirmed, Pause / Resume while recording only, More Info), the
// account bubble and the status label; above them the broadcast details row
// (the place button, title and description, the stream-now button) for the
// destinations that use it, ending in the schedule row while a scheduled
// broadcast is picked (View Post, Delete, and for YouTube Settings and Control
// Room); the main button then counts down to the broadcast's start. Clicks go out
// through the std::function members, which the studio connects to the
// controller. Main thread only.
#include <QColor>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/controller/BroadcastDetails.h"
#include "app/controller/ButtonState.h"
#include "app/controller/LiveServices.h"

class QBoxLayout;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QLabel;
class QPushButton;
class QToolButton;

namespace hv {

class GrayThingView;
class HalvoVidaButton;
class HVPopupButtonWidget;
class PCProgressView;
class WhiteTextField;

// One of the studio's own buttons as the main window shows it: momentary,
// titled, with rounded corners on a plain background; hidden until shown.
HalvoVidaButton* makeStudioButton(QWidget* parent, const char* name, const QColor& background, double radius = 6);

class MainControls : public QWidget {
public:
    explicit MainControls(QWidget* parent = nullptr);
    ~MainControls() override;

    // The row the window puts its own buttons into (between the counter and
    // the main button).
    QBoxLayout* middle() const { return mMiddle; }
    // The broadcast details row; the window places it above the bar.
    QWidget* detailsRow() const { return mDetails; }

    void render(const ButtonStateModel& model);
    // The audio button's picture: the sliders, with the mixer's warning mark when asked.
    void setAudioWarning(bool warning);
    bool audioWarning() const { return mAudioWarning; }
    void setCounterTitle(const std::string& prefix, const std::string& time);
    void setHDState(bool on, const std::string& toolTip);
    void setDestinationMenu(const DestinationMenu& menu);
    void setDetailsRow(const DetailsRow& row);
    // The level meter shows and hides with the counter.
    void setLevelMeter(QWidget* meter);

    HalvoVidaButton* mainButton() const { return mMain; }
    HVPopupButtonWidget* destinationPopUp() const { return mDestination; }
    // The stream-key destination's post-target pop-up (its menu is the destination's).
    HVPopupButtonWidget* postWherePopUp() const { return mPostWhere; }
    HVPopupButtonWidget* postAsPopUp() const { return mPostAs; }
    HVPopupButtonWidget* privacyPopUp() const { return mPrivacy; }
    HVPopupButtonWidget* schedulePopUp() const { return mSchedule; }
    WhiteTextField* titleField() const { return mTitleField; }
    WhiteTextField* descField() const { return mDescField; }
    // The place tagged on the post: a blue pin with the place's name as tool
    // tip, a dim one without.
    QPushButton* locButton() const { return mLocButton; }
    // Opens the destination's own page for going live (Restream's channels).
    HalvoVidaButton* streamNowButton() const { return mStreamNow; }
    void setLocation(bool placed, const std::string& name);
    const ButtonStateModel& model() const { return mModel; }

    // What the user does.
    std::function<void()> mainClicked, cancelClicked, pauseClicked, moreInfoClicked, hdClicked, accountClicked,
        eyeBallClicked, locClicked, streamNowClicked, deleteScheduledClicked, audioClicked;
    // The schedule row's View Post, Settings and Control Room.
    std::function<void()> viewScheduledClicked, scheduleSettingsClicked, controlRoomClicked;
    std::function<void(const std::string& identifier)> destinationPicked;
    // The current destination's start-button icon (null image: none).
    std::function<QImage()> startButtonIcon;
    // The countdown face of the picked scheduled broadcast (nothing: none),
    // asked twice a second while the schedule row shows.
    std::function<std::optional<CountdownFace>()> scheduledFace;

private:
    void setBusy(bool busy);
    void stepBusyRing();
    void refreshStack();
    // The details row shows while it has fields or the schedule row.
    void showDetailsRow();
    // The countdown on the main button: its title (unless busy), colour, pulse and tool tip.
    void showCountdown(const std::optional<CountdownFace>& face);
    void endCountdown();
    void setPulsing(bool pulsing);

    ButtonStateModel mModel;
    DetailsRow mRow;
    QWidget* mStack = nullptr;
    HVPopupButtonWidget *mDestination = nullptr, *mPostWhere = nullptr, *mPostAs = nullptr, *mPrivacy = nullptr, *mSchedule = nullptr;
    HalvoVidaButton* mCounter = nullptr;
    QPushButton* mHD = nullptr;
    QLabel* mEyeBall = nullptr;
    QBoxLayout* mMiddle = nullptr;
    HalvoVidaButton *mMain = nullptr, *mCancel = nullptr, *mPause = nullptr, *mMoreInfo = nullptr,
                    *mDeleteScheduled = nullptr, *mViewScheduled = nullptr, *mScheduleSettings = nullptr,
                    *mControlRoom = nullptr;
    PCProgressView* mRing = nullptr;
    QTimer mRingTimer;
    QTimer mCountdownTimer;
    QGraphicsOpacityEffect* mPulseEffect = nullptr;
    QPropertyAnimation* mPulse = nullptr;
    bool mRingFull = false;
    GrayThingView* mAccount = nullptr;
    QLabel* mStatus = nullptr;
    QToolButton* mAudioSliders = nullptr;  // opens the mixer; marked while the mixer warns
    bool mAudioWarning = false;
    QWidget* mMeter = nullptr;
    QWidget* mDetails = nullptr;
    bool mDetailsFields = false;  // the details row has fields to show
    WhiteTextField *mTitleField = nullptr, *mDescField = nullptr;
    QPushButton* mLocButton = nullptr;
    HalvoVidaButton* mStreamNow = nullptr;
};

}  // namespace hv
