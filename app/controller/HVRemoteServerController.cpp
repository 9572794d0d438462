/*
 * Lets a bridge process read the app's state and operate it over a socket connection. Once
 * connected, it announces the names it answers to; each message is then parsed on the connection's
 * thread and carried to the main thread, where get or set produces the reply sent back under the
 * request's id. Both first offer the name to helpers for overlays, movies, inputs or scenes, and
 * then compare it with the names handled here. A name that nobody takes yields no value, and then
 * nothing is sent.
 */
#include "app/controller/ViewController.h"

#include "app/controller/HVRemoteServerController.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/controller/ButtonState.h"
#include "foundation/HalvoLogger.h"
#include "platform/ipc/XPCConnection.h"
#include "scenes/scenes/HVSceneController.h"
#include "scenes/sounds/HVSound.h"
#include "scenes/sounds/HVSoundController.h"

namespace hv {
namespace {

constexpr const char* kBridgeService = "com.halvo.HalvoVidaRemoteXPCServer";

// Single texts travel as an array of one, so the mode "cam" is sent as ["cam"].
Value one(const std::string& text) { return Value::array({text}); }

// A missing key, a value that is not a string and params that are no object all give "", so
// callers can't tell them apart. A volume sent as the number 50 therefore counts as not given.
std::string stringParam(const Value& params, const char* key) {
    if (!params.is_object()) return {};
    const auto found = params.find(key);
    return found != params.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The item's uuid → its JSON dictionary, merged with its members' for a group.
void addDictFor(const HVOutlineItemRef& item, Value& into) {
    // The result is flat: members of a group land beside it, not inside it. An item without a
    // dictionary is left out, but its children are still visited.
    const Value json = item->dictionaryJSON();
    if (!json.is_null()) into[item->uuid()] = json;
    if (item->group())
        for (const HVOutlineItemRef& child : item->children()) addDictFor(child, into);
}

Value dictForTree(const HVOutlineItemList& items) {
    // Starts as an object so that an empty tree gives {} and not null.
    Value all = Value::object();
    for (const HVOutlineItemRef& item : items) addDictFor(item, all);
    return all;
}

Value listOf(const HVOutlineItemList& items) {
    // Takes the given items only and does not descend into groups, unlike dictForTree. With no
    // items the reply is still {"items": []}.
    Value list = Value::array();
    for (const HVOutlineItemRef& item : items)
        if (Value json = item->dictionaryJSON(); !json.is_null()) list.push_back(std::move(json));
    return Value{{"items", list}};
}

// "data:image/jpg;base64,…" of the picture as JPEG at quality 0.75, or "".
std::string jpegDataURL(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "JPEG", 75) || bytes.isEmpty()) return {};
    return "data:image/jpg;base64," + bytes.toBase64().toStdString();
}

// A 144 × 144 black tile with the picture 72 high, centred, in its upper
// half; a green frame of 6 around it for the scene on air.
QImage thumbnailTile(const QImage& picture, bool current) {
    QImage tile(144, 144, QImage::Format_RGB32);
    tile.fill(Qt::black);
    // A picture without height would divide by zero below, so the plain black tile is returned.
    if (picture.isNull() || picture.height() == 0) return tile;
    // The height is fixed at 72 and the width follows the aspect: 1280 × 720 gives 128 wide and x
    // = 8. A picture wider than 2:1 exceeds the tile and is cut at both sides.
    const int width = int(float(picture.width()) / float(picture.height()) * 72.0f);
    const int x = (144 - width) / 2;
    // The picture's box {x, 36, w, 72} with the origin at the bottom left.
    const QRect box(x, 144 - 36 - 72, width, 72);
    QPainter painter(&tile);
    painter.drawImage(box, picture);
    if (current) {
        painter.setPen(QPen(QColor(0, 255, 0), 6));
        // The pen is centred on the line it draws. Moving the rectangle out by half its width of 6
        // puts the frame's inner edge on the picture's border, so it covers none of the picture.
        painter.drawRect(box.adjusted(-3, -3, 3, 3));
    }
    return tile;
}

}  // namespace

// Only announced to the bridge: received() and get() do not check a request against this list. A
// new getter needs its name here and a branch that answers it.
const std::vector<std::string>& HVRemoteServerController::getterNames() {
    static const std::vector<std::string> names = {
        "ButtonLabel", "SceneList",   "SceneDict",     "SceneImage",  "CurrentScene", "Mute",       "Viewers",
        "Inputs",      "DefaultCamera", "VideoList",   "OverlayList", "OverlayDict",  "VideoDict",  "OverlayImage",
        "VideoImage",  "CurrentMode", "Info",          "PauseButtonLabel", "SoundList", "SoundDict"};
    return names;
}

const std::vector<std::string>& HVRemoteServerController::setterNames() {
    static const std::vector<std::string> names = {"ClickButton", "Scene",     "Mute",     "Input",       "Mode",
                                                   "PIP",         "Video",     "Overlay",  "Sound",       "ClickPause",
                                                   "Next",        "Prev",      "SoundVolume", "HideComment", "SoundStop"};
    return names;
}

HVRemoteServerController::HVRemoteServerController(ViewController& controller, std::filesystem::path socket)
    : mController(controller),
      mSocket(socket.empty() ? ipc::XPCConnection::socketForService(kBridgeService) : std::move(socket)) {
    startXPC();
}

HVRemoteServerController::~HVRemoteServerController() {
    // The connection's handlers read mConnection on its thread: that thread
    // ends before the member lets the connection go.
    if (mConnection) mConnection->stop();
    mConnection.reset();
}

void HVRemoteServerController::startXPC() {
    if (mConnection) return;
    ipc::XPCConnection::Handlers handlers;
    handlers.connected = [this] {
        HalvoLog("init connection to %s", kBridgeService);
        mConnection->send({{"getters", getterNames()}, {"setters", setterNames()}});
    };
    handlers.message = [this](const Value& message) { received(message); };
    // The member is assigned before resume() because the connected handler sends through it.
    mConnection = std::make_unique<ipc::XPCConnection>(mSocket, std::move(handlers));
    mConnection->resume();
}

std::optional<HVRemoteServerController::Request> HVRemoteServerController::requestOf(const Value& message) {
    // Without an id a reply could not be matched to its request, so the message is dropped. The id
    // is kept as whatever JSON value it was and returned unchanged: {"id": 7, "get": "Mute"} is
    // answered by {"id": 7, "reply": ["no"]} while the microphone is on.
    if (!message.is_object() || !message.contains("id")) return std::nullopt;
    Request request;
    request.id = message["id"];
    request.isGet = message.contains("get");
    // "get" wins when both keys are present. With neither, the name is null and the check below
    // rejects the message.
    const Value name = request.isGet ? message["get"] : message.value("set", Value());
    if (!name.is_string()) return std::nullopt;
    request.name = name.get<std::string>();
    request.params = message.value("params", Value::object());
    return request;
}

// On the connection's thread: the work and the reply happen on the main thread.
void HVRemoteServerController::received(const Value& message) {
    std::optional<Request> request = requestOf(message);
    if (!request) return;
    // The closure owns the request, since it may run after this call has returned and the message
    // is gone.
    mController.onMain([this, request = std::move(*request)] {
        const std::optional<Value> reply =
            request.isGet ? get(request.name, request.params) : set(request.name, request.params);
        if (reply) mConnection->send({{"id", request.id}, {"reply", *reply}});
    });
}

// The order matters: the end message comes first because a click then only dismisses it, and the
// busy states come before the model's own title. A hidden main button also reads "Wait".
std::string HVRemoteServerController::getButtonLabel() {
    if (mController.showingEndMessage()) return "OK";
    if (mController.stoppingFlag() || mController.startingOrStopping() || mController.stopAfterWaitingForYouTube())
        return "Wait";
    const ButtonStateModel model = computeButtonState(mController.buttonStateInput());
    if (!model.mainVisible) return "Wait";
    return model.mainTitle;
}

std::string HVRemoteServerController::getCurrentScene() {
    HVSceneController* scenes = HVSceneController::sharedController();
    HVSceneRef scene = scenes ? scenes->currentScene() : nullptr;
    return scene ? scene->uuid() : std::string();
}

float HVRemoteServerController::volumeParameter(const Value& params) {
    const std::string text = stringParam(params, "volume");
    // No volume given means full volume.
    if (text.empty()) return 1.0f;
    // A percent outside 0–100 (a negative one gave no number at all) is held to its end.
    long percent = 0;
    // On overflow from_chars leaves percent at 0, so the sign of the text picks the end of the
    // range. Text without a leading number also stays at 0, which is silence.
    if (std::from_chars(text.data(), text.data() + text.size(), percent).ec == std::errc::result_out_of_range)
        percent = text.front() == '-' ? 0 : 100;
    // The exponent bends the scale but keeps its ends: 0 stays 0, 100 gives 1.0 and 50 gives about
    // 0.35.
    return std::pow(float(std::clamp(percent, 0L, 100L)) / 100.0f, 1.5f);
}

std::string HVRemoteServerController::sceneImage(const std::string& uuid) {
    HVSceneController* scenes = HVSceneController::sharedController();
    if (uuid.empty() || !scenes) return {};
    // The cast turns away items that are not scenes. Like an unknown uuid or a missing preview,
    // they give "", which SceneImage sends as an empty icon.
    auto scene = std::dynamic_pointer_cast<HVScene>(scenes->itemWithUUID(uuid));
    if (!scene) return {};
    const QImage preview = scene->previewImage();
    if (preview.isNull()) return {};
    return jpegDataURL(thumbnailTile(preview, uuid == getCurrentScene()));
}

std::optional<Value> HVRemoteServerController::get(const std::string& name, const Value& params) {
    if (std::optional<Value> reply = getOverlaysAndMovies(name, params)) return reply;
    if (std::optional<Value> reply = getInputs(name)) return reply;
    // Worked out before the names are compared because the single getters and "Info" share these
    // values.
    const ButtonStateModel model = computeButtonState(mController.buttonStateInput());
    const std::string pauseLabel = model.pauseVisible ? model.pauseTitle : "None";
    const std::string mute = mController.muteMic() ? "yes" : "no";
    const std::string viewers = std::to_string(mController.viewCount());
    if (name == "ButtonLabel") return one(getButtonLabel());
    if (name == "PauseButtonLabel") return one(pauseLabel);
    if (name == "CurrentScene") return one(getCurrentScene());
    if (name == "Mute") return one(mute);
    if (name == "Viewers") return one(viewers);
    if (name == "CurrentMode") {
        // Any source other than 1 and 2 is reported as "cam".
        const int source = mController.currentSource();
        return one(source == 1 ? "screen" : source == 2 ? "video" : "cam");
    }
    HVSceneController* scenes = HVSceneController::sharedController();
    HVSoundController* sounds = HVSoundController::sharedController();
    const HVOutlineItemList sceneItems = scenes ? scenes->treeItems() : HVOutlineItemList();
    const HVOutlineItemList soundItems = sounds ? sounds->treeItems() : HVOutlineItemList();
    if (name == "SceneList") {
        const HVSceneRef current = scenes ? scenes->currentScene() : nullptr;
        const HVSceneRef next = scenes ? scenes->transitionScene() : nullptr;
        Value items = Value::array();
        for (const HVOutlineItemRef& item : sceneItems) {
            Value json = item->dictionaryJSON();
            if (json.is_null()) continue;
            // During a transition two entries can carry the mark, the scene on air and the one
            // coming in. The others lack the key altogether; it is never sent as false.
            if ((current && item->uuid() == current->uuid()) || (next && item->uuid() == next->uuid()))
                json["CURRENT"] = true;
            items.push_back(std::move(json));
        }
        return Value{{"items", items}};
    }
    if (name == "SceneDict") return dictForTree(sceneItems);
    if (name == "SceneImage") return Value{{"icon", sceneImage(stringParam(params, "id"))}};
    if (name == "SoundList") return listOf(soundItems);
    if (name == "SoundDict") return dictForTree(soundItems);
    // Here the values are plain strings, not the arrays of one that the single getters return.
    if (name == "Info")
        return Value{{"ButtonLabel", getButtonLabel()},
                     {"PauseButtonLabel", pauseLabel},
                     {"CurrentScene", getCurrentScene()},
                     {"Mute", mute},
                     {"Viewers", viewers}};
    return std::nullopt;
}

std::optional<Value> HVRemoteServerController::set(const std::string& name, const Value& params) {
    if (std::optional<Value> reply = setSceneOrSource(name, params)) return reply;
    if (std::optional<Value> reply = setOverlaysAndMovies(name, params)) return reply;
    if (name == "ClickButton") {
        // While the end message shows, the click only closes it and does not reach loginLogout.
        if (mController.showingEndMessage()) {
            mController.dismissEndMessage();
            return one("Clicked it!");
        }
        // A hidden button is not pressed on the bridge's behalf; the request is still answered,
        // with the refusal as text.
        if (!computeButtonState(mController.buttonStateInput()).mainVisible) return one("Couldn't click it!");
        mController.appBecameActive();
        mController.loginLogout(ViewController::Sender::Other);
        return one("Clicked it!");
    }
    if (name == "ClickPause") {
        mController.pauseRecording();
        return one("Clicked it!");
    }
    if (name == "Mute") {
        // Toggles whatever the current state is and ignores the params, so sending it twice
        // changes nothing in the end.
        mController.setMuteMic(!mController.muteMic());
        return one("Done");
    }
    if (name == "Sound" || name == "SoundVolume" || name == "SoundStop") {
        // "Done" acknowledges the request only. It is also sent when playSound found no player or
        // no matching sound.
        playSound(name, params);
        return one("Done");
    }
    return std::nullopt;
}

void HVRemoteServerController::playSound(const std::string& name, const Value& params) {
    HVSoundController* sounds = HVSoundController::sharedController();
    if (!sounds || !sounds->soundEffectPlayer()) return;
    HVSoundEffectPlayer& player = *sounds->soundEffectPlayer();
    const float volume = volumeParameter(params);
    if (name == "SoundStop") {
        player.stopCurrentSound();
        return;
    }
    if (name == "SoundVolume") {
        HalvoLog("Setting sound volume to %f", volume);
        player.setVolume(volume);
        return;
    }
    const std::string id = stringParam(params, "id");
    std::string action = stringParam(params, "action");
    // A missing action and the literal text "(null)" both fall back to "stop".
    if (action.empty() || action == "(null)") action = "stop";
    HalvoLog("Play sound %s at volume %f (action: %s)", std::filesystem::path(id).filename().c_str(), volume,
             action.c_str());
    if (auto item = std::dynamic_pointer_cast<HVSound>(sounds->itemWithUUID(id))) {
        // Action and volume are set on a copy, so they apply to this playing and the listed sound
        // keeps its own settings.
        auto copy = std::dynamic_pointer_cast<HVSound>(item->copy());
        if (!copy) return;
        copy->setAction(action);
        copy->setVolume(volume);
        player.playSound(copy);
        return;
    }
    // An id that matches no sound but contains a dot is passed to the player as it stands, with
    // the volume and action beside it. Without a dot it is ignored.
    if (id.find('.') != std::string::npos) player.playSound(id, volume, action);
}

}  // namespace hv
