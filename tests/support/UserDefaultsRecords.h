#pragma once
// The records a defaults writer stores over and over in the kill tests of the
// user defaults: each numbered, big enough that writing one takes several
// system calls (so a kill can land in the middle of a write).
#include <cstdint>
#include <string>

#include "platform/foundation/Value.h"

namespace hv::test {

inline Value userDefaultsRecord(std::int64_t n) {
    return {{"n", n}, {"blob", std::string(64 * 1024 + n % 997, static_cast<char>('a' + n % 26))}};
}

// The number of a stored record; 0 when there is none yet, -1 when it is not one.
inline std::int64_t userDefaultsRecordNumber(const Value& record) {
    return record.is_object() ? record.value("n", std::int64_t{-1}) : 0;
}

}  // namespace hv::test
