// The remote's scene, source, picture-in-picture and comment commands.
#include "app/controller/ViewController.h"

#include "app/controller/HVRemoteServerController.h"
#include "foundation/HalvoLogger.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {
namespace {

// The bridge gets each of these answers as an array of one string, such as ["Done"].
Value reply(const char* text) { return Value::array({text}); }

// Gives "" alike for parameters that are no object, a missing key and a value that is not a
// string, so the commands below need no checks of their own.
std::string param(const Value& params, const char* key) {
    if (!params.is_object()) return {};
    const auto found = params.find(key);
    return found != params.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The last of the sorted inputs saved under that name (two cameras of one
// model share it), or none.
HVVideoInputRef lastInputSavedAs(HVVideoInputController* inputs, const std::string& saveName) {
    // Each match overwrites the one before, so the last in sorted order wins. It stays null for an
    // empty name or when nothing matches.
    HVVideoInputRef found;
    if (!inputs || saveName.empty()) return found;
    for (const HVVideoInputRef& input : inputs->sortedVideoInputs())
        if (input->saveName() == saveName) found = input;
    return found;
}

}  // namespace

std::optional<Value> HVRemoteServerController::getInputs(const std::string& name) {
    HVVideoInputController* inputs = mController.services().inputController();
    if (name == "Inputs") {
        // Without an input controller this stays an empty array, so the reply still has its
        // "items" key.
        Value items = Value::array();
        if (inputs)
            for (const HVVideoInputRef& input : inputs->sortedVideoInputs())
                items.push_back({{"UUID", input->saveName()}, {"title", input->name()}});
        return Value{{"items", items}};
    }
    if (name == "DefaultCamera") return Value::array({inputs ? inputs->defaultCamera() : std::string()});
    return std::nullopt;
}

// Returns nothing only for a name that is not handled here. A command that is refused or finds no
// target still gets its reply.
std::optional<Value> HVRemoteServerController::setSceneOrSource(const std::string& name, const Value& params) {
    if (name == "Next" || name == "Prev") {
        if (name == "Next")
            mController.nextScene();
        else
            mController.prevScene();
        return reply("Clicked it!");
    }
    if (name == "Scene") {
        mController.pickSceneByID(param(params, "id"));
        return reply("Done");
    }
    if (name == "Mode") {
        // An unknown or missing mode matches none of the three tests, changes nothing and is still
        // answered.
        const std::string mode = param(params, "mode");
        if (mode == "cam") mController.camPicked(false);
        if (mode == "screen") mController.screenPicked(false);
        if (mode == "video") mController.recentMoviePicked(std::nullopt);
        return reply("Done");
    }
    if (name == "Input") {
        // The lock is tested before the lookup, so a locked scene gives its warning even when the
        // id names no input.
        if (mController.checkSceneLockedWithWarning()) return reply("Done");
        HVVideoInputRef input = lastInputSavedAs(mController.services().inputController(), param(params, "id"));
        if (input) mController.switchToVideoDevice(input);
        return reply("Done");
    }
    if (name == "PIP") {
        if (!mController.checkSceneLockedWithWarning()) mController.showHidePip();
        return reply("Done");
    }
    if (name == "HideComment") {
        mController.hideLastComment();
        return reply("Done");
    }
    return std::nullopt;
}

}  // namespace hv
