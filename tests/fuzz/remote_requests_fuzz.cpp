// The remote-control bridge's requests as the studio reads them: length-framed
// CBOR messages, each a getter or setter request with its parameters, answered
// by a studio with fake services, a program overlay list holding a picture
// and a folder, and no bridge on the other end.
//
// Input: the bytes the bridge sends.
//
// Promises checked: a message that is no request is dropped; a request gets a
// reply only for a name of the announced lists (and never for "VideoDict"),
// and the reply is a list or a dictionary that frames again; a volume
// parameter always gives a gain from 0 to 1.
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/controller/ViewController.h"
#include "app/controller/HVRemoteServerController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ipc/XPCConnection.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/overlays/OverlayController.h"
#include "tests/fuzz/FuzzStudio.h"
#include "tests/support/AppFakeCapture.h"
#include "tests/support/AppFakeServices.h"
#include "tests/support/LiveFakes.h"

namespace {

using hv::HVRemoteServerController;
using hv::Value;
using hv::fuzz::brokenPromise;

std::filesystem::path gHome;

// One studio per input: the controller and its fakes, as the main window has them.
struct Studio {
    Studio()
        : defaults(std::make_unique<hv::UserDefaults>(gHome / "defaults.json")), services(*defaults) {
        defaults->setWritesCoalesced(true);
        hv::ViewController::Environment env;
        env.defaults = defaults.get();
        env.services = &services;
        env.view = &view;
        env.runLoop = &loop;
        env.center = &center;
        env.capture = &capture;
        env.live = &live;
        env.session = &session;
        controller = std::make_unique<hv::ViewController>(env);
        controller->viewDidLoad();
        controller->viewWillAppear();
        loop.advance(0.25);
        capture.recents = {(gHome / "missing.mp4").string()};
        remote = std::make_unique<HVRemoteServerController>(*controller, gHome / "no-bridge.sock");
    }
    ~Studio() {
        remote.reset();
        loop.advance(60);
        controller.reset();
    }
    std::unique_ptr<hv::UserDefaults> defaults;
    hv::test::AppFakeServices services;
    hv::test::AppFakeView view;
    hv::test::RecordingLiveServices live;
    hv::test::RecordingSessionServices session;
    hv::test::ManualRunLoop loop;
    hv::NotificationCenter center;
    hv::test::AppFakeCapture capture;
    std::unique_ptr<hv::ViewController> controller;
    std::unique_ptr<HVRemoteServerController> remote;
};

// The program overlay list, made once: a red picture and a folder.
void makeOverlayList() {
    static hv::UserDefaults listDefaults(gHome / "overlays.json");
    hv::OverlayController::Options options;
    options.defaults = &listDefaults;
    static hv::OverlayController list(options);
    hv::OverlayController::setProgramOverlayController(&list);
    list.setupOverlays(false);
    QImage picture(80, 40, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    const std::string path = (gHome / "red.png").string();
    picture.save(QString::fromStdString(path), "PNG");
    hv::HVOutlineItemList items = list.savedItems();
    items.push_back(hv::HVOverlay::initWithFile(path));
    list.setOverlays(items);
}

bool listed(const HVRemoteServerController::Request& request) {
    const auto& names = request.isGet ? HVRemoteServerController::getterNames() : HVRemoteServerController::setterNames();
    return std::find(names.begin(), names.end(), request.name) != names.end();
}

void answer(Studio& studio, const Value& message) {
    const std::optional<HVRemoteServerController::Request> request = HVRemoteServerController::requestOf(message);
    if (!request) {
        if (message.is_object() && message.contains("id") &&
            (message.contains("get") ? message["get"] : message.value("set", Value())).is_string())
            brokenPromise("a request was dropped");
        return;
    }
    const float volume = HVRemoteServerController::volumeParameter(request->params);
    if (!(volume >= 0.0f && volume <= 1.0f)) brokenPromise("a volume parameter gave the gain %g", double(volume));
    const std::optional<Value> reply = request->isGet ? studio.remote->get(request->name, request->params)
                                                      : studio.remote->set(request->name, request->params);
    studio.loop.advance(0.5);
    if (!reply) return;
    if (!listed(*request) || request->name == "VideoDict")
        brokenPromise("the name \"%s\" got a reply", request->name.c_str());
    if (!reply->is_array() && !reply->is_object()) brokenPromise("the reply to \"%s\" is no list", request->name.c_str());
    std::string framed = hv::ipc::frameMessage({{"id", request->id}, {"reply", *reply}});
    bool broken = false;
    if (!hv::ipc::takeMessage(framed, broken) || broken) brokenPromise("the reply does not frame");
}

hv::fuzz::Seeds seeds() {
    std::string stream;
    int id = 0;
    auto add = [&](const char* kind, const char* name, const Value& params) {
        stream += hv::ipc::frameMessage({{"id", ++id}, {kind, name}, {"params", params}});
    };
    for (const std::string& name : HVRemoteServerController::getterNames()) add("get", name.c_str(), Value::object());
    add("get", "VideoImage", {{"id", "missing.mp4"}});
    add("get", "OverlayImage", {{"id", "no-such-overlay"}});
    add("get", "SceneImage", {{"id", ""}});
    std::string setters;
    std::swap(stream, setters);
    for (const char* name : {"Mute", "Next", "Prev", "HideComment", "PIP", "ClickPause", "SoundStop"})
        add("set", name, Value::object());
    add("set", "Scene", {{"id", "6D1C2E0A-0000-4000-8000-000000000000"}});
    add("set", "Mode", {{"mode", "screen"}});
    add("set", "Input", {{"id", "Camera"}});
    add("set", "Sound", {{"id", "bell.wav"}, {"volume", "80"}, {"action", "loop"}});
    add("set", "SoundVolume", {{"volume", "35"}});
    add("set", "Overlay", {{"id", "no-such-overlay"}});
    add("set", "Video", {{"id", "missing.mp4"}});
    add("set", "ClickButton", Value::object());
    std::swap(stream, setters);
    return {{"seed-getters", stream}, {"seed-setters", setters}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::writeSeedsIfAsked(seeds);
    gHome = hv::fuzz::startQuietStudio("remote_requests_fuzz");
    std::filesystem::create_directories(gHome);
    makeOverlayList();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Studio studio;
    std::string buffer(reinterpret_cast<const char*>(data), size);
    bool broken = false;
    while (std::optional<Value> message = hv::ipc::takeMessage(buffer, broken)) answer(studio, *message);
    return 0;
}
