#include "plugins/streamdeck/MyStreamDeckPlugin.h"

#include "foundation/HalvoLogger.h"
#include "plugins/streamdeck/ButtonTitles.h"

namespace hv::streamdeck {
namespace {

std::optional<std::string> textOf(const Value& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return std::nullopt;
    return object[key].get<std::string>();
}

// A text that is present and not empty.
std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    return text && !text->empty() ? text : std::nullopt;
}

Value settingsOf(const Value& payload) {
    return payload.is_object() && payload.contains("settings") && payload["settings"].is_object() ? payload["settings"]
                                                                                                   : Value::object();
}

// Element 0 of a getter's one-element list, when it is a text.
std::optional<std::string> firstText(const std::optional<Value>& reply) {
    if (!reply || !reply->is_array() || reply->empty() || !(*reply)[0].is_string()) return std::nullopt;
    return (*reply)[0].get<std::string>();
}

bool isObject(const std::optional<Value>& reply) { return reply && reply->is_object(); }

// A value as the platform's description writes it in a key: numbers in
// decimal, texts as they are, a missing one as "(null)".
std::string describe(const Value& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) return "(null)";
    const Value& value = object[key];
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number()) return value.dump();
    return "(null)";
}

std::vector<std::string> partsOf(const std::string& key) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = key.find('|', start);
        parts.push_back(key.substr(start, bar - start));
        if (bar == std::string::npos) return parts;
        start = bar + 1;
    }
}

std::string lastPathComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "clip.mov" → "clip"; a name that only begins with "." keeps it.
std::string withoutExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The settings' "volume" as an integer, 80 when absent.
int volumeOf(const Value& settings) {
    if (!settings.contains("volume")) return 80;
    const Value& volume = settings["volume"];
    if (volume.is_number()) return int(volume.get<double>());
    if (volume.is_string()) return std::atoi(volume.get<std::string>().c_str());
    return 0;
}

// The end action of a sound: the text form of a missing value when absent.
std::string soundActionOf(const Value& settings) {
    if (!settings.contains("action") || settings["action"].is_null()) return "(null)";
    return settings["action"].is_string() ? settings["action"].get<std::string>() : settings["action"].dump();
}

// A camera key goes on to the camera source unless "singlechk" says otherwise.
bool switchesToCamera(const Value& settings) {
    if (!settings.contains("singlechk")) return true;
    const Value& single = settings["singlechk"];
    return (single.is_string() && single.get<std::string>() == "true") || (single.is_boolean() && single.get<bool>());
}

}  // namespace

MyStreamDeckPlugin::MyStreamDeckPlugin(Options options, StreamDeckOutput& output)
    : mOptions(std::move(options)), mOutput(output) {}

void MyStreamDeckPlugin::handle(const StreamDeckEvent& event) {
    const std::string& name = event.event;
    if (name == "keyDown") return keyDownForAction(event.action, event.context, event.payload, event.device);
    if (name == "keyUp") return keyUpForAction(event.action, event.context, event.payload, event.device);
    if (name == "willAppear") return willAppearForAction(event.action, event.context, event.payload, event.device);
    if (name == "willDisappear")
        return willDisappearForAction(event.action, event.context, event.payload, event.device);
    if (name == "didReceiveSettings")
        return didReceiveSettingsForAction(event.action, event.context, event.payload, event.device);
    if (name == "propertyInspectorDidAppear")
        return propertyInspectorDidAppearForAction(event.action, event.context, event.payload, event.device);
    if (name == "sendToPlugin") return messageFromPIAction(event.action, event.context, event.payload, event.device);
    if (name == "deviceDidDisconnect") return deviceDidDisconnect(event.device);
    if (name == "applicationDidLaunch") return applicationDidLaunch(event.payload);
    if (name == "applicationDidTerminate") return applicationDidTerminate(event.payload);
    // "deviceDidConnect" and anything else: nothing to do.
}

std::string MyStreamDeckPlugin::contextKeyWithAction(const std::string& action, const Value& payload,
                                                     const std::string& device) {
    const Value coordinates = payload.is_object() && payload.contains("coordinates") ? payload["coordinates"] : Value();
    std::string key = device + "|" + action + "|" + describe(coordinates, "column") + "|" + describe(coordinates, "row");
    const Value settings = settingsOf(payload);
    if (settings.contains("UUID")) key += "|" + describe(settings, "UUID");
    return key;
}

std::vector<std::string> MyStreamDeckPlugin::contextKeysWithAction(Action action) const {
    const std::string identifier = actionIdentifier(action);
    std::vector<std::string> keys;
    for (const auto& [key, context] : mKnownContexts) {
        const auto parts = partsOf(key);
        if (parts.size() > 1 && parts[1] == identifier) keys.push_back(key);
    }
    return keys;
}

void MyStreamDeckPlugin::setupIfNeeded() {
    if (mRemote || !mOptions.makeRemote) return;
    mRemote = mOptions.makeRemote([this] { resolved(); });
    mRemote->searchForService();
}

void MyStreamDeckPlugin::makeRequest(const std::string& command, RemoteCommands::Reply reply) {
    if (!mRemote) {
        if (reply) reply(std::nullopt);
        return;
    }
    mRemote->makeRequest(command, std::move(reply));
}

void MyStreamDeckPlugin::showTitle(const std::string& title, const std::string& context) {
    mOutput.setTitle(truncatedTitle(title), context);
}

// ---- Appearance, settings, disappearance ----

void MyStreamDeckPlugin::willAppearForAction(const std::string& action, const std::string& context,
                                             const Value& payload, const std::string& device) {
    setupIfNeeded();
    if (!mRemote || !mRemote->connected()) {
        HalvoLog("deferring %s, deviceID %s", action.c_str(), device.c_str());
        std::lock_guard<std::mutex> hold(mLaterActionsLock);
        mLaterActions.push_back({action, context, device, payload});
        return;
    }
    const std::string key = contextKeyWithAction(action, payload, device);
    mKnownContexts[key] = context;
    const Value settings = settingsOf(payload);
    const std::optional<std::string> storedTitle = textOf(settings, "title");
    auto showStoredTitle = [this, storedTitle, context] {
        if (storedTitle) showTitle(*storedTitle, context);
    };
    const std::optional<Action> kind = actionFromIdentifier(action);
    if (kind == Action::runscene || kind == Action::camera || kind == Action::play || kind == Action::sound ||
        kind == Action::overlay) {
        // The stored title comes after the one the studio's reply gives.
        setPrefsWithDict(settings, context, action, payload, device, showStoredTitle);
        return;
    }
    if (kind == Action::mute) mMutes[key] = payload.contains("state") && payload["state"] == 1;
    if (kind == Action::viewers) {
        mOutput.setTitle("0", context);
        mViewerCounts[key] = "0";
    }
    showStoredTitle();
}

void MyStreamDeckPlugin::willDisappearForAction(const std::string& action, const std::string&, const Value& payload,
                                                const std::string& device) {
    const std::string key = contextKeyWithAction(action, payload, device);
    mKnownContexts.erase(key);
    mButtonTitles.erase(key);
    mMutes.erase(key);
    mViewerCounts.erase(key);
}

void MyStreamDeckPlugin::didReceiveSettingsForAction(const std::string& action, const std::string& context,
                                                     const Value& payload, const std::string& device) {
    if (payload.contains("settings")) setPrefsWithDict(settingsOf(payload), context, action, payload, device);
}

void MyStreamDeckPlugin::setPrefsWithDict(const Value& settings, const std::string& context, const std::string& action,
                                          const Value& payload, const std::string& device, Done done) {
    HalvoLog("payload for uuid, dict: %s, %s: %s, %s", action.c_str(), context.c_str(), payload.dump().c_str(),
             settings.dump().c_str());
    const std::optional<std::string> uuid = nonEmpty(textOf(settings, "UUID"));
    const std::optional<std::string> title = textOf(settings, "title");
    // Where every kind ends: the title and settings written back, then `done`.
    auto finish = [this, settings, context, action, payload, device, done](std::optional<std::string> uuid,
                                                                            std::optional<std::string> title) {
        finishPrefs(settings, uuid, title, context, action, payload, device);
        if (done) done();
    };
    const std::optional<Action> kind = actionFromIdentifier(action);
    if (kind == Action::overlay) {
        if (uuid) {
            makeRequest("getOverlayDict", [this, uuid, title, context, action, finish](const std::optional<Value>& dict) {
                std::optional<std::string> named = title;
                if (isObject(dict) && dict->contains(*uuid))
                    if (auto t = textOf((*dict)[*uuid], "title")) named = withoutExtension(*t);
                updateImageForUUID(*uuid, context, action);
                finish(uuid, named);
            });
        } else {
            makeRequest("getOverlayList", [this, uuid, title, context, action, finish](const std::optional<Value>& list) {
                std::optional<std::string> first = uuid, named = title;
                if (isObject(list) && (*list).contains("items") && (*list)["items"].is_array() &&
                    !(*list)["items"].empty()) {
                    named = textOf((*list)["items"][0], "title");
                    first = textOf((*list)["items"][0], "UUID");
                }
                if (first) updateImageForUUID(*first, context, action);
                finish(first, named);
            });
        }
    } else if (kind == Action::play) {
        std::optional<std::string> named = title;
        if (uuid) {
            named = withoutExtension(lastPathComponent(*uuid));
            updateImageForUUID(*uuid, context, action);
        }
        finish(uuid, named);
    } else if (kind == Action::sound) {
        if (!uuid) return finish(std::nullopt, std::string("Play Sound"));
        makeRequest("getSoundDict", [uuid, title, finish](const std::optional<Value>& dict) {
            std::optional<std::string> named = title;
            if (isObject(dict) && dict->contains(*uuid)) {
                if (auto t = textOf((*dict)[*uuid], "title")) named = t;
            } else if (uuid->find('.') != std::string::npos) {
                named = withoutExtension(lastPathComponent(*uuid));  // a sound file
            }
            finish(uuid, named);
        });
    } else if (kind == Action::camera) {
        auto withInput = [this, title, finish](std::optional<std::string> input) {
            if (!input) return finish(std::nullopt, title);
            makeRequest("getInputs", [input, title, finish](const std::optional<Value>& inputs) {
                std::optional<std::string> named = title;
                if (isObject(inputs) && inputs->contains("items") && (*inputs)["items"].is_array())
                    for (const Value& item : (*inputs)["items"])  // the last match wins
                        if (textOf(item, "UUID") == input)
                            if (auto t = textOf(item, "title")) named = t;
                finish(input, named);
            });
        };
        if (uuid) return withInput(uuid);
        makeRequest("getDefaultCamera",
                    [withInput](const std::optional<Value>& reply) { withInput(nonEmpty(firstText(reply))); });
    } else if (kind == Action::runscene) {
        makeRequest("getSceneDict", [this, uuid, title, context, action, finish](const std::optional<Value>& dict) {
            auto withScene = [this, dict, title, context, action, finish](std::optional<std::string> scene) {
                std::optional<std::string> named = title;
                if (scene && isObject(dict) && dict->contains(*scene))
                    if (auto t = textOf((*dict)[*scene], "title")) named = t;
                if (scene) updateImageForUUID(*scene, context, action);
                finish(scene, named);
            };
            if (uuid) return withScene(uuid);
            makeRequest("getCurrentScene",
                        [withScene](const std::optional<Value>& reply) { withScene(nonEmpty(firstText(reply))); });
        });
    } else {
        finish(uuid, title);
    }
}

void MyStreamDeckPlugin::finishPrefs(Value settings, std::optional<std::string> uuid, std::optional<std::string> title,
                                     const std::string& context, const std::string& action, const Value& payload,
                                     const std::string& device) {
    HalvoLog("title: %s", title ? title->c_str() : "(null)");
    if (!title) return;
    if (uuid && payload.contains("coordinates")) {
        // The button's item decides its key: a key of the same place goes.
        const Value coordinates = payload["coordinates"];
        const std::string key =
            contextKeyWithAction(action, {{"settings", {{"UUID", *uuid}}}, {"coordinates", coordinates}}, device);
        const std::string column = describe(coordinates, "column"), row = describe(coordinates, "row");
        for (auto known = mKnownContexts.begin(); known != mKnownContexts.end();) {
            const auto parts = partsOf(known->first);
            const bool samePlace = parts.size() >= 4 && parts[0] == device && parts[2] == column && parts[3] == row;
            known = samePlace ? mKnownContexts.erase(known) : std::next(known);
        }
        mKnownContexts[key] = context;
    }
    showTitle(*title, context);
    settings["title"] = *title;
    if (uuid)
        settings["UUID"] = *uuid;
    else
        settings.erase("UUID");
    mOutput.setSettings(settings, context);
}

void MyStreamDeckPlugin::performLaterActions() {
    std::vector<LaterAction> later;
    {
        std::lock_guard<std::mutex> hold(mLaterActionsLock);
        later.swap(mLaterActions);
    }
    for (const LaterAction& appearance : later)
        willAppearForAction(appearance.action, appearance.context, appearance.payload, appearance.device);
}

void MyStreamDeckPlugin::resolved() {
    for (const std::string& key : contextKeysWithAction(Action::runscene)) mOutput.getSettings(mKnownContexts[key]);
    performLaterActions();
    if (!mRefreshTimer) {
        mRefreshTimer = std::make_unique<QTimer>();
        mRefreshTimer->setInterval(mOptions.pollIntervalMs);
        connect(mRefreshTimer.get(), &QTimer::timeout, this, [this] { updateImages(); });
        mRefreshTimer->start();
    }
}

// ---- Keys ----

void MyStreamDeckPlugin::keyDownForAction(const std::string& action, const std::string& context, const Value& payload,
                                          const std::string&) {
    const std::optional<Action> kind = actionFromIdentifier(action);
    if (!kind) return;
    const Value settings = settingsOf(payload);
    const std::optional<std::string> uuid = nonEmpty(textOf(settings, "UUID"));
    ++mStateChanges;
    switch (*kind) {
        case Action::runscene:
            if (!uuid) return;
            makeRequest("setScene?id=" + escapeURLComponent(*uuid),
                        [this, uuid, context, action](const std::optional<Value>&) {
                            updateImageForUUID(*uuid, context, action);
                        });
            return;
        case Action::mute: return makeRequest("setMute");
        case Action::cammode: return makeRequest("setMode?mode=cam");
        case Action::screenmode: return makeRequest("setMode?mode=screen");
        case Action::videofile: return makeRequest("setMode?mode=video");
        case Action::hidecomment: return makeRequest("setHideComment");
        case Action::stopsound: return makeRequest("setSoundStop");
        case Action::pip: return makeRequest("setPIP");
        case Action::next: return makeRequest("setNext");
        case Action::prev: return makeRequest("setPrev");
        case Action::play:
            if (uuid) playMovie(*uuid);
            return;
        case Action::overlay:
            if (uuid) makeRequest("setOverlay?id=" + escapeURLComponent(*uuid));
            return;
        case Action::sound:
            if (uuid)
                makeRequest("setSound?id=" + escapeURLComponent(*uuid) + "&volume=" +
                            std::to_string(volumeOf(settings)) + "&action=" +
                            escapeURLComponent(soundActionOf(settings)));
            return;
        case Action::camera:
            if (!uuid) return;
            makeRequest("setInput?id=" + escapeURLComponent(*uuid),
                        [this, cam = switchesToCamera(settings)](const std::optional<Value>&) {
                            if (cam) makeRequest("setMode?mode=cam");
                        });
            return;
        default:
            return;
    }
}

// The movie key: a second press while its movie shows returns to the source
// that showed before it.
void MyStreamDeckPlugin::playMovie(const std::string& uuid) {
    makeRequest("getCurrentMode", [this, uuid](const std::optional<Value>& reply) {
        const std::optional<std::string> mode = firstText(reply);
        if (!mode) return;  // the studio did not answer: the press is lost
        if (uuid == mCurrentVideo && *mode == "video" && mLastMode != "video") {
            makeRequest("setMode?mode=" + escapeURLComponent(mLastMode));
            mLastMode = "video";
            mCurrentVideo.clear();
            return;
        }
        mCurrentVideo = uuid;
        mLastMode = *mode;
        makeRequest("setVideo?id=" + escapeURLComponent(uuid));
    });
}

void MyStreamDeckPlugin::keyUpForAction(const std::string& action, const std::string& context, const Value& payload,
                                        const std::string& device) {
    const std::optional<Action> kind = actionFromIdentifier(action);
    if (kind == Action::startstop) {
        makeRequest("getButtonLabel", [this](const std::optional<Value>& reply) {
            const std::optional<std::string> label = firstText(reply);
            if (label && *label != "Wait") {
                ++mStateChanges;
                makeRequest("setClickButton");
            }
        });
    } else if (kind == Action::pause) {
        ++mStateChanges;
        makeRequest("setClickPause", [this](const std::optional<Value>&) { updateImages(); });
    } else if (kind == Action::mute) {
        const std::string key = contextKeyWithAction(action, payload, device);
        makeRequest("getMute", [this, key, context](const std::optional<Value>& reply) {
            if (const std::optional<std::string> mute = firstText(reply)) {
                const bool muted = *mute == "yes";
                mOutput.setState(muted ? 1 : 0, context);
                mMutes[key] = muted;
            }
            updateImages();
        });
    }
}

// ---- The property inspector ----

void MyStreamDeckPlugin::propertyInspectorDidAppearForAction(const std::string& action, const std::string& context,
                                                             const Value&, const std::string& device) {
    const char* command = nullptr;
    switch (actionFromIdentifier(action).value_or(Action::startstop)) {
        case Action::runscene: command = "getSceneList"; break;
        case Action::sound: command = "getSoundList"; break;
        case Action::overlay: command = "getOverlayList"; break;
        case Action::play: command = "getVideoList"; break;
        case Action::camera: command = "getInputs"; break;
        default: return;
    }
    makeRequest(command, [this, action, context, device](const std::optional<Value>& reply) {
        if (reply && (reply->is_object() || reply->is_array()))
            mOutput.sendToPropertyInspector(*reply, action, context, device);
    });
}

void MyStreamDeckPlugin::messageFromPIAction(const std::string& action, const std::string& context,
                                             const Value& payload, const std::string& device) {
    HalvoLog("messageFromPIAction: %s, %s", action.c_str(), payload.dump().c_str());
    if (!device.empty() && payload.contains("settings"))
        setPrefsWithDict(settingsOf(payload), context, action, payload, device);
    if (payload.contains("sdpi_collection") && textOf(payload["sdpi_collection"], "key") == "volume") {
        const int volume = volumeOf(settingsOf(payload));
        HalvoLog("volume change to %d!", volume);
        makeRequest("setSoundVolume?volume=" + std::to_string(volume));
    }
}

// ---- Devices and the studio ----

void MyStreamDeckPlugin::deviceDidDisconnect(const std::string&) {
    mButtonTitles.clear();
    mMutes.clear();
    mViewerCounts.clear();
}

void MyStreamDeckPlugin::applicationDidLaunch(const Value&) {
    // Polling starts again when the client finds the studio's bridge again.
}

void MyStreamDeckPlugin::applicationDidTerminate(const Value& payload) {
    if (textOf(payload, "application") != std::string(kStudioApplication)) return;
    if (mRefreshTimer) HalvoLog("the studio ended: polling stopped");
    mRefreshTimer.reset();
}

}  // namespace hv::streamdeck
