/*
 * Builds one set of controls and shows it for whichever sound is asked for, in a popup made new at
 * each opening. Volume and loop edits go into the sound and the library is saved at once; a
 * recorded shortcut goes into the user defaults. Hiding the popup finishes the work: the sound is
 * remembered, and a later turn of the main queue reloads its row and rebinds the shortcuts. Queued
 * blocks hold a weak lifetime token and do nothing once the controller is gone.
 */
#include "ui/windows/HVSoundPopoverViewController.h"

#include <cmath>

#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/foundation/Dispatch.h"
#include "scenes/sounds/HVSoundController.h"
#include "scenes/sounds/HVSoundEffectPlayer.h"
#include "scenes/sounds/SoundsViewController.h"
#include "ui/controls/HVSlider.h"
#include "ui/windows/WindowColours.h"
#include "ui/windows/SoundShortcuts.h"

namespace hv {

// The popup around the view: it tells the controller when it closes.
class HVSoundPopoverViewController::Popup : public QWidget {
public:
    explicit Popup(HVSoundPopoverViewController& owner) : QWidget(nullptr, Qt::Popup), mOwner(owner) {
        setObjectName("HVSoundPopover");
        setWindowBackground(this, QColor(0x1e, 0x1e, 0x1e));
        new QVBoxLayout(this);
        layout()->setContentsMargins(10, 8, 10, 8);
    }
    bool closing = false;

protected:
    // close() and a click outside both end in a hide event, and the flag lets just the first one
    // through to the owner. dropPopover sets it beforehand, so deleting a popup does not count as
    // the user closing it.
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        if (closing) return;
        closing = true;
        mOwner.popoverWillClose();
    }

private:
    HVSoundPopoverViewController& mOwner;
};

HVSoundPopoverViewController::HVSoundPopoverViewController(Wiring wiring, UserDefaults& defaults)
    : mWiring(std::move(wiring)), mDefaults(defaults) {
    mView = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(mView.get());
    layout->setContentsMargins(0, 0, 0, 0);
    mSlider = new HVSlider(mView.get());
    mSlider->setObjectName("slider");
    mSlider->cell().setMic(false);
    mSlider->cell().setHasMute(false);
    mSlider->setAction([this](HVSlider*) { sliderSlid(); });
    layout->addWidget(mSlider);
    auto* row = new QHBoxLayout;
    mLoop = new QToolButton(mView.get());
    mLoop->setObjectName("loop");
    mLoop->setText("Loop");
    // The connections here have no context object; they end with their senders, which belong to
    // the view this controller owns.
    QObject::connect(mLoop, &QToolButton::clicked, [this] { loopClicked(); });
    row->addWidget(mLoop);
    mCustomShortcutView = new QKeySequenceEdit(mView.get());
    mCustomShortcutView->setObjectName("customShortcutView");
    QObject::connect(mCustomShortcutView, &QKeySequenceEdit::keySequenceChanged, [this] { recorded(); });
    row->addWidget(mCustomShortcutView, 1);
    mClearShortcut = new QToolButton(mView.get());
    mClearShortcut->setObjectName("clearShortcut");
    mClearShortcut->setText("×");
    QObject::connect(mClearShortcut, &QToolButton::clicked, [this] { clearShortcut(); });
    row->addWidget(mClearShortcut);
    layout->addLayout(row);
    mAdd = new QPushButton("Make Scene Sound", mView.get());
    mAdd->setObjectName("addButton");
    QObject::connect(mAdd, &QPushButton::clicked, [this] { addClicked(); });
    layout->addWidget(mAdd);
    viewDidLoad();
}

HVSoundPopoverViewController::~HVSoundPopoverViewController() { dropPopover(); }

void HVSoundPopoverViewController::dropPopover() {
    if (!mPopover) return;
    static_cast<Popup*>(mPopover)->closing = true;
    // While shown, the view is a child of the popup and would be deleted with it, although the
    // unique_ptr owns it.
    mView->setParent(nullptr);  // the view lives on for the next popup
    delete mPopover;
    mPopover = nullptr;
}

void HVSoundPopoverViewController::viewDidLoad() {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    std::weak_ptr<int> alive = mLifetime;
    mCloseObservation = std::make_unique<NotificationObservation>(
        center, center.addObserver(kCloseSoundPopover, nullptr, [this, alive](const Notification&) {
            // Closing waits for a later turn of the main queue, so the popup does not go away
            // inside the code that posts the notification.
            DispatchQueue::main().async([this, alive] {
                if (!alive.expired()) closeIt();
            });
        }));
    // The recorder at alpha 0.8.
    setTextAlpha(mCustomShortcutView, 0.8);
}

SoundsViewController* HVSoundPopoverViewController::viewController() const {
    return mWiring.viewController ? mWiring.viewController : SoundsViewController::sharedController();
}

std::string HVSoundPopoverViewController::shortcutKey() const {
    return mSound ? std::string(kSoundHotKeyPrefix) + mSound->uuid() : std::string();
}

bool HVSoundPopoverViewController::showing() const { return mPopover && mPopover->isVisible(); }

void HVSoundPopoverViewController::closeIt() {
    if (showing()) mPopover->close();
}

void HVSoundPopoverViewController::showSoundOptionsFor(const HVSoundRef& item, QWidget* at) {
    // This must come before mSound changes: closing copies mSound to mLastSound, and it is the old
    // sound's row that needs the reload. With a null item the old popup closes and none opens.
    closeIt();
    if (!item) return;
    mSound = item;
    dropPopover();
    auto* popup = new Popup(*this);
    popup->layout()->addWidget(mView.get());
    // Taking the view out of its last popup hid it, so it has to be shown explicitly.
    mView->show();
    mPopover = popup;
    mSlider->cell().setMic(false);
    mSlider->setVisible(!item->group());
    updateControls();
    // The recorder shows what is stored for this sound.
    mBinding = true;
    const std::optional<HVShortcut> stored = shortcutFromValue(mDefaults.objectForKey(shortcutKey()));
    // Setting the sequence emits keySequenceChanged; mBinding keeps recorded() from taking the
    // shown value for a new recording.
    mCustomShortcutView->setKeySequence(stored ? keySequenceForShortcut(*stored) : QKeySequence());
    mBinding = false;
    popup->adjustSize();
    QPoint place(0, 0);
    // The popup's height enters here, so adjustSize() has to run first. A button 24 high and a
    // popup 124 high give -50, which centres the popup beside the button.
    if (at) place = at->mapToGlobal(QPoint(at->width(), (at->height() - popup->height()) / 2));
    popup->move(place);
    popup->show();
    mCustomShortcutView->setFocus();
}

void HVSoundPopoverViewController::updateControls() {
    if (!mSound) return;
    setTextAlpha(mLoop, loopAlpha());
    mSlider->setDoubleValue(mSound->volume());
}

double HVSoundPopoverViewController::loopAlpha() const { return mSound && mSound->action() == "loop" ? 1.0 : 0.4; }

void HVSoundPopoverViewController::sliderSlid() {
    if (!mSound) return;
    const float v = static_cast<float>(mSlider->doubleValue());
    mSound->setVolume(v);
    if (mWiring.library) mWiring.library->saveSounds();
    auto player = mWiring.library ? mWiring.library->soundEffectPlayer() : nullptr;
    // A sound that is not the player's current one has its volume saved and nothing more.
    if (!player || player->currentSound() != mSound) return;
    SoundsViewController* vc = viewController();
    if (!vc) return;
    // The two volumes are multiplied before the power is taken: 0.5 and 0.5 give 0.25, and so a
    // gain of 0.125.
    const float g = vc->muteEffects() ? 0.0f : std::pow(v * vc->effectsVolume(), 1.5f);
    vc->setAudioControllerVolume(g, kSoundEffectsBus);
    if (player->player()) player->player()->setVolume(g);
}

void HVSoundPopoverViewController::loopClicked() {
    if (!mSound) return;
    // An action other than "loop", whatever it was, becomes "loop".
    mSound->setAction(mSound->action() == "loop" ? "stop" : "loop");
    updateControls();
    if (mWiring.library) mWiring.library->saveSounds();
}

void HVSoundPopoverViewController::addClicked() {
    if (mSound && mWiring.addSceneSound) mWiring.addSceneSound(mSound->uuid());
}

void HVSoundPopoverViewController::recorded() {
    if (mBinding || !mSound) return;
    const std::optional<HVShortcut> shortcut = shortcutForKeySequence(mCustomShortcutView->keySequence());
    // A sequence that gives no shortcut leaves the stored one in place; removing it is the work of
    // clearShortcut().
    if (!shortcut) return;
    mDefaults.setObject(shortcutKey(), valueForShortcut(*shortcut));
    // One combination is a shortcut: show it as stored and stop recording.
    mBinding = true;
    mCustomShortcutView->setKeySequence(keySequenceForShortcut(*shortcut));
    mBinding = false;
    mCustomShortcutView->clearFocus();
}

void HVSoundPopoverViewController::clearShortcut() {
    if (!mSound) return;
    mDefaults.removeObjectForKey(shortcutKey());
    mBinding = true;
    mCustomShortcutView->clear();
    mBinding = false;
}

void HVSoundPopoverViewController::popoverWillClose() {
    mCustomShortcutView->clearFocus();
    mLastSound = mSound;
    std::weak_ptr<int> alive = mLifetime;
    // Deferred so that the hide event can finish first. The block reads mLastSound because mSound
    // may be the next sound by then, and the old bindings go before new ones are made.
    DispatchQueue::main().async([this, alive] {
        if (alive.expired()) return;
        if (mWiring.reloadRow && mLastSound) mWiring.reloadRow(mLastSound);
        if (mWiring.library) {
            mWiring.library->unbindHotKeys();
            mWiring.library->bindHotKeys();
        }
    });
}

}  // namespace hv
