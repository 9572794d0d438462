#pragma once
// The studio's end of remote control. A bridge service of the studio's own
// family (it serves a push-button deck over the network) listens on
// "com.halvo.HalvoVidaRemoteXPCServer.sock" in the private runtime folder;
// this controller connects to it (again every 2 s while it is absent or after
// it restarts), tells it the names of the getters and setters it answers, and
// answers its requests on the main thread.
//
// Messages (dictionaries):
//   to the bridge:   {"getters": [...], "setters": [...]}
//                    {"id": n, "reply": <array or dictionary>}
//   from the bridge: {"id": n, "get": name, "params": {string: string}}
//                    {"id": n, "set": name, "params": {string: string}}
// A name outside the lists, and the getter "VideoDict", get no reply.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace hv {

namespace ipc {
class XPCConnection;
}
class ViewController;

class HVRemoteServerController {
public:
    static const std::vector<std::string>& getterNames();
    static const std::vector<std::string>& setterNames();

    // `socket`: where the bridge listens (tests pass their own).
    HVRemoteServerController(ViewController& controller, std::filesystem::path socket = {});
    ~HVRemoteServerController();

    // A request as the bridge sends it: its id (any value, sent back as it
    // is), getter or setter, name and parameters ({} when absent).
    struct Request {
        Value id;
        bool isGet = false;
        std::string name;
        Value params;
    };
    // The request a message holds, or none for a message that is no request.
    static std::optional<Request> requestOf(const Value& message);

    // The answer to one request, or nothing for a name that gets no reply.
    // Main thread.
    std::optional<Value> get(const std::string& name, const Value& params);
    std::optional<Value> set(const std::string& name, const Value& params);

    // The main button's label as the remote shows it.
    std::string getButtonLabel();
    std::string getCurrentScene();

    // "volume" 0–100 → (v / 100)^1.5, held to 0–100; absent → 1.
    static float volumeParameter(const Value& params);

    // The scene's thumbnail for the remote, as a JPEG data URL; "" when none.
    std::string sceneImage(const std::string& uuid);
    // Overlays and movies (HVRemoteServerOverlays.cpp): the answer to those
    // names, or nothing for the other names.
    std::optional<Value> getOverlaysAndMovies(const std::string& name, const Value& params);
    std::optional<Value> setOverlaysAndMovies(const std::string& name, const Value& params);
    // Thumbnails as JPEG data URLs ("" when none): an overlay's (a folder for
    // a group), and the frame halfway through a movie file with a play mark.
    std::string overlayImage(const std::string& uuid);
    static std::string videoImage(const std::string& path);

private:
    void startXPC();
    // Scenes, sources, picture-in-picture and the promoted comment: "Scene",
    // "Next", "Prev", "Input", "Mode", "PIP", "HideComment".
    std::optional<Value> setSceneOrSource(const std::string& name, const Value& params);
    // The video inputs: "Inputs" and "DefaultCamera"; nothing for the other names.
    std::optional<Value> getInputs(const std::string& name);
    void playSound(const std::string& name, const Value& params);
    void received(const Value& message);

    ViewController& mController;
    std::filesystem::path mSocket;
    std::unique_ptr<ipc::XPCConnection> mConnection;
};

}  // namespace hv
