/*
 * Answers live-broadcast requests with the main window's widgets: text and menus go to the
 * window's controls, stage requests to the player layer, and picks in the Share menu come back to
 * the controller. The controller arrives after construction through setController, so code that
 * needs it tests the pointer first and skips that step while it is null. The Share menu is built
 * on the first applyLinkMenus; later calls update the same actions, found by name in mLinkItems.
 */
#include "app/controller/ViewController.h"

#include "app/shell/StudioLiveServices.h"

#include <QAction>
#include "ui/controls/WhiteTextField.h"
#include <QMenu>
#include <QMenuBar>

#include "app/controller/LinkMenus.h"
#include "neighbours/AppStage.h"
#include "app/shell/AppServices.h"
#include "app/shell/MainControls.h"
#include "app/shell/MainWindow.h"
#include "app/shell/StudioMenus.h"
#include "engine/destination/HLStreamKeyDestination.h"
#include "video/player/HVPlayer.h"

namespace hv {

StudioLiveServices::StudioLiveServices(MainWindow& window, AppServices& services)
    : DesktopLiveServices(&window), mWindow(window), mServices(services) {}

void StudioLiveServices::hideJoinNote() {
    if (AppPlayerLayer* stage = mServices.stage()) stage->hideJoinNote();
}

void StudioLiveServices::saveSponsorID() { mServices.saveSponsorID(); }

void StudioLiveServices::hideStageControls() {
    if (AppPlayerLayer* stage = mServices.stage()) stage->hideControls();
}

void StudioLiveServices::closeHint() {
    if (!mController) return;
    if (AppHintPopover* hint = mController->overlayCommandServices().hintPopover(); hint && hint->showing())
        hint->closeIt();
}

std::string StudioLiveServices::titleFieldText() { return mWindow.controls()->titleField()->text().toStdString(); }

std::string StudioLiveServices::descFieldText() { return mWindow.controls()->descField()->text().toStdString(); }

void StudioLiveServices::setDescFieldMaxLength(int length) { mWindow.controls()->descField()->setMaximumLength(length); }

void StudioLiveServices::setDescFieldText(const std::string& text) {
    WhiteTextField* field = mWindow.controls()->descField();
    // What the user is typing is not replaced: the edit's end hands it over.
    if (field->editing()) return;
    // An equal text is not written again, so repeated updates leave the field untouched.
    if (field->text().toStdString() != text) field->setText(QString::fromStdString(text));
}

void StudioLiveServices::showDestinationMenu(const DestinationMenu& menu) {
    mWindow.controls()->setDestinationMenu(menu);
    // Before the controller is set the menu still goes in and the details row stays as it was.
    if (mController) mWindow.controls()->setDetailsRow(mController->detailsRow());
}

void StudioLiveServices::openStreamKeySheet() {
    if (!mController) return;
    // The cast gives null both when there is no stream-key destination and when it is of another
    // class; either way no sheet opens.
    auto* streamKey = dynamic_cast<HLStreamKeyDestination*>(mController->destination(DestinationKind::StreamKey));
    if (!streamKey) return;
    // setup has to come before the next line, which uses the window without a test. An existing
    // window is kept and shown again through streamKeyPicked.
    if (!streamKey->streamKeyWindow()) streamKey->setup();
    streamKey->streamKeyWindow()->setMainWindow(&mWindow);
    streamKey->streamKeyPicked();
}

void StudioLiveServices::showEndMessage(const EndMessage& message) {
    mWindow.showEndMessage(message);
    // The destination menus give way to the panel.
    if (mController) mWindow.controls()->setDetailsRow(mController->detailsRow());
}

void StudioLiveServices::setHDState(bool on, const std::string& toolTip) { mWindow.controls()->setHDState(on, toolTip); }

// youTubeHolder is asked at each call, so a holder connected later is picked up. An unset function
// or a null result gives mSignedOut, so callers get a non-null pointer.
YouTubeHolder* StudioLiveServices::youTube() {
    YouTubeHolder* connected = youTubeHolder ? youTubeHolder() : nullptr;
    return connected ? connected : &mSignedOut;
}

// ---- The application menu's link items ----

void StudioLiveServices::buildLinkMenu() {
    mLinks = mWindow.menuBar()->addMenu("Share");
    struct Item {
        const char* name;
        const char* title;
        std::function<void(ViewController&)> act;
    };
    // Turns an HVDestination method into a menu command. The current destination is looked up at
    // the click, so the command follows a change of destination and does nothing when there is
    // none.
    auto onDestination = [](void (HVDestination::*picked)()) {
        return [picked](ViewController& c) {
            if (HVDestination* d = c.currentDestination()) (d->*picked)();
        };
    };
    const Item items[] = {
        {"copyStreamURL", "Copy Stream URL", onDestination(&HVDestination::copyStreamURLPicked)},
        {"copyStreamHTML", "Copy Stream HTML", onDestination(&HVDestination::copyStreamHTMLPicked)},
        {"copyChatURL", "Copy Chat URL", onDestination(&HVDestination::copyChatURLPicked)},
        {"copyPostURL", "Copy Post URL", onDestination(&HVDestination::copyPostURLPicked)},
        {"viewOnFacebook", "View Post", [](ViewController& c) { c.viewOnFBPicked(); }},
        {"viewYTControlRoom", "View YouTube Control Room", [](ViewController& c) { c.controlRoomButtonPicked(); }},
        {"sendLastToYoutube", "Send Last Recording to YouTube", [](ViewController& c) { c.sendToYoutubeClicked(); }},
    };
    for (const Item& item : items) {
        QAction* action = mLinks->addAction(item.title);
        action->setObjectName(item.name);
        action->setEnabled(false);
        // These names are the keys applyLinkMenus looks up, so the two lists must agree: an
        // unknown name there would give a null action.
        mLinkItems[item.name] = action;
        if (!item.act) continue;
        QObject::connect(action, &QAction::triggered, mLinks, [this, act = item.act] {
            if (mController) act(*mController);
        });
    }
}

void StudioLiveServices::applyLinkMenus(const LinkMenuModel& model) {
    if (!mLinks) buildLinkMenu();
    const std::pair<const char*, const MenuItem*> entries[] = {
        {"copyStreamURL", &model.copyStreamURL}, {"copyStreamHTML", &model.copyStreamHTML},
        {"copyChatURL", &model.copyChatURL},     {"copyPostURL", &model.copyPostURL},
        {"viewOnFacebook", &model.viewOnFacebook}, {"viewYTControlRoom", &model.viewYTControlRoom},
        {"sendLastToYoutube", &model.sendLastToYoutube}};
    for (const auto& [name, entry] : entries) {
        QAction* action = mLinkItems[name];
        // An empty title keeps the text from buildLinkMenu; an empty key gives an empty sequence,
        // which removes the shortcut.
        if (!entry->title.empty()) action->setText(QString::fromStdString(entry->title));
        action->setShortcut(StudioMenus::shortcutFor(entry->keyEquivalent, entry->modifiers));
        // A submenu of URLs, each copied when picked.
        if (entry->submenu.empty()) {
            action->setMenu(nullptr);
        } else {
            auto* submenu = new QMenu(QString::fromStdString(entry->submenuTitle), mLinks);
            for (const MenuItem& link : entry->submenu) {
                QAction* url = submenu->addAction(QString::fromStdString(link.title));
                QObject::connect(url, &QAction::triggered, submenu, [this, target = link.represented] {
                    if (mController) mController->copyMultiPostURLPicked(target);
                });
            }
            action->setMenu(submenu);
        }
        // Links keep the item enabled even if its own flag is off, as they could not be reached
        // otherwise: enabled false with two links gives an enabled item.
        action->setEnabled(entry->enabled || !entry->submenu.empty());
    }
}

}  // namespace hv
