#include "foundation/JSONText.h"

#include <cmath>
#include <optional>

#include "foundation/HalvoLogger.h"

namespace hv {
namespace {

// Why `value` cannot be written as JSON, or nothing when it can. `where` is
// the JSON pointer of the value, for the log line.
std::optional<std::string> unwritable(const Value& value, const std::string& where) {
    switch (value.type()) {
    case Value::value_t::number_float:
        if (!std::isfinite(value.get<double>())) return "the number at " + where + " is not finite";
        return std::nullopt;
    case Value::value_t::binary:
        return "the value at " + where + " is binary data";
    case Value::value_t::discarded:
        return "the value at " + where + " is not a value";
    case Value::value_t::object:
        for (const auto& [key, item] : value.items()) {
            if (auto reason = unwritable(item, where + "/" + key)) return reason;
        }
        return std::nullopt;
    case Value::value_t::array:
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto reason = unwritable(value[i], where + "/" + std::to_string(i))) return reason;
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

}  // namespace

std::string jsonString(const Value& record, bool pretty) {
    std::optional<std::string> reason;
    if (!record.is_object() && !record.is_array())
        reason = "the top-level value is neither a dictionary nor an array";
    else
        reason = unwritable(record, "");
    if (!reason) {
        try {
            return record.dump(pretty ? 2 : -1);
        } catch (const std::exception& error) {  // text that is not valid UTF-8
            reason = error.what();
        }
    }
    HalvoLog("json: error: %s", reason->c_str());
    return "{}";
}

}  // namespace hv
