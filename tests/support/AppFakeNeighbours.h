#pragma once
// Recording doubles of what the main window controller calls of the
// subsystems built after it (app/neighbours/): each call is recorded by name,
// in order, in `calls`; answers are the values' defaults unless a test sets
// one in `answers` (by method name) or derives from the double.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "neighbours/AppComments.h"
#include "neighbours/AppDestinations.h"
#include "neighbours/AppStage.h"
#include "neighbours/AppToolWindows.h"
#include "neighbours/AppHelpers.h"

namespace hv::test {

// Calls made, by name; answers by name.
class AppRecorder {
public:
    std::vector<std::string> calls;
    Value answers = Value::object();

    int count(const std::string& name) const {
        std::lock_guard<std::mutex> guard(mLock);
        int n = 0;
        for (const auto& call : calls) n += call == name;
        return n;
    }

protected:
    void record(const char* name) {
        std::lock_guard<std::mutex> guard(mLock);
        calls.emplace_back(name);
    }
    // The answer set for `name`, or T's default.
    template <class T>
    T answer(const char* name, T fallback = T()) {
        std::lock_guard<std::mutex> guard(mLock);
        auto it = answers.find(name);
        if (it == answers.end()) return fallback;
        if constexpr (std::is_same_v<T, Value>) {
            return *it;
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            return it->is_string() ? T(it->template get<std::string>()) : fallback;
        } else {
            try {
                return it->template get<T>();
            } catch (...) {
                return fallback;
            }
        }
    }

private:
    mutable std::mutex mLock;
};

class AppFakeCommentWindow : public AppCommentWindow, public AppRecorder {
public:
    void isStreaming(bool streaming) override {
        record("isStreaming");
        (void)streaming;
    }
    void makeReactionAnimation(const std::string& emoji, image::Color colour) override {
        record("makeReactionAnimation");
        (void)emoji;
        (void)colour;
    }
    void reloadComments() override { record("reloadComments"); }
    void scrollToEnd() override { record("scrollToEnd"); }
    void showHideCommentBox(bool show, bool enabled) override {
        record("showHideCommentBox");
        (void)show;
        (void)enabled;
    }
    void showHidePermissionsBox(bool show) override {
        record("showHidePermissionsBox");
        (void)show;
    }
    void updateNoCommentString() override { record("updateNoCommentString"); }
    void dismissLinkPage() override { record("dismissLinkPage"); }
    void commentAdded() override { record("commentAdded"); }
    std::string commentStringForID(const std::string& commentID) override {
        record("commentStringForID");
        (void)commentID;
        return answer<std::string>("commentStringForID");
    }
    QImage commentImageForID(const std::string& commentID) override {
        record("commentImageForID");
        (void)commentID;
        return {};
    }
    void updateGroupCode() override { record("updateGroupCode"); }
};

class AppFakeFacebookDestination : public AppFacebookDestination, public AppRecorder {
public:
    std::string groupCode() override {
        record("groupCode");
        return answer<std::string>("groupCode");
    }
    bool groupStream() override {
        record("groupStream");
        return answer<bool>("groupStream");
    }
    void handleAuthToken(const std::string& address) override {
        record("handleAuthToken");
        (void)address;
    }
    std::optional<std::string> locationId() override {
        record("locationId");
        return answer<std::optional<std::string>>("locationId");
    }
    std::optional<std::string> locationName() override {
        record("locationName");
        return answer<std::optional<std::string>>("locationName");
    }
    void setLocation(const Value& place) override {
        record("setLocation");
        (void)place;
    }
    void showMap() override { record("showMap"); }
    std::optional<std::string> loginName() override {
        record("loginName");
        return answer<std::optional<std::string>>("loginName");
    }
    void setupLogin() override { record("setupLogin"); }
    void getPages() override { record("getPages"); }
    bool loginProcessCompleted() override {
        record("loginProcessCompleted");
        return answer<bool>("loginProcessCompleted");
    }
    void setRequesting() override { record("setRequesting"); }
    void rerequestEvent() override { record("rerequestEvent"); }
    void rerequestForSSE() override { record("rerequestForSSE"); }
    void doLogin() override { record("doLogin"); }
    void showSponsorWindow() override { record("showSponsorWindow"); }
    void setupPagesList() override { record("setupPagesList"); }
    void updateDescription() override { record("updateDescription"); }
    void updatePageGroupMenuFor(const Value& page) override {
        record("updatePageGroupMenuFor");
        (void)page;
    }
    void getCrossPostingForPage(const Value& page) override {
        record("getCrossPostingForPage");
        (void)page;
    }
    std::optional<std::string> getSponsorID(const Value& page) override {
        record("getSponsorID");
        (void)page;
        return answer<std::optional<std::string>>("getSponsorID");
    }
    void setSponsorID(const std::optional<std::string>& sponsorID, const Value& page) override {
        record("setSponsorID");
        (void)sponsorID;
        (void)page;
    }
};

class AppFakeYoutubeDestination : public AppYoutubeDestination, public AppRecorder {
public:
    void softLogout() override { record("softLogout"); }
    void doLogin() override { record("doLogin"); }
    bool loggedIn() override {
        record("loggedIn");
        return answer<bool>("loggedIn");
    }
    void streamNowPicked() override { record("streamNowPicked"); }
    void getCategories() override { record("getCategories"); }
    void getChannelInfo() override { record("getChannelInfo"); }
};

class AppFakeYouTubeAccount : public AppYouTubeAccount, public AppRecorder {
public:
    void getMovieInfoForFile(const std::string& title, const std::string& description,
                             std::function<void(int)> completion) override {
        record("getMovieInfoForFile");
        (void)title;
        (void)description;
        (void)completion;
    }
    void logout() override { record("logout"); }
    void uploadWithURL(const std::string& path, std::function<void(int)> completion) override {
        record("uploadWithURL");
        (void)path;
        (void)completion;
    }
};

class AppFakeRelayDestination : public AppRelayDestination, public AppRecorder {
public:
    std::string moreInfoURL() override {
        record("moreInfoURL");
        return answer<std::string>("moreInfoURL");
    }
};

class AppFakeBubble : public AppBubble, public AppRecorder {
public:
    void setAlphaValue(double alpha) override {
        record("setAlphaValue");
        (void)alpha;
    }
    void setText(const std::string& text) override {
        record("setText");
        (void)text;
    }
    void updateFrame() override { record("updateFrame"); }
};

class AppFakeTrackingBubble : public AppTrackingBubble, public AppRecorder {
public:
    void setAlphaValue(double alpha) override {
        record("setAlphaValue");
        (void)alpha;
    }
    void setText(const std::string& text) override {
        record("setText");
        (void)text;
    }
    void updateFrame() override { record("updateFrame"); }
    void setTimer() override { record("setTimer"); }
};

class AppFakeButton : public AppButton, public AppRecorder {
public:
    std::string title() override {
        record("title");
        return answer<std::string>("title");
    }
    void setTitle(const std::string& title) override {
        record("setTitle");
        (void)title;
    }
    void setShowTitle(bool show) override {
        record("setShowTitle");
        (void)show;
    }
    void setImage(const QImage& image) override {
        record("setImage");
        (void)image;
    }
    void setEnabled(bool enabled) override {
        record("setEnabled");
        (void)enabled;
    }
    bool isHidden() override {
        record("isHidden");
        return answer<bool>("isHidden");
    }
    void setHidden(bool hidden) override {
        record("setHidden");
        (void)hidden;
    }
    double alphaValue() override {
        record("alphaValue");
        return answer<double>("alphaValue");
    }
    void setAlphaValue(double alpha) override {
        record("setAlphaValue");
        (void)alpha;
    }
    void setImagePosition(int position) override {
        record("setImagePosition");
        (void)position;
    }
    void setBackgroundNormalColor(image::Color colour) override {
        record("setBackgroundNormalColor");
        (void)colour;
    }
    void setBackgroundHighlightColor(image::Color colour) override {
        record("setBackgroundHighlightColor");
        (void)colour;
    }
};

class AppFakeControlWindow : public AppControlWindow, public AppRecorder {
public:
    HVPopupButton* sceneMenu() override {
        record("sceneMenu");
        return {};
    }
    void updateSourceButtons(int source) override {
        record("updateSourceButtons");
        (void)source;
    }
    void showControls() override { record("showControls"); }
    void maybeHideControls() override { record("maybeHideControls"); }
    void cancelEnd() override { record("cancelEnd"); }
    bool showingControls() override {
        record("showingControls");
        return answer<bool>("showingControls");
    }
    void showTheWindow() override { record("showTheWindow"); }
    void closeTheWindow() override { record("closeTheWindow"); }
    void setAspect(float aspect) override {
        record("setAspect");
        (void)aspect;
    }
};

class AppFakeHintPopover : public AppHintPopover, public AppRecorder {
public:
    void closeIt() override { record("closeIt"); }
    bool showing() override {
        record("showing");
        return answer<bool>("showing");
    }
    bool showHint(const std::string& text, image::Rect location, bool once, bool top) override {
        record("showHint");
        (void)text;
        (void)location;
        (void)once;
        (void)top;
        return answer<bool>("showHint");
    }
};

class AppFakePlayerLayer : public AppPlayerLayer, public AppRecorder {
public:
    void hideOutlineLayers() override { record("hideOutlineLayers"); }
    void hidePIPOutline() override { record("hidePIPOutline"); }
    void fixPIP() override { record("fixPIP"); }
    void resizePIP() override { record("resizePIP"); }
    void flashPIPRect() override { record("flashPIPRect"); }
    void updateOutlineLayer() override { record("updateOutlineLayer"); }
    void hideControls() override { record("hideControls"); }
    void updatePreviews() override { record("updatePreviews"); }
    void updateSettingsButtons() override { record("updateSettingsButtons"); }
    void updateInputControls() override { record("updateInputControls"); }
    void makeCamControls(bool force) override {
        record("makeCamControls");
        (void)force;
    }
    void setupControlsForCurrentSource() override { record("setupControlsForCurrentSource"); }
    void updateCamOptionsMenu() override { record("updateCamOptionsMenu"); }
    void camOptionsSelectAllPicked() override { record("camOptionsSelectAllPicked"); }
    // No camera tiles, no movie players unless a test's stage has them.
    int inputPreviewCount() override { return 0; }
    void screenMenuClickedForView() override { record("screenMenuClickedForView"); }
    std::shared_ptr<HVPlayer> player() override { return nullptr; }
    std::shared_ptr<HVPlayer> player2() override { return nullptr; }
    void camOptionsSwapPicked() override { record("camOptionsSwapPicked"); }
    void updateScreenMenus() override { record("updateScreenMenus"); }
    void populateScreenMenu() override { record("populateScreenMenu"); }
    void pip() override { record("pip"); }
    void swap() override { record("swap"); }
    void hidePIP() override { record("hidePIP"); }
    void cropSplitScreen(bool crop) override {
        record("cropSplitScreen");
        (void)crop;
    }
    void updateScrubBar() override { record("updateScrubBar"); }
    void updatePlayPauseButton() override { record("updatePlayPauseButton"); }
    void playPause() override { record("playPause"); }
    void loopOptionsLoopPicked() override { record("loopOptionsLoopPicked"); }
    void loopOptionsNextScenePicked() override { record("loopOptionsNextScenePicked"); }
    void loopOptionsStopPicked() override { record("loopOptionsStopPicked"); }
    void loopOptionsNothingPicked() override { record("loopOptionsNothingPicked"); }
    void forceFrame() override { record("forceFrame"); }
    void updateVolumeSlider() override { record("updateVolumeSlider"); }
    void updateSpeakerButton() override { record("updateSpeakerButton"); }
    void setupPlayer() override { record("setupPlayer"); }
    void setItemForPath(const std::optional<std::string>& path) override {
        record("setItemForPath");
        (void)path;
    }
    void setTransitionItemForPath(const std::optional<std::string>& path) override {
        record("setTransitionItemForPath");
        (void)path;
    }
    void completeTransition() override { record("completeTransition"); }
    void setOutputDevice(const std::optional<std::string>& deviceUID) override {
        record("setOutputDevice");
        (void)deviceUID;
    }
    void hideLockNote() override { record("hideLockNote"); }
    void showLockedMessage(const std::optional<std::string>& overlayUUID) override {
        record("showLockedMessage");
        (void)overlayUUID;
    }
    std::string overlayIDForUnlock() override {
        record("overlayIDForUnlock");
        return answer<std::string>("overlayIDForUnlock");
    }
    void hideJoinNote() override { record("hideJoinNote"); }
    void showJoinMessage(const std::string&, image::Color) override { record("showJoinMessage"); }
    void hideMuteNote() override { record("hideMuteNote"); }
    void showMuteMessage(const std::string& text) override {
        record("showMuteMessage");
        (void)text;
    }
    void showUnmuteMessage(const std::string& text) override {
        record("showUnmuteMessage");
        (void)text;
    }
    void mouseMoved() override { record("mouseMoved"); }
    std::shared_ptr<HVOverlay> actionOverlay() override {
        record("actionOverlay");
        return {};
    }
    bool draggingOverlay() override {
        record("draggingOverlay");
        return answer<bool>("draggingOverlay");
    }
    image::Rect convertOverlayRectToWindow(image::Rect rect) override {
        record("convertOverlayRectToWindow");
        (void)rect;
        return {};
    }
    image::Point convertPointToOverlayLayer(image::Point point) override {
        record("convertPointToOverlayLayer");
        (void)point;
        return {};
    }
    void hideOverlay(const std::shared_ptr<HVOverlay>& overlay) override {
        record("hideOverlay");
        (void)overlay;
    }
    void hideOverlayCloseButton() override { record("hideOverlayCloseButton"); }
    void showButtonLayerForOverlay(const std::shared_ptr<HVOverlay>& overlay) override {
        record("showButtonLayerForOverlay");
        (void)overlay;
    }
    void hideOverlaysButtons() override { record("hideOverlaysButtons"); }
    void magnifyOverlay(const std::shared_ptr<HVOverlay>& overlay, float step, image::Point centre) override {
        record("magnifyOverlay");
        (void)overlay;
        (void)step;
        (void)centre;
    }
    void movieOverlayPlayPause(bool playing, const std::shared_ptr<HVOverlay>& overlay) override {
        record("movieOverlayPlayPause");
        (void)playing;
        (void)overlay;
    }
    void updateCountdownPlayPauseButton(const std::shared_ptr<HVOverlay>& overlay) override {
        record("updateCountdownPlayPauseButton");
        (void)overlay;
    }
    void updateMovieOverlayPlayPauseButton(const std::shared_ptr<HVOverlay>& overlay) override {
        record("updateMovieOverlayPlayPauseButton");
        (void)overlay;
    }
    void updateMovieOverlayScrubBar() override { record("updateMovieOverlayScrubBar"); }
};

class AppFakeMaskedImage : public AppMaskedImage, public AppRecorder {
public:
    void setMakeRound(bool round) override {
        record("setMakeRound");
        (void)round;
    }
};

class AppFakeProgressRing : public AppProgressRing, public AppRecorder {
public:
    void setProgress(double progress, bool animated) override {
        record("setProgress");
        (void)progress;
        (void)animated;
    }
};

class AppFakeAudioControlsWindow : public AppAudioControlsWindow, public AppRecorder {
public:
    void updateAppAudioControls() override { record("updateAppAudioControls"); }
    void updateSkypeControls() override { record("updateSkypeControls"); }
    void updateAudioWarnings() override { record("updateAudioWarnings"); }
    void outputMenu1Changed() override { record("outputMenu1Changed"); }
    void mute(bool muted, int bus) override {
        record("mute");
        (void)muted;
        (void)bus;
    }
    void show2ndMicControls(bool show) override {
        record("show2ndMicControls");
        (void)show;
    }
    void showPlaythrough(bool show) override {
        record("showPlaythrough");
        (void)show;
    }
    void showSkypeControls(bool show) override {
        record("showSkypeControls");
        (void)show;
    }
    void showAppAudioControls(bool show) override {
        record("showAppAudioControls");
        (void)show;
    }
    bool echoCancelOutputAvailable() override {
        record("echoCancelOutputAvailable");
        return answer<bool>("echoCancelOutputAvailable");
    }
    void setEchoCancelOutputAvailable(bool available) override {
        record("setEchoCancelOutputAvailable");
        (void)available;
    }
    bool echoCancelInputAvailable() override {
        record("echoCancelInputAvailable");
        return answer<bool>("echoCancelInputAvailable");
    }
    void setEchoCancelInputAvailable(bool available) override {
        record("setEchoCancelInputAvailable");
        (void)available;
    }
    void setEchoCancelChecked(bool checked) override {
        record("setEchoCancelChecked");
        (void)checked;
    }
    std::optional<std::string> selectedMicName() override {
        record("selectedMicName");
        return answer<std::optional<std::string>>("selectedMicName");
    }
    std::optional<std::string> selectedMic2Name() override {
        record("selectedMic2Name");
        return answer<std::optional<std::string>>("selectedMic2Name");
    }
    bool hasMic2() override {
        record("hasMic2");
        return answer<bool>("hasMic2");
    }
    bool hasSkypeControls() override {
        record("hasSkypeControls");
        return answer<bool>("hasSkypeControls");
    }
    bool hasAppAudioControls() override {
        record("hasAppAudioControls");
        return answer<bool>("hasAppAudioControls");
    }
    void setMicMenu(QMenu* menu, QAction* selected) override {
        record("setMicMenu");
        (void)menu;
        (void)selected;
    }
    void setMicMenu2(QMenu* menu, QAction* selected) override {
        record("setMicMenu2");
        (void)menu;
        (void)selected;
    }
    void setOutputMenu1(QMenu* menu, QAction* selected) override {
        record("setOutputMenu1");
        (void)menu;
        (void)selected;
    }
    void hideOutputMenu1() override { record("hideOutputMenu1"); }
    void setupPlaythoughButton() override { record("setupPlaythoughButton"); }
    void setSliderLevel(float level, int bus) override {
        record("setSliderLevel");
        (void)level;
        (void)bus;
    }
    bool skypeUsingSystemAudio() override {
        record("skypeUsingSystemAudio");
        return answer<bool>("skypeUsingSystemAudio");
    }
};

class AppFakeEffectsWindow : public AppEffectsWindow, public AppRecorder {
public:
    void setupControls() override { record("setupControls"); }
};

class AppFakeEULAWindow : public AppEULAWindow, public AppRecorder {
public:
    void showEulaModalToWindow(QWidget* window) override {
        record("showEulaModalToWindow");
        (void)window;
    }
};

class AppFakeIntercomWindow : public AppIntercomWindow, public AppRecorder {
public:
    void showIntercomScreen() override { record("showIntercomScreen"); }
    void loadIntercom() override { record("loadIntercom"); }
    void setMuted(bool muted) override {
        record("setMuted");
        (void)muted;
    }
};

class AppFakeLogSubmitter : public AppLogSubmitter, public AppRecorder {
public:
    void sendLogsModalForWindow(QWidget* window, const Value& userInfo) override {
        record("sendLogsModalForWindow");
        (void)window;
        (void)userInfo;
    }
    std::string secondMostRecentLog() override {
        record("secondMostRecentLog");
        return answer<std::string>("secondMostRecentLog");
    }
};

class AppFakePrefsWindow : public AppPrefsWindow, public AppRecorder {
public:
    void showPrefs() override { record("showPrefs"); }
    void showHidePrefs() override { record("showHidePrefs"); }
    void saveHideSeconds() override { record("saveHideSeconds"); }
    void saveSponsorID() override { record("saveSponsorID"); }
    void updateFBPrefs() override { record("updateFBPrefs"); }
    void updateYTPrefs() override { record("updateYTPrefs"); }
    void updateVideoPrefs() override { record("updateVideoPrefs"); }
    void updateAudioPrefs() override { record("updateAudioPrefs"); }
    void updateStreamPrefs() override { record("updateStreamPrefs"); }
    void setStreaming(bool streaming) override {
        record("setStreaming");
        (void)streaming;
    }
    QMenu* prefsYTCatMenu() override {
        record("prefsYTCatMenu");
        return {};
    }
};

class AppFakeRecentsMenu : public AppRecentsMenu, public AppRecorder {
public:
    void setupMenu() override { record("setupMenu"); }
    void addRecentItemAtPath(const std::string& path) override {
        record("addRecentItemAtPath");
        (void)path;
    }
    void removeItem(const std::string& path) override {
        record("removeItem");
        (void)path;
    }
    Value recentItems() override {
        record("recentItems");
        return answer<Value>("recentItems");
    }
    Value recentsArray() override {
        record("recentsArray");
        return answer<Value>("recentsArray");
    }
};

class AppFakeTextBoxWindow : public AppTextBoxWindow, public AppRecorder {
public:
    void setMainWindow(QWidget* window) override {
        record("setMainWindow");
        (void)window;
    }
    void showTextBoxForOverlay(const std::shared_ptr<HVOverlay>& overlay, bool countdown) override {
        record("showTextBoxForOverlay");
        (void)overlay;
        (void)countdown;
    }
    image::Color resetBkgndColor(bool comment) override {
        record("resetBkgndColor");
        (void)comment;
        return {};
    }
};

class AppFakeWebWindow : public AppWebWindow, public AppRecorder {
public:
    void setMainWindow(QWidget* window) override {
        record("setMainWindow");
        (void)window;
    }
    void showWebSheetForOverlay(const std::shared_ptr<HVOverlay>& overlay) override {
        record("showWebSheetForOverlay");
        (void)overlay;
    }
};

class AppFakeSceneWindow : public AppSceneWindow, public AppRecorder {
public:
    void newScene() override { record("newScene"); }
    void duplicateScene() override { record("duplicateScene"); }
    std::vector<std::string> exportScenes(const HVOutlineItemList& items, const std::string& folder,
                                          const std::optional<std::string>& singleFileNamed) override {
        record("exportScenes");
        (void)items;
        (void)folder;
        (void)singleFileNamed;
        return answer<std::vector<std::string>>("exportScenes");
    }
};

class AppFakeSharingPipe : public AppSharingPipe, public AppRecorder {
public:
    bool writeLine(const std::string& line) override {
        record("writeLine");
        (void)line;
        return answer<bool>("writeLine");
    }
    void writeLastLine(const std::string& line) override {
        record("writeLastLine");
        (void)line;
    }
};

}  // namespace hv::test
