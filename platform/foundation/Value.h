#pragma once
// The system's record type: dictionaries, arrays, numbers, strings and binary data.
#include <nlohmann/json.hpp>

namespace hv {

using Value = nlohmann::json;

}  // namespace hv
