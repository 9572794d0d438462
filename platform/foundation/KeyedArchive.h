#pragma once
// Keyed archives of property-list values, in the structure every keyed-archive
// reader expects, on a binary property list:
//
//   { "$archiver": "NSKeyedArchiver", "$version": 100000,
//     "$top": { "root": UID }, "$objects": [ "$null", … ] }
//
// Each value is one entry of "$objects" and containers refer to their members
// by UID (the entry's index). Strings, numbers, booleans and data are stored as
// themselves; a dictionary is { "NS.keys": [UID…], "NS.objects": [UID…],
// "$class": UID } and an array { "NS.objects": [UID…], "$class": UID }, whose
// class entries name "NSDictionary" and "NSArray". Equal strings share an entry.
//
// The reader takes any well-formed keyed archive of property-list types:
// dictionaries (string keys), arrays, strings, numbers, booleans, data and dates
// (NSDate becomes seconds since 1970, the system's date form), in their plain and
// mutable classes. It refuses everything else, and refuses before building any
// value that goes past its limits: the file's size, the object table's size, one
// entry's size, the nesting depth, and the number of values and bytes a shared
// entry would expand to. A reference cycle is refused.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace hv {

struct KeyedArchiveLimits {
    std::uint64_t maxFileBytes = 1ull << 30;
    std::size_t maxObjects = 1'000'000;        // entries of the property list's object table
    std::uint64_t maxEntryBytes = 512u << 20;  // one string or data entry
    std::size_t maxDepth = 64;                 // containers inside containers
    std::uint64_t maxValues = 1'000'000;       // values built, an entry counted each time it is used
    std::uint64_t maxBytes = 1ull << 30;       // string and data bytes built, likewise …
    std::uint64_t maxBytesPerArchiveByte = 4;  // … and at most this many per byte of the archive
};

class KeyedArchiver {
public:
    // The archive of `root`. Null members are written as references to "$null".
    // Nothing, with the reason in `error`, when `root` nests too deeply.
    static std::optional<std::vector<std::uint8_t>> archivedDataWithRootObject(const Value& root,
                                                                               std::string* error = nullptr);
    // Writes the archive of `root` to `file` atomically (a temporary file beside
    // it, flushed, renamed over it). False, with the reason, when it could not.
    static bool archiveRootObject(const Value& root, const std::filesystem::path& file, std::string* error = nullptr);
};

class KeyedUnarchiver {
public:
    // The root value of a keyed archive; nothing, with the reason in `error`,
    // when the bytes are not a readable keyed archive within `limits`.
    static std::optional<Value> unarchiveObjectWithData(std::span<const std::uint8_t> bytes,
                                                        std::string* error = nullptr,
                                                        const KeyedArchiveLimits& limits = {});
    static std::optional<Value> unarchiveObjectWithFile(const std::filesystem::path& file, std::string* error = nullptr,
                                                        const KeyedArchiveLimits& limits = {});
};

}  // namespace hv
