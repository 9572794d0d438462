#pragma once
// JSON text of a dictionary or an array.
#include <string>

#include "platform/foundation/Value.h"

namespace hv {

// UTF-8 JSON text of `record` (a dictionary or an array), indented when `pretty`.
// When the record cannot be written as JSON (not a dictionary or array, a number
// that is not finite, binary data, text that is not valid UTF-8) it logs
// "json: error: <reason>" and gives "{}".
std::string jsonString(const Value& record, bool pretty);

}  // namespace hv
