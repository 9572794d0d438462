// The poll of the studio's state every 1.5 s and the keys' pictures.
#include "foundation/HalvoLogger.h"
#include "plugins/streamdeck/ButtonPictures.h"
#include "plugins/streamdeck/ButtonTitles.h"
#include "plugins/streamdeck/MyStreamDeckPlugin.h"

namespace hv::streamdeck {
namespace {

// Gives nullopt for a key that is missing or isn't a string, so showPolled skips that part and
// leaves the buttons as they are. A count sent as the number 5 instead of "5" is skipped this way.
std::optional<std::string> polledText(const Value& info, const char* key) {
    if (!info.contains(key) || !info[key].is_string()) return std::nullopt;
    return info[key].get<std::string>();
}

// The scene UUID of a scene button's key (its fifth part).
std::optional<std::string> sceneOfKey(const std::string& key) {
    // Walks past four bars and returns the rest: "dev|action|3|1|scene-b" gives "scene-b". A
    // further bar inside the UUID stays in the result. With fewer than four bars there is no
    // scene, while an empty fifth part gives an empty string.
    std::size_t bar = 0;
    for (int part = 0; part < 4; ++part) {
        bar = key.find('|', bar);
        if (bar == std::string::npos) return std::nullopt;
        ++bar;
    }
    return key.substr(bar);
}

}  // namespace

void MyStreamDeckPlugin::updateImages() {
    const auto startStop = contextKeysWithAction(Action::startstop), pause = contextKeysWithAction(Action::pause),
               scenes = contextKeysWithAction(Action::runscene), mutes = contextKeysWithAction(Action::mute),
               viewers = contextKeysWithAction(Action::viewers);
    if (startStop.empty() && pause.empty() && scenes.empty() && mutes.empty() && viewers.empty()) return;
    // One question at a time; a poll asked for meanwhile runs after it.
    if (mPollInFlight) {
        // However many calls come while a question is out, they merge into one repeat.
        mPollAgain = true;
        return;
    }
    mPollInFlight = true;
    // Compared when the reply comes: asked at 4 and answered at 5 means a key sent a change in
    // between, so the reply is dropped and the question goes out again.
    const unsigned asked = mStateChanges;
    makeRequest("getInfo", [this, asked](const std::optional<Value>& info) {
        // Cleared before the repeat below, which would otherwise stop at the in-flight check and
        // send nothing. It is cleared on a failed reply too, so the next poll can ask.
        mPollInFlight = false;
        if (asked != mStateChanges) mPollAgain = true;  // a key changed the state since: ask again
        else if (info && info->is_object()) showPolled(*info);
        if (mPollAgain) {
            // Reset before the call, because a reply may arrive inside updateImages itself. With
            // the flag still set, that reply would ask again without end.
            mPollAgain = false;
            updateImages();
        }
    });
}

// One getInfo reply on the buttons; each check sends only what changed.
void MyStreamDeckPlugin::showPolled(const Value& info) {
    if (const auto mute = polledText(info, "Mute")) {
        const bool muted = *mute == "yes";
        for (const std::string& key : contextKeysWithAction(Action::mute)) {
            const auto shown = mMutes.find(key);
            // A key without an entry in mMutes has not been given a state yet, so it gets one even
            // when the studio is not muted.
            if (shown != mMutes.end() && shown->second == muted) continue;
            mOutput.setState(muted ? 1 : 0, mKnownContexts[key]);
            mMutes[key] = muted;
        }
    }
    if (const auto count = polledText(info, "Viewers")) {
        for (const std::string& key : contextKeysWithAction(Action::viewers)) {
            const auto shown = mViewerCounts.find(key);
            if (shown != mViewerCounts.end() && shown->second == *count) continue;
            mOutput.setTitle(*count, mKnownContexts[key]);  // never shortened
            mViewerCounts[key] = *count;
        }
    }
    showLabelPicture(Action::pause, polledText(info, "PauseButtonLabel"));
    showLabelPicture(Action::startstop, polledText(info, "ButtonLabel"));
    if (const auto current = polledText(info, "CurrentScene")) {
        std::optional<std::string> previous;
        // An empty mCurrentScene counts as different, so the first poll sets it and leaves
        // previous empty. Going from scene-a to scene-b, previous is scene-a and the buttons of
        // both are refreshed. On the next poll previous is empty again and just scene-b's buttons
        // match.
        if (*current != mCurrentScene) {
            previous = mCurrentScene;
            mCurrentScene = *current;
        }
        const std::string action = actionIdentifier(Action::runscene);
        for (const std::string& key : contextKeysWithAction(Action::runscene)) {
            const std::optional<std::string> scene = sceneOfKey(key);
            if (!scene || (*scene != *current && scene != previous)) continue;
            const std::string context = mKnownContexts[key];
            // The current scene's picture is asked for on every poll, even when the scene is the
            // same, because the picture itself may have changed.
            updateImageForUUID(*scene, context, action);
            mOutput.setState(*scene == *current ? 1 : 0, context);
        }
    }
}

// The label is looked up before anything is recorded, so an unknown label leaves both the picture
// and mButtonTitles alone. When the earlier label comes back after it, nothing is sent.
void MyStreamDeckPlugin::showLabelPicture(Action action, const std::optional<std::string>& label) {
    if (!label) return;
    const std::optional<std::string> file = pictureFileForLabel(action, *label);
    if (!file) return;  // a label outside the table changes nothing
    for (const std::string& key : contextKeysWithAction(action)) {
        if (mButtonTitles.count(key) && mButtonTitles[key] == *label) continue;
        const auto path = GetResourcePath(mOptions.pictureFolder, *file);
        if (const auto image = path ? CreateBase64EncodedString(*path) : std::nullopt)
            mOutput.setImage(*image, mKnownContexts[key]);
        mButtonTitles[key] = *label;
    }
}

// Scenes, overlays and movies have a picture command; for other actions, or an empty UUID, nothing
// is asked. The context is captured by value because the reply may come after the caller's strings
// are gone.
void MyStreamDeckPlugin::updateImageForUUID(const std::string& uuid, const std::string& context,
                                            const std::string& action) {
    const std::optional<Action> kind = actionFromIdentifier(action);
    const char* command = kind == Action::runscene  ? "getSceneImage"
                          : kind == Action::overlay ? "getOverlayImage"
                          : kind == Action::play    ? "getVideoImage"
                                                    : nullptr;
    if (!command || uuid.empty()) return;
    makeRequest(std::string(command) + "?id=" + escapeURLComponent(uuid),
                [this, context](const std::optional<Value>& reply) {
                    if (!reply || !reply->is_object() || !reply->contains("icon") || !(*reply)["icon"].is_string())
                        return;
                    const std::string icon = (*reply)["icon"].get<std::string>();
                    if (!icon.empty()) mOutput.setImage(icon, context);  // passed on as it is
                });
}

}  // namespace hv::streamdeck
