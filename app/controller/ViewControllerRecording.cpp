// Recording controls (pause, reveal, the recordings folder, sending the last
// recording to YouTube, HD mode, the lowering note) and the link menus.
#include "app/controller/ViewController.h"
#include "destinations/common/HostSettings.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/restream/RestreamConstants.h"
#include "neighbours/AppDestinations.h"

#include <filesystem>

#include "app/controller/LinkMenus.h"
#include "engine/SettingsKeys.h"
#include "engine/destination/HVDestination.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"

namespace hv {

// ---- Recording ----

void ViewController::pauseRecording() {
    // The pause button shows only while recording only.
    if (!recordOnly() || !running()) return;
    const bool pause = !liveEngine().recordingPaused();
    HalvoLog(pause ? "recording paused" : "recording resumed");
    liveEngine().setRecordingPaused(pause);
    setupButtonUI_();
}

void ViewController::revealRecordingsClicked() {
    const std::string folder = liveEngine().recordFolder();
    if (!folder.empty()) live().openFolder(folder);
}

void ViewController::revealRecordingClicked() {
    const std::string file = liveEngine().lastFile();
    if (file.empty()) return;
    if (!live().revealFile(file)) live().openFolder(std::filesystem::path(file).parent_path().string());
}

void ViewController::chooseRecordingFolderClicked() {
    hideWebViewWithError(234);
    view().activateApplication();
    live().chooseFolder(liveEngine().recordFolder(),
                        [this](std::optional<std::string> folder) { pickRecordingFolderPanelDidEnd(folder); });
}

void ViewController::pickRecordingFolderPanelDidEnd(const std::optional<std::string>& folder) {
    if (!folder) return;
    std::string reason;
    if (liveEngine().isRecordingLocationValid(*folder, &reason)) {
        liveEngine().setRecordFolder(*folder);
        mDefaults->setObject(kRecordFolderKey, *folder);
        HalvoLog("recording location picked: %s", folder->c_str());
        return;
    }
    view().beginSheet(
        AlertHost::MainWindow,
        {"Halvo Vida can't save recordings to that location. Pick a new location to save recordings.", reason, {"OK"}},
        [](int, bool) {});
}

void ViewController::sendToYoutubeClicked() {
    HalvoLog("sendToYoutubeClicked");
    const std::string file = liveEngine().lastMP4File();
    std::error_code error;
    if (file.empty() || !std::filesystem::exists(file, error)) return;
    YouTubeHolder* holder = live().youTube();
    if (!holder) return;
    HVDestination* d = currentDestination();
    holder->getMovieInfoForFile(d ? d->lastTitle() : "", d ? d->lastDescription() : "", [this](int result) {
        if (result == 1) doUpload();
    });
}

void ViewController::doUpload() {
    YouTubeHolder* holder = live().youTube();
    const std::string file = liveEngine().lastMP4File();
    if (!holder || file.empty()) return;
    holder->uploadWithURL("file://" + file, [this](int code) {
        if (code != -999) return;
        onMain([this] {
            if (YouTubeHolder* current = live().youTube()) current->logout();
            view().beginSheet(
                AlertHost::MainWindow,
                {"Please Log In Again", "Halvo Vida couldn't connect to YouTube. Please try again.", {"OK"}},
                [](int, bool) {});
        });
    });
}

void ViewController::setupHDButton() {
    const bool on = liveEngine().qualityProfile() == 1;
    live().setHDState(on, on ? "Turn off high quality video mode" : "Turn on high quality video mode");
}

void ViewController::hdClicked() {
    liveEngine().changeProfileTo(liveEngine().qualityProfile() == 1 ? 2 : 1, false);
    mGoLive.set(&GoLiveState::mShowedLoweredNote, false);
    setupHDButton();
}

void ViewController::showLoweringNote() {
    live().showNotification(
        "Stream Quality Updated",
        "Stream quality has been automatically lowered because the internet connection was not fast "
        "enough.");
}

// ---- Link menus ----

void ViewController::updateCopyLinkMenus() {
    HVDestination* d = currentDestination();
    LinkMenuInput in;
    if (d) {
        in.copyURLMakesSense = d->copyURLMakesSense();
        in.copyHTMLMakesSense = d->copyHTMLMakesSense();
        in.chatURLMakesSense = d->chatURLMakesSense();
        in.hasStreamPage = d->hasStreamPage();
        in.pageURLs = d->pageURLs();
        in.embedURLs = d->embedURLs();
        in.destinationName = d->destinationName();
        in.youTube = d == destination(DestinationKind::YouTube);
    }
    in.recordIt = liveEngine().recordIt();
    in.recordOnly = recordOnly();
    in.streaming = liveEngine().isStreaming();
    live().applyLinkMenus(linkMenuModel(in));
}

void ViewController::copyMultiPostURLPicked(const std::string& url) { live().copyURL(url); }

void ViewController::viewOnFBPicked() {
    live().closeHint();
    if (HVDestination* d = currentDestination()) d->viewOnWebPicked();
}

void ViewController::controlRoomButtonPicked() {
    live().closeHint();
    if (HVDestination* d = currentDestination()) d->controlRoomPicked();
}

void ViewController::streamNowPicked() {
    // Only Restream shows the button (YouTube's live dashboard has no button
    // of its own in the details row).
    HVDestination* d = currentDestination();
    if (!d || d != destination(DestinationKind::Restream)) return;
    if (const auto web = hostSetting(restream::HOST_RESTREAM_WEB, *mDefaults)) view().openURL(httpsURL(*web, "/channel"));
}

void ViewController::settingsPicked() {
    if (HVDestination* d = currentDestination()) d->gotoSettings();
}

void ViewController::goToCodePage(const std::string& groupCode) {
    // The group-code pages are the maker's web pages; none when that host is not set.
    const std::optional<std::string> host = hostSetting(exchange::HOST_MAKER_WEB, *mDefaults);
    if (!host) {
        HalvoLog("group code page: no host set for the maker's web pages");
        return;
    }
    if (auto url = groupCodePageURL(httpsURL(*host, "/code/"), groupCode)) view().openURL(*url);
}

void ViewController::catPicked(const std::string& categoryID) {
    mDefaults->setObject(kCurrentYTCatKey, categoryID);
    updateCategoryMenu();
}

CategoryMenu ViewController::updateCategoryMenu() {
    const Value current = mDefaults->objectForKey(kCurrentYTCatKey);
    CategoryMenu menu =
        categoryMenu(mDefaults->objectForKey(kYTCatsKey), current.is_string() ? current.get<std::string>() : "");
    services().showCategoryMenu(menu);
    return menu;
}

}  // namespace hv
