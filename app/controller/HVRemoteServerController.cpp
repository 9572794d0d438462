#include "app/controller/HVRemoteServerController.h"

#include <cmath>

#include "app/controller/ButtonState.h"
#include "app/controller/ViewController.h"
#include "foundation/HalvoLogger.h"
#include "platform/ipc/XPCConnection.h"
#include "scenes/scenes/HVSceneController.h"

namespace hv {
namespace {

constexpr const char* kBridgeService = "com.halvo.HalvoVidaRemoteXPCServer";

Value one(const std::string& text) { return Value::array({text}); }

std::string stringParam(const Value& params, const char* key) {
    if (!params.is_object()) return {};
    const auto found = params.find(key);
    return found != params.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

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

HVRemoteServerController::~HVRemoteServerController() { mConnection.reset(); }

void HVRemoteServerController::startXPC() {
    if (mConnection) return;
    ipc::XPCConnection::Handlers handlers;
    handlers.connected = [this] {
        HalvoLog("init connection to %s", kBridgeService);
        mConnection->send({{"getters", getterNames()}, {"setters", setterNames()}});
    };
    handlers.message = [this](const Value& message) { received(message); };
    mConnection = std::make_unique<ipc::XPCConnection>(mSocket, std::move(handlers));
    mConnection->resume();
}

// On the connection's thread: the work and the reply happen on the main thread.
void HVRemoteServerController::received(const Value& message) {
    if (!message.is_object() || !message.contains("id")) return;
    const Value id = message["id"];
    const bool isGet = message.contains("get");
    const Value nameValue = isGet ? message["get"] : message.value("set", Value());
    if (!nameValue.is_string()) return;
    const std::string name = nameValue.get<std::string>();
    const Value params = message.value("params", Value::object());
    mController.onMain([this, id, isGet, name, params] {
        const std::optional<Value> reply = isGet ? get(name, params) : set(name, params);
        if (reply) mConnection->send({{"id", id}, {"reply", *reply}});
    });
}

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
    if (text.empty()) return 1.0f;
    const float v = float(std::atoi(text.c_str()));
    return std::pow(v / 100.0f, 1.5f);
}

std::optional<Value> HVRemoteServerController::get(const std::string& name, const Value& params) {
    (void)params;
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
        const int source = mController.currentSource();
        return one(source == 1 ? "screen" : source == 2 ? "video" : "cam");
    }
    if (name == "Info")
        return Value{{"ButtonLabel", getButtonLabel()},
                     {"PauseButtonLabel", pauseLabel},
                     {"CurrentScene", getCurrentScene()},
                     {"Mute", mute},
                     {"Viewers", viewers}};
    return std::nullopt;
}

std::optional<Value> HVRemoteServerController::set(const std::string& name, const Value& params) {
    (void)params;
    if (name == "ClickButton") {
        if (mController.showingEndMessage()) {
            mController.dismissEndMessage();
            return one("Clicked it!");
        }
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
        mController.setMuteMic(!mController.muteMic());
        return one("Done");
    }
    return std::nullopt;
}

}  // namespace hv
