#pragma once
// The sound server's output devices as the audio monitor's menu lists them.
#include <cstdint>
#include <string>
#include <vector>

#include "app/controller/OutputMenus.h"

namespace hv {

// In the server's order, each titled with its description.
std::vector<OutputAudioDevice> soundServerOutputDevices();
// The id of the output of that UID, 0 when the server has none.
std::uint32_t soundServerDeviceID(const std::string& uid);

}  // namespace hv
