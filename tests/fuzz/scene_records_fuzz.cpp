// The scene list as the settings file holds it ("SCENES": scene and group
// records). Any records make scenes or none; a scene's record, read again,
// gives the same record.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <QGuiApplication>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/UserDefaults.h"
#include "scenes/scenes/HVScene.h"
#include "tests/fuzz/FuzzStudio.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

namespace fs = std::filesystem;
using hv::Value;
using hv::fuzz::brokenPromise;

// Lives as long as the process: Qt cannot take it apart once its own statics are gone.

// The records through the settings file's own reading.
Value recordsFromSettingsText(std::string_view json) {
    const fs::path file = hv::fuzz::scratchFolder() / "scenes.json";
    std::error_code ec;
    fs::remove(file, ec);
    fs::remove(file.string() + ".bad", ec);
    std::string text = "{\"SCENES\":";
    text.append(json);
    text += "}";
    hv::fuzz::writeFile(file, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    hv::UserDefaults defaults(file);
    return defaults.objectForKey("SCENES");
}

hv::fuzz::Seeds seeds() {
    const Value records = Value::array({
        {{"title", "Intro"}, {"UUID", "6AA2C230-B32F-4A39-BCBF-553DFCB19D83"}, {"LastAspect", 1.7777778}},
        {{"title", "Set"},
         {"UUID", "7FAE1838-4C8D-492F-ADC5-4AAB0DF21DF3"},
         {"Group", true},
         {"Expanded", true},
         {"Locked", false},
         {"Children",
          Value::array({{{"title", "Inner"}, {"UUID", "47BB8837-26AE-4B55-9E38-EC27CCA9D2FE"}, {"Locked", true}},
                        {{"title", "With a sound"}, {"UUID", "S-2"}, {"SceneSound", "B-1"}}})}},
    });
    return {{"seed-scenes", records.dump(1, ' ')}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::startQuietStudio("scene_records_fuzz");
    hv::fuzz::writeSeedsIfAsked(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Value records = recordsFromSettingsText({reinterpret_cast<const char*>(data), size});
    if (!records.is_array()) return 0;
    for (const Value& record : records) {
        const hv::HVSceneRef scene = hv::HVScene::sceneWithDict(record);
        if (!scene) {
            if (record.is_object()) brokenPromise("a record that is a dictionary made no scene");
            continue;
        }
        const Value first = scene->dictionary(false, false);
        const hv::HVSceneRef again = hv::HVScene::sceneWithDict(first);
        if (!again) brokenPromise("a scene's own record made no scene");
        const Value second = again->dictionary(false, false);
        if (Value::to_cbor(first) != Value::to_cbor(second))
            brokenPromise("a scene's record changed when read again:\n%s\n%s",
                          first.dump(-1, ' ', true, Value::error_handler_t::replace).c_str(),
                          second.dump(-1, ' ', true, Value::error_handler_t::replace).c_str());
    }
    return 0;
}
