#include "platform/imagecapture/ScriptedPhotoCameras.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/foundation/Value.h"

namespace hv::imagecapture {

std::string scriptedCamerasFile() {
    const char* file = std::getenv(kScriptedCamerasVariable);
    return file ? file : "";
}

std::vector<ScriptedCamera> readScriptedCameras(const std::string& file) {
    std::vector<ScriptedCamera> cameras;
    if (file.empty()) return cameras;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const Value script = Value::parse(text.str(), nullptr, false);
    if (!script.is_object() || !script.contains("cameras") || !script["cameras"].is_array()) return cameras;
    for (const Value& entry : script["cameras"]) {
        if (!entry.is_object()) continue;
        ScriptedCamera camera;
        camera.device.name = entry.value("name", std::string("Scripted Camera"));
        camera.device.vendorID = uint16_t(entry.value("vendor", 0));
        camera.device.productID = uint16_t(entry.value("product", 0));
        camera.device.serialNumber = entry.value("serial", std::string());
        camera.device.busNumber = uint8_t(entry.value("bus", 1));
        for (int port : entry.value("ports", std::vector<int>{1})) camera.device.ports.push_back(uint8_t(port));
        const auto colour = entry.value("colour", std::vector<int>{128, 128, 128});
        for (size_t i = 0; i < 3 && i < colour.size(); ++i) camera.colour[i] = uint8_t(colour[i]);
        camera.width = entry.value("width", 320);
        camera.height = entry.value("height", 240);
        camera.startResults = entry.value("startResults", std::vector<int>{});
        camera.failAfterFrames = entry.value("failAfterFrames", 0);
        camera.failCode = entry.value("failCode", -7);
        cameras.push_back(std::move(camera));
    }
    return cameras;
}

}  // namespace hv::imagecapture
