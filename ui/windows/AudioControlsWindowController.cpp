/*
 * Builds the mixer window and keeps it in step with a MixerController, which holds the volumes,
 * mutes and device menus. User actions go to the controller, and the widgets are then set from
 * what it reports back. buildWindow() has to run before windowDidLoad(), which fills the widgets
 * made there. Changes that bear on the warnings call updateAudioWarnings(), which queues a fresh
 * computation on the main queue. Metering runs apart from this: toggleTimer() starts or stops a
 * repeating timer to match mMeterLevels.
 */
#include "neighbours/AppStage.h"

#include "ui/windows/AudioControlsWindowController.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include "engine/SettingsKeys.h"
#include "engine/audio/HVAppAudioController.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"
#include "platform/foundation/Dispatch.h"
#include "scenes/overlays/OverlayController.h"
#include "scenes/sounds/HVSoundController.h"
#include "scenes/sounds/HVSoundEffectPlayer.h"
#include "ui/controls/HVPopupButtonWidget.h"
#include "ui/controls/HVSlider.h"
#include "ui/windows/WindowColours.h"

namespace hv {

namespace {

// The buses that have a strip. Loops over mSliders go through this list because makeStrip() is
// never called for bus 2, so that entry has no slider. Buses 2 and 7 are still metered: 2 can
// stand in for bus 0, and 7 is folded into the display of bus 6.
constexpr int kBuses[] = {0, 1, 3, 4, 5, 6};

bool hasSlider(int bus) {
    for (int b : kBuses)
        if (b == bus) return true;
    return false;
}

int warningIndex(AudioWarningKind kind) { return static_cast<int>(kind); }

// The mixer window: closing it ends the metering and stores that it is closed.
class MixerWindow : public QWidget {
public:
    std::function<void()> closed;

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        // Qt hides the window after closeEvent() returns, so windowIsOpen() would still be true
        // inside this callback.
        if (closed) closed();
    }
};

}  // namespace

AudioControlsWindowController::AudioControlsWindowController(MixerController& controller, Wiring wiring,
                                                             UserDefaults& defaults)
    : HVKeyHandlingWindowController(defaults),
      mController(controller),
      mWiring(std::move(wiring)),
      mDefaults(defaults) {
    setWindowFrameAutosaveName("AudioControlsWindowController");
    buildWindow();
    // Runs after buildWindow() because it uses the sliders, buttons and popups without null
    // checks. Called from a constructor, it resolves to this class's version even if a subclass
    // overrides it.
    windowDidLoad();
}

AudioControlsWindowController::~AudioControlsWindowController() {
    // The timer is made when metering first starts, so it may still be null here.
    if (mTimer) mTimer->stop();
}

// ---- Building ----

QWidget* AudioControlsWindowController::makeStrip(int bus, const char* title, QWidget* parent) {
    // The widgets made here belong to the strip by Qt parenting; mSliders and mMuteButtons keep
    // plain pointers to them. Hiding the container a strip was built in therefore hides its label,
    // slider and mute button together.
    auto* strip = new QWidget(parent);
    auto* column = new QVBoxLayout(strip);
    column->setContentsMargins(0, 2, 0, 2);
    auto* label = new QLabel(title, strip);
    setTextAlpha(label, 0.8);
    column->addWidget(label);
    auto* row = new QHBoxLayout;
    auto* slider = new HVSlider(strip);
    slider->setObjectName(QString("slider_%1").arg(bus));
    slider->cell().setMic(bus == 0);
    slider->setAction([this](HVSlider* s) { sliderSlid(s); });
    auto* mute = new QToolButton(strip);
    mute->setObjectName(QString("muteButton_%1").arg(bus));
    mute->setFixedSize(22, 20);
    QObject::connect(mute, &QToolButton::clicked, [this, bus] { muteButtonClicked(bus); });
    row->addWidget(slider, 1);
    row->addWidget(mute);
    column->addLayout(row);
    mSliders[bus] = slider;
    mMuteButtons[bus] = mute;
    // Writes through mMuteButtons[bus], so it has to follow the assignment above.
    setMuteImage(bus, false);
    return strip;
}

void AudioControlsWindowController::buildWindow() {
    auto window = std::make_unique<MixerWindow>();
    window->closed = [this] {
        mDefaults.setBool(kShowLevelsKey, false);
        // Cleared before toggleTimer(), which then takes its stopping branch and also drops the
        // meters to -120.
        mMeterLevels = false;
        toggleTimer();
    };
    window->setWindowTitle("Audio Mixer");
    window->setObjectName("AudioControlsWindow");
    setWindowBackground(window.get(), QColor(0x2b, 0x2b, 0x2b));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(12, 10, 12, 10);

    // Warnings along the top.
    auto* warnings = new QHBoxLayout;
    // Doubling has no entry because it shares the Skype button; warningButton() makes the same
    // mapping.
    const std::pair<AudioWarningKind, const char*> kinds[] = {
        {AudioWarningKind::Ducking, "duckingWarning"}, {AudioWarningKind::AppAudio, "appAudioWarning"},
        {AudioWarningKind::Effects, "fxWarning"},      {AudioWarningKind::Playthrough, "playthroughWarning"},
        {AudioWarningKind::Movie, "movieWarning"},     {AudioWarningKind::Skype, "skypeWarning"},
    };
    for (const auto& [kind, name] : kinds) {
        auto* button = new QToolButton(window.get());
        button->setObjectName(name);
        button->setText("⚠");
        button->setToolTip(kFeedbackToolTip);
        button->hide();
        // A lambda can't capture a structured binding before C++20, so the kind is copied into a
        // plain variable.
        const AudioWarningKind k = kind;
        QObject::connect(button, &QToolButton::clicked, [this, k] {
            // Evaluated at click time, against the latest warnings. Doubling alone opens the
            // Doubling sheet; when feedback is present too, feedback wins and the Skype sheet
            // opens.
            warningClicked(k == AudioWarningKind::Skype && mWarnings.skypeDoubling && !mWarnings.skypeFeedback
                               ? AudioWarningKind::Doubling
                               : k);
        });
        warnings->addWidget(button);
        mWarningButtons[warningIndex(kind)] = button;
    }
    warnings->addStretch(1);
    layout->addLayout(warnings);

    // The main microphone.
    mMicPopUp = new HVPopupButtonWidget(window.get());
    mMicPopUp->setObjectName("micPopUp");
    mMicPopUp->awakeFromNib();
    mMicPopUp->setAction([](HVPopupButtonWidget* popup) { popup->popUpMenu(); });
    layout->addWidget(mMicPopUp);
    layout->addWidget(makeStrip(0, "Microphone", window.get()));

    // The second microphone and its monitor.
    auto* secondButtons = new QHBoxLayout;
    mAdd2ndMic = new QPushButton("Add Second Microphone", window.get());
    mAdd2ndMic->setObjectName("add2ndMic");
    mRemove2ndMic = new QPushButton("Remove Second Microphone", window.get());
    mRemove2ndMic->setObjectName("remove2ndMic");
    QObject::connect(mAdd2ndMic, &QPushButton::clicked, [this] { add2ndMicClicked(); });
    QObject::connect(mRemove2ndMic, &QPushButton::clicked, [this] { remove2ndMicClicked(); });
    secondButtons->addWidget(mAdd2ndMic);
    secondButtons->addWidget(mRemove2ndMic);
    layout->addLayout(secondButtons);
    // Holds the second microphone's popup, strip and monitor row. Its hidden state is also the
    // answer hasMic2() gives, so showing or hiding it changes the warnings as well as the layout.
    mSecondMicControls = new QWidget(window.get());
    mSecondMicControls->setObjectName("secondayMicAudioControls");
    auto* second = new QVBoxLayout(mSecondMicControls);
    second->setContentsMargins(0, 0, 0, 0);
    mMicPopUp2 = new HVPopupButtonWidget(mSecondMicControls);
    mMicPopUp2->setObjectName("micPopUp2");
    mMicPopUp2->awakeFromNib();
    mMicPopUp2->setAction([](HVPopupButtonWidget* popup) { popup->popUpMenu(); });
    second->addWidget(mMicPopUp2);
    second->addWidget(makeStrip(5, "Second Microphone", mSecondMicControls));
    mPlaythroughRow = new QWidget(mSecondMicControls);
    auto* monitor = new QHBoxLayout(mPlaythroughRow);
    monitor->setContentsMargins(0, 0, 0, 0);
    mPlaythroughButtonMic2 = new QToolButton(mPlaythroughRow);
    mPlaythroughButtonMic2->setObjectName("playthroughButtonMic2");
    mPlaythroughButtonMic2->setCheckable(true);
    mPlaythroughButtonMic2->setText("Monitor");
    QObject::connect(mPlaythroughButtonMic2, &QToolButton::clicked, [this] { playthroughButtonClicked(); });
    mSpeakerPopUp1 = new HVPopupButtonWidget(mPlaythroughRow);
    mSpeakerPopUp1->setObjectName("speakerPopUp1");
    mSpeakerPopUp1->awakeFromNib();
    mSpeakerPopUp1->setSmaller(true);
    mSpeakerPopUp1->setAction([](HVPopupButtonWidget* popup) { popup->popUpMenu(); });
    monitor->addWidget(mPlaythroughButtonMic2);
    monitor->addWidget(mSpeakerPopUp1, 1);
    second->addWidget(mPlaythroughRow);
    layout->addWidget(mSecondMicControls);

    layout->addWidget(makeStrip(1, "Movie", window.get()));
    mSkypeControls = new QWidget(window.get());
    mSkypeControls->setObjectName("skypeControls");
    auto* skype = new QVBoxLayout(mSkypeControls);
    skype->setContentsMargins(0, 0, 0, 0);
    skype->addWidget(makeStrip(3, "Call Guests", mSkypeControls));
    layout->addWidget(mSkypeControls);
    mAppAudioControls = new QWidget(window.get());
    mAppAudioControls->setObjectName("appAudioControls");
    auto* app = new QVBoxLayout(mAppAudioControls);
    app->setContentsMargins(0, 0, 0, 0);
    app->addWidget(makeStrip(4, "System Audio", mAppAudioControls));
    // Sits below the strip for bus 4. showAppAudioControls() shows either this button or the
    // strip's slider, not both.
    mAppAudioInstallButton = new QPushButton("Click to Install...", mAppAudioControls);
    mAppAudioInstallButton->setObjectName("appAudioInstallButton");
    QObject::connect(mAppAudioInstallButton, &QPushButton::clicked, [this] { installButtonClicked(); });
    app->addWidget(mAppAudioInstallButton);
    layout->addWidget(mAppAudioControls);
    layout->addWidget(makeStrip(6, "Sound Effects", window.get()));

    mEchoCancelCheckbox = new QCheckBox("Use Echo Cancellation", window.get());
    mEchoCancelCheckbox->setObjectName("echoCancelCheckbox");
    QObject::connect(mEchoCancelCheckbox, &QCheckBox::clicked, [this] { echoClicked(); });
    layout->addWidget(mEchoCancelCheckbox);
    layout->addStretch(1);
    window->resize(300, 420);
    // Ownership moves to the base class here; the raw child pointers stored above stay valid
    // because the widget itself doesn't move.
    setWindow(std::move(window));
}

void AudioControlsWindowController::windowDidLoad() {
    HVKeyHandlingWindowController::windowDidLoad();
    mEchoCancelInputAvailable = mEchoCancelOutputAvailable = true;
    for (int bus : kBuses) mSliders[bus]->setDoubleValue(mController.volumeForBus(bus));
    // Both sections start hidden, and setupMenus() below shows them again if the controller's
    // state calls for it.
    mSkypeControls->hide();
    mAppAudioControls->hide();
    mDisableSkype = false;
    for (int bus : kBuses) mSliders[bus]->cell().setMic(bus == 0);
    // The updateMuteSettings step.
    mute(mController.muteMic(), 0);
    mute(mController.muteMovie(), 1);
    mute(mController.muteEffects(), 6);
    mute(mController.muteSkype(), 3);
    mute(mController.muteSystemAudio(), 4);
    mute(mController.muteMic2(), 5);
    // Besides filling the popups, this decides whether the call guests and system audio sections
    // are shown.
    setupMenus();
    // A mixer made after the microphones were chosen starts as they are.
    showSecondMicStrip(mController.secondMicInUse());
    updateAudioWarnings();
}

// ---- Parts ----

HVSlider* AudioControlsWindowController::slider(int bus) const {
    // Gives null outside 0 to 6 and for bus 2, which lies in the range but has no strip.
    // setSliderLevel() relies on this to ignore such buses.
    return bus >= 0 && bus < 7 && hasSlider(bus) ? mSliders[bus] : nullptr;
}

QToolButton* AudioControlsWindowController::muteButton(int bus) const {
    return bus >= 0 && bus < 7 && hasSlider(bus) ? mMuteButtons[bus] : nullptr;
}

std::string AudioControlsWindowController::muteImage(int bus) const {
    // An index outside 0 to 6 gives an empty string rather than an error.
    return bus >= 0 && bus < 7 ? mMuteImages[bus] : std::string();
}

QToolButton* AudioControlsWindowController::warningButton(AudioWarningKind kind) const {
    // Doubling is looked up as Skype, since no button was stored under its own index.
    const int i = warningIndex(kind == AudioWarningKind::Doubling ? AudioWarningKind::Skype : kind);
    return mWarningButtons[i];
}

bool AudioControlsWindowController::timerRunning() const { return mTimer && mTimer->isActive(); }

bool AudioControlsWindowController::windowIsOpen() const { return window() && window()->isVisible(); }

// Changes the picture only: the stored name, the glyph and the "imageName" property move together,
// while the controller's mute and the slider's enabled state stay as they are. The bus isn't
// checked, so callers must pass one that has a strip.
void AudioControlsWindowController::setMuteImage(int bus, bool muted) {
    mMuteImages[bus] = muted ? kMutedImage : kUnmutedImage;
    mMuteButtons[bus]->setText(muted ? "×" : "♪");
    mMuteButtons[bus]->setProperty("imageName", QString::fromStdString(mMuteImages[bus]));
}

// ---- The main window controller's calls ----

void AudioControlsWindowController::isStreaming(bool) {
    // Nothing to change: the window stays shown while the studio is in the background.
}

void AudioControlsWindowController::setToDefaultPosition() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!window() || !screen) return;
    // The available area leaves out panels and docks: with a 24 px panel along the top, the window
    // lands at y = 24 + 25 = 49.
    const QRect visible = screen->availableGeometry();
    // Our y runs downwards: 25 points below the visible area's top.
    window()->move(visible.x() + 300, visible.y() + 25);
}

void AudioControlsWindowController::startMetering() {
    // Calling this again while metering changes nothing, as toggleTimer() leaves an active timer
    // alone.
    mMeterLevels = true;
    toggleTimer();
}

void AudioControlsWindowController::stopMetering() {
    mMeterLevels = false;
    toggleTimer();
}

void AudioControlsWindowController::setSliderLevel(float level, int bus) {
    if (HVSlider* s = slider(bus)) s->setDoubleValue(level);
}

// Shows a mute without setting it in the controller. A muted strip has its slider disabled, so its
// volume can't be dragged until it is unmuted.
void AudioControlsWindowController::mute(bool muted, int bus) {
    if (!hasSlider(bus)) return;
    // A hidden slider means the system audio strip isn't usable. It is then drawn as unmuted and
    // enabled whatever the caller passed.
    if (bus == 4 && mSliders[4]->isHidden()) {
        setMuteImage(4, false);
        mSliders[4]->setEnabled(true);
        return;
    }
    setMuteImage(bus, muted);
    mSliders[bus]->setEnabled(!muted);
}

void AudioControlsWindowController::setEchoCancelChecked(bool checked) {
    const EchoCancelUI& ui = mController.echoCancelUI();
    // setChecked() doesn't emit clicked(), so echoClicked() isn't run from here and the stored
    // setting isn't written again. The tick comes from the caller; the enabled state, title and
    // alpha come from the controller.
    mEchoCancelCheckbox->setChecked(checked);
    mEchoCancelCheckbox->setEnabled(ui.checkboxEnabled);
    mEchoCancelCheckbox->setText(QString::fromStdString(ui.title));
    auto* effect = mEchoCancelCheckbox;
    setTextAlpha(effect, ui.alpha);
}

bool AudioControlsWindowController::skypeUsingSystemAudio() { return mController.skypeUsingSystemAudio(); }

// ---- Menus ----

void AudioControlsWindowController::fillPopup(HVPopupButtonWidget* popup, const AudioMenu& menu, AudioMenuKind kind) {
    HVMenu& model = popup->themenu();
    model.removeAllItems();
    // Points at an item inside the model and is used after the loop, so it has to stay valid while
    // further items are added. If several entries are ticked, the last one is selected.
    const HVMenuItem* selected = nullptr;
    for (const MenuItem& entry : menu) {
        if (entry.separator) {
            model.addSeparator();
            continue;
        }
        HVMenuItem item;
        item.title = entry.title;
        item.enabled = entry.enabled;
        item.checked = entry.ticked();
        // The mute entry sits among the devices, but its tick means "muted", not "chosen". It is
        // therefore kept out of the selection below and acts like the mute button of bus 0.
        const bool muteItem = entry.action == kMuteMicAction;
        if (muteItem) {
            item.keyEquivalent = HVPopupButton::kKeepsCheckKey;
            item.handler = [this](HVMenuItem&) { muteButtonClicked(0); };
        } else {
            // The pick rebuilds this very menu: it runs after the click.
            std::weak_ptr<int> alive = mLifetime;
            // The entry is captured by value, as the menu it came from may have been replaced by
            // the time the queued block runs. If this object is gone by then, mLifetime has
            // expired and the pick is dropped.
            item.handler = [this, alive, entry, kind](HVMenuItem&) {
                DispatchQueue::main().async([this, alive, entry, kind] {
                    if (!alive.expired()) menuPicked(entry, kind);
                });
            };
        }
        const HVMenuItem* added = model.addItem(std::move(item));
        if (entry.ticked() && !muteItem) selected = added;
    }
    popup->selectItem(selected);
    // A speaker menu with items but no ticked one reads "None". The microphone popups get no such
    // label here, and neither does an empty speaker menu.
    if (!selected && kind == AudioMenuKind::Speakers && model.numberOfItems() > 0)
        popup->setLabelText("None", false, true);
    popup->updateState();
}

// Microphone picks pass the kind along, so one controller call serves both popups. A speaker entry
// with nothing in its represented value is ignored.
void AudioControlsWindowController::menuPicked(const MenuItem& entry, AudioMenuKind kind) {
    if (kind != AudioMenuKind::Speakers)
        mController.micPicked(entry, kind);
    else if (!entry.represented.empty())
        mController.mic2AudioOutputPicked(entry.represented);
}

void AudioControlsWindowController::outputMenu1Changed() {
    fillPopup(mSpeakerPopUp1, mController.speakersMenu(), AudioMenuKind::Speakers);
    // With no outputs the popup is left empty and the monitor row keeps its present visibility and
    // tick.
    if (mController.speakersMenu().empty()) return;
    setupPlaythoughButton();
    showPlaythrough(true);
}

void AudioControlsWindowController::setupMenus() {
    fillPopup(mMicPopUp, mController.micMenu(), AudioMenuKind::Mic);
    fillPopup(mMicPopUp2, mController.micMenu2(), AudioMenuKind::Mic2);
    // One entry isn't enough to offer a second microphone: a count of 1 leaves the button disabled
    // with alpha 0.4, a count of 2 enables it with alpha 1.0.
    const bool several = mMicPopUp2->themenu().numberOfItems() > 1;
    mAdd2ndMic->setEnabled(several);
    mAdd2ndMic->setProperty("alpha", several ? 1.0 : 0.4);
    outputMenu1Changed();
    updateSkypeControls();
    updateAppAudioControls();
}

// Fills a popup from a QMenu where fillPopup() uses the controller's menu. Titles, ticks and
// enabled states are copied once, so later changes to the QMenu show up only at the next call. A
// null menu leaves the popup empty.
void AudioControlsWindowController::adoptMenu(HVPopupButtonWidget* popup, QMenu* menu, QAction* selected) {
    HVMenu& model = popup->themenu();
    model.removeAllItems();
    const HVMenuItem* chosen = nullptr;
    if (menu) {
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) {
                model.addSeparator();
                continue;
            }
            HVMenuItem item;
            item.title = action->text().toStdString();
            item.enabled = action->isEnabled();
            item.checked = action->isChecked();
            // The QPointer turns null when the action is deleted, so picking an item that outlived
            // its action does nothing. Otherwise the pick triggers the original action, whose own
            // connections do the work.
            QPointer<QAction> target(action);
            item.handler = [target](HVMenuItem&) {
                if (target) target->trigger();
            };
            const HVMenuItem* added = model.addItem(std::move(item));
            // Matched by pointer, not by tick: an action that is checked but isn't `selected`
            // shows its tick without becoming the popup's selection.
            if (action == selected) chosen = added;
        }
    }
    popup->selectItem(chosen);
    popup->updateState();
}

void AudioControlsWindowController::setMicMenu(QMenu* menu, QAction* selected) {
    adoptMenu(mMicPopUp, menu, selected);
    updateSkypeControls();
    updateAppAudioControls();
}

void AudioControlsWindowController::setMicMenu2(QMenu* menu, QAction* selected) {
    adoptMenu(mMicPopUp2, menu, selected);
    const bool several = mMicPopUp2->themenu().numberOfItems() > 1;
    mAdd2ndMic->setEnabled(several);
    mAdd2ndMic->setProperty("alpha", several ? 1.0 : 0.4);
}

void AudioControlsWindowController::setOutputMenu1(QMenu* menu, QAction* selected) {
    adoptMenu(mSpeakerPopUp1, menu, selected);
    if (!selected && mSpeakerPopUp1->themenu().numberOfItems() > 0) mSpeakerPopUp1->setLabelText("None", false, true);
    setupPlaythoughButton();
    showPlaythrough(true);
}

std::optional<std::string> AudioControlsWindowController::selectedMicName() {
    // Gives the title the user sees, not a device ID, and nullopt when no item is selected.
    if (const HVMenuItem* item = mMicPopUp->selectedItem()) return item->title;
    return std::nullopt;
}

std::optional<std::string> AudioControlsWindowController::selectedMic2Name() {
    if (const HVMenuItem* item = mMicPopUp2->selectedItem()) return item->title;
    return std::nullopt;
}

// isHidden() reflects what setVisible() last asked for on the widget itself. The answers therefore
// hold while the window is closed, when isVisible() would be false for its children.
bool AudioControlsWindowController::hasMic2() { return !mSecondMicControls->isHidden(); }
bool AudioControlsWindowController::hasSkypeControls() { return !mSkypeControls->isHidden(); }
bool AudioControlsWindowController::hasAppAudioControls() {
    // The section may be showing just its install button, so the slider is checked as well.
    return !mAppAudioControls->isHidden() && !mSliders[4]->isHidden();
}

void AudioControlsWindowController::show2ndMicControls(bool show) {
    // The controller has just rebuilt its microphone menus.
    setupMenus();
    showSecondMicStrip(show);
}

void AudioControlsWindowController::showSecondMicStrip(bool show) {
    // The add and remove buttons are opposites: exactly one of them is set visible, depending on
    // whether the strip is shown.
    mSecondMicControls->setVisible(show);
    mRemove2ndMic->setVisible(show);
    mAdd2ndMic->setVisible(!show);
}

void AudioControlsWindowController::showPlaythrough(bool show) {
    // Remembered separately because warningState() reads it: the monitor's outputs count towards
    // the warnings only while the row is meant to be shown.
    mPlaythroughShown = show;
    mPlaythroughRow->setVisible(show);
    updateAudioWarnings();
}

void AudioControlsWindowController::setupPlaythoughButton() {
    mPlaythroughButtonMic2->setChecked(mController.playthroughEnabledForTrack(5));
}

void AudioControlsWindowController::showSkypeControls(bool show) { mSkypeControls->setVisible(show); }

void AudioControlsWindowController::updateSkypeControls() {
    showSkypeControls(mController.shouldShowSkypeControls());
    updateAudioWarnings();
}

bool AudioControlsWindowController::appAudioUpToDate() { return mController.appAudioUpToDate(); }

void AudioControlsWindowController::updateAppAudioControls() {
    // When the wiring supplies systemAudioRunning, its answer replaces the controller's.
    // warningState() makes the same choice, so the section and the warnings agree.
    const bool running = mWiring.systemAudioRunning
                             ? mWiring.systemAudioRunning()
                             : mController.mixerSystemAudioActive();
    // The first matching case wins. Running capture shows the section; installed, current and idle
    // hides it. If the component is absent or outdated, the always-on setting or source 1 shows
    // it, and otherwise the controller's confirmation decides. For example, not installed with
    // always-on set shows the section, with the install button in place of the slider unless it
    // counts as up to date.
    bool show;
    if (running)
        show = true;
    else if (mController.appAudioInstalled() && appAudioUpToDate())
        show = false;
    else if (mDefaults.boolForKey(kAlwaysOnAppAudioKey) || mController.currentSource() == 1)
        show = true;
    else
        show = mController.demonstrateHalvoVidaConfirmed();
    showAppAudioControls(show);
    mController.mixerUpdateAudioPrefs();
    updateAudioWarnings();
}

void AudioControlsWindowController::showAppAudioControls(bool show) {
    mAppAudioControls->setVisible(show);
    const bool upToDate = appAudioUpToDate();
    // More than layout: mute(), muteButtonClicked() and hasAppAudioControls() read this slider's
    // hidden state as "system audio not usable". The mute button isn't hidden here but disabled.
    mSliders[4]->setVisible(upToDate);
    mMuteButtons[4]->setEnabled(upToDate);
    mAppAudioInstallButton->setVisible(!upToDate);
    // Reached for any state, but visible only when not up to date: an installed component is then
    // offered as an update, a missing one as an install.
    mAppAudioInstallButton->setText(mController.appAudioInstalled() ? "Click to Update..." : "Click to Install...");
}

// ---- User actions ----

void AudioControlsWindowController::sliderSlid(HVSlider* s) {
    const float v = static_cast<float>(s->doubleValue());
    // The bus is found by comparing slider pointers; a slider that isn't in the list is ignored.
    for (int bus : kBuses) {
        if (mSliders[bus] != s) continue;
        // Effects play on two buses with separate gains, so a single setVolume() call isn't enough
        // for this slider.
        if (bus == 6) {
            applyEffectsVolume(v);
            return;
        }
        mController.setVolume(v, bus);
        // The value has already been stored by now. The warning is held back while a modal dialog
        // is open, so sliding can't stack another one on top.
        if (bus == 0 && !mController.hasAudioPermission() && !QApplication::activeModalWidget())
            mController.mixerWarnAboutCapturePermissions();
        return;
    }
}

void AudioControlsWindowController::applyEffectsVolume(float v) {
    // The controller keeps the raw slider value. What reaches the engine and the players below is
    // the result of effectsGains(), which also takes in the playing sound's own volume and the
    // effects mute.
    mController.setVolume(v, 6);
    std::shared_ptr<HVSoundEffectPlayer> player =
        mWiring.sounds ? mWiring.sounds->soundEffectPlayer() : std::shared_ptr<HVSoundEffectPlayer>();
    HVSoundRef playing = player ? player->currentSound() : nullptr;
    // With no player or no current sound the factor is 1.0, so the sound's volume plays no part.
    const float s = playing ? playing->volume() : 1.0f;
    const EffectsGains gains = effectsGains(v, s, mController.muteEffects());
    std::function<void(float, int)> setGain = mWiring.setEngineVolume;
    if (!setGain) setGain = [this](float gain, int bus) { mController.setAudioControllerVolume(gain, bus); };
    setGain(gains.bus6, 6);
    setGain(gains.bus7, 7);
    // A player that already exists is updated directly as well as its bus: the sounds' player
    // takes the bus 6 gain and the program player the bus 7 gain. Either may be missing, hence the
    // checks.
    if (player && player->player()) player->player()->setVolume(gains.bus6);
    if (mWiring.programEffectPlayer)
        if (auto program = mWiring.programEffectPlayer(); program && program->player())
            program->player()->setVolume(gains.bus7);
}

void AudioControlsWindowController::muteButtonClicked(int tag) {
    switch (tag) {
    case 0:
        // Flipped and then read back, so the strip shows what the controller holds rather than
        // what was asked for.
        mController.setMuteMic(!mController.muteMic());
        mute(mController.muteMic(), 0);
        break;
    case 1:
        mController.setMuteMovie(!mController.muteMovie());
        mute(mController.muteMovie(), 1);
        // Hands the movie volume to the controller again once the mute has changed.
        mController.setMovieVolumeFromSliderLevel(mController.movieVolume());
        break;
    case 3:
        mController.setMuteSkype(!mController.muteSkype());
        break;
    case 4:
        // Without a usable system audio slider the click leaves the setting alone, but the refresh
        // below still runs.
        if (!mSliders[4]->isHidden()) mController.setMuteSystemAudio(!mController.muteSystemAudio());
        break;
    case 5:
        mController.setMuteMic2(!mController.muteMic2());
        break;
    case 6:
        mController.setMuteEffects(!mController.muteEffects());
        break;
    default:
        // Leaves before the refresh, so an unknown tag changes neither settings nor widgets.
        return;
    }
    // The controller's observers show the other mutes through the services;
    // the window shows them here as well, so it never lags behind.
    mute(mController.muteSkype(), 3);
    mute(mController.muteSystemAudio(), 4);
    mute(mController.muteMic2(), 5);
    mute(mController.muteEffects(), 6);
    mController.mixerHideMuteNote();
    // The mutes are inputs to warningState(), so flipping one can raise or clear a warning.
    updateAudioWarnings();
}

void AudioControlsWindowController::echoClicked() {
    mDefaults.setBool(kEchoCancelationKey, mEchoCancelCheckbox->isChecked());
    mController.updateEchoCancelUI();
}

void AudioControlsWindowController::add2ndMicClicked() { mController.pickMic(true, true); }

void AudioControlsWindowController::remove2ndMicClicked() {
    mController.setSelectedAudioDevice(std::nullopt, nullptr, true);
}

void AudioControlsWindowController::playthroughButtonClicked() {
    mController.toggleMic2Playthrough();
    // A checkable button has already flipped itself when clicked() arrives. Reading the
    // controller's state back corrects the tick if the toggle didn't take effect.
    setupPlaythoughButton();
}

void AudioControlsWindowController::installButtonClicked() { mController.installAppAudio(); }

void AudioControlsWindowController::warningClicked(AudioWarningKind kind) {
    const bool builtIn = mController.usingBuiltinSpeakers();
    const AudioWarningSheet sheet =
        audioWarningSheet(kind, builtIn, echoCancelAvailable(), selectedMic2Name().value_or(std::string()));
    // 0 stands for the sheet's own action button and 1 for plain OK; showSheet has to answer in
    // the same terms. Starting at 1 means that nothing is changed by default.
    int answer = 1;
    if (mWiring.showSheet) {
        answer = mWiring.showSheet(sheet);
    } else {
        QMessageBox box(window());
        box.setWindowModality(Qt::WindowModal);
        box.setText(QString::fromStdString(sheet.message));
        box.setInformativeText(QString::fromStdString(sheet.text));
        // Stays null when the sheet offers no action, and the answer is then 1. Dismissing the box
        // with Escape also counts as OK, since that is its reject button.
        QPushButton* first = nullptr;
        if (!sheet.defaultButton.empty()) {
            first = box.addButton(QString::fromStdString(sheet.defaultButton), QMessageBox::AcceptRole);
            box.setDefaultButton(first);
        }
        box.addButton("OK", QMessageBox::RejectRole);
        box.exec();
        answer = first && box.clickedButton() == first ? 0 : 1;
    }
    // The second test covers a showSheet that returns 0 for a sheet without an action button.
    if (answer != 0 || sheet.defaultButton.empty()) return;
    if (kind == AudioWarningKind::Doubling) {
        // Both settings are cleared before the controller is told. Leaving the always-on one set
        // would let updateAppAudioControls() keep showing the section on that ground.
        mDefaults.setBool(kAppAudioKey, false);
        mDefaults.setBool(kAlwaysOnAppAudioKey, false);
        mController.appAudioSettingChanged();
        return;
    }
    // For the other kinds the action turns on echo cancellation. setChecked() alone doesn't emit
    // clicked(), so echoClicked() is called by hand to store the setting and update the
    // controller.
    mEchoCancelCheckbox->setChecked(true);
    echoClicked();
}

// ---- Metering ----

void AudioControlsWindowController::toggleTimer() {
    // Brings the timer in line with mMeterLevels, so callers set that flag first. An active timer
    // isn't restarted, which would put off its next tick.
    if (mMeterLevels) {
        if (mTimer && mTimer->isActive()) return;
        if (!mTimer) {
            mTimer = std::make_unique<QTimer>();
            // The constant is in seconds and QTimer takes whole milliseconds: 0.05 would become
            // 50, and any fraction of a millisecond is cut off.
            mTimer->setInterval(static_cast<int>(kMeteringInterval * 1000));
            QObject::connect(mTimer.get(), &QTimer::timeout, [this] { myTimerFireMethod(); });
        }
        mTimer->start();
        HalvoLog("Metering Timer On");
        return;
    }
    if (mTimer) mTimer->stop();
    // No more ticks will redraw the meters, so without this they would freeze at their last level.
    // It runs even if the timer was never made.
    for (int bus : kBuses) mSliders[bus]->doDisplay(-120, -120, false);
    HalvoLog("Metering Timer Off");
}

void AudioControlsWindowController::myTimerFireMethod() {
    // The timer keeps ticking in these cases; just the reading and drawing are skipped.
    if (mController.powerSaveMode() || !windowIsOpen()) return;
    // When the primary microphone is muxed, its level is read from bus 2 but still drawn on the
    // strip of bus 0.
    displayBus(mController.primaryMicIsMuxed() ? 2 : 0, mSliders[0]);
    displayBus(1, mSliders[1]);
    displayBus(3, mSliders[3]);
    displayBus(4, mSliders[4]);
    displayBus(5, mSliders[5]);
    displayBus(6, mSliders[6]);
}

void AudioControlsWindowController::displayBus(int bus, HVSlider* s) {
    // A meterLevel supplied by the wiring replaces the controller's reading for each bus and
    // channel.
    auto level = [this](int b, int channel) {
        return mWiring.meterLevel ? mWiring.meterLevel(b, channel) : mController.getMeterLevel(b, channel);
    };
    float left = level(bus, 0);
    float right = level(bus, 1);
    // The effects strip stands for buses 6 and 7 and shows the louder one per channel: readings of
    // -30 and -12 on the left give -12. The maximum is taken before meterDisplayLevel() converts
    // the value.
    if (bus == 6) {
        left = std::max(left, level(7, 0));
        right = std::max(right, level(7, 1));
    }
    s->doDisplay(meterDisplayLevel(left), meterDisplayLevel(right), true);
}

void AudioControlsWindowController::powerSaveModeChanged() {
    // Worked out afresh from the power mode and the window, not from the earlier flag. Metering
    // ended by stopMetering() therefore starts again if the window is open when power saving ends.
    mMeterLevels = !mController.powerSaveMode() && windowIsOpen();
    toggleTimer();
}

// ---- Warnings ----

AudioWarningState AudioControlsWindowController::warningState() {
    MixerController& c = mController;
    AudioWarningState s;
    s.echoOn = mDefaults.boolForKey(kEchoCancelationKey);
    s.echoCancelAvailable = echoCancelAvailable();
    s.mainMicMuted = c.muteMic();
    s.mainMicVolume = c.volumeForBus(0);
    // With no selected device, or one missing from the list, mainMicIsBuiltIn keeps its default
    // value.
    if (auto selected = c.selectedAudioDeviceID())
        for (const auto& d : c.audioDevices())
            if (d.uniqueID == *selected) s.mainMicIsBuiltIn = d.builtIn;
    // Taken from the widgets, so the strip must be shown or hidden before the warnings are
    // computed.
    s.secondMicShown = hasMic2();
    s.secondMicMuted = c.muteMic2();
    s.secondMicVolume = c.volumeForBus(5);
    s.secondInputIsMonitoringDevice = c.showPlaythroughForiOSDevice();
    s.systemAudioCapturing = mWiring.systemAudioRunning
                                 ? mWiring.systemAudioRunning()
                                 : c.mixerSystemAudioActive();
    s.systemAudioMuted = c.muteSystemAudio();
    s.systemAudioVolume = c.volumeForBus(4);
    s.usingSpeakers = c.usingSpeakers();
    s.builtInOutputMuted = c.builtInVolumeMuted();
    s.soundEffectPlayed = c.soundEffectGotPlayed();
    s.effectsMuted = c.muteEffects();
    s.effectsVolume = c.volumeForBus(6);
    s.monitorButtonShown = mPlaythroughShown;
    s.monitorEnabled = c.playthroughEnabledForTrack(5);
    // The output queries count only while the monitor row is meant to be shown; otherwise && gives
    // false without asking the controller.
    s.monitorToBuiltInSpeakers = s.monitorButtonShown && c.playthroughIsUsingBuiltinSpeakers();
    s.monitorOutputMuted = s.monitorButtonShown && c.playthroughVolumeMuted();
    s.currentSource = c.currentSource();
    s.movieMuted = c.muteMovie();
    s.movieVolume = c.volumeForBus(1);
    s.transitionPending = c.sceneTransitionRunning();
    // The previous result feeds into the next one, so the movie warning can depend on whether it
    // was already up. mWarnings must still hold the old values when this is read.
    s.movieWarningShown = mWarnings.movie;
    s.skypeControlsWanted = c.shouldShowSkypeControls();
    s.skypeControlsShown = hasSkypeControls();
    s.skypeMuted = c.muteSkype();
    s.skypeVolume = c.volumeForBus(3);
    s.skypeUsesBuiltInMic = c.skypeUsingBuiltInMic();
    s.skypeUsesBuiltInSpeakers = c.skypeUsingBuiltinSpeakers();
    s.skypeUsesSystemAudio = c.skypeUsingSystemAudio();
    return s;
}

void AudioControlsWindowController::updateAudioWarnings() {
    // Queued rather than run at once, so a caller on the main thread can finish its other changes
    // first. Calls aren't merged: each queues its own run. The weak pointer drops runs left over
    // after this object is destroyed.
    std::weak_ptr<int> alive = mLifetime;
    DispatchQueue::main().async([this, alive] {
        if (!alive.expired()) doUpdateAudioWarnings();
    });
}

void AudioControlsWindowController::doUpdateAudioWarnings() {
    // warningState() is evaluated before the assignment, so it still sees the previous movie
    // warning.
    mWarnings = audioWarnings(warningState());
    auto show = [this](AudioWarningKind kind, bool on) { warningButton(kind)->setVisible(on); };
    show(AudioWarningKind::Ducking, mWarnings.ducking);
    show(AudioWarningKind::AppAudio, mWarnings.appAudio);
    show(AudioWarningKind::Effects, mWarnings.fx);
    show(AudioWarningKind::Playthrough, mWarnings.playthrough);
    show(AudioWarningKind::Movie, mWarnings.movie);
    mDisableSkype = mWarnings.skypeDoubling;
    if (mWiring.setIgnoreSkypeAudio) mWiring.setIgnoreSkypeAudio(mDisableSkype);
    // One button serves feedback and doubling, so the tooltip is set along with its visibility to
    // match the present cause.
    show(AudioWarningKind::Skype, mWarnings.skype());
    warningButton(AudioWarningKind::Skype)->setToolTip(QString::fromStdString(mWarnings.skypeToolTip));
    mController.setAudioButtonWarning(mWarnings.audioButton);
    // While the call audio is ignored, its strip is drawn unmuted but locked, whatever the
    // controller's mute says. A click on another mute button may re-enable the slider through
    // mute(), and the run queued by that click locks it again.
    if (mDisableSkype) {
        setMuteImage(3, false);
        mSliders[3]->setEnabled(false);
        mMuteButtons[3]->setEnabled(false);
    } else {
        // Restores the real mute picture and the slider's state. mute() doesn't touch the button's
        // enabled state, so that is undone separately.
        mute(mController.muteSkype(), 3);
        mMuteButtons[3]->setEnabled(true);
    }
}

}  // namespace hv
