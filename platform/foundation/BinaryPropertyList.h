#pragma once
// Binary property lists ("bplist00"): a table of objects (null, booleans,
// integers, reals, dates, data, strings, UIDs, arrays and dictionaries) that
// refer to each other by index, an offset table and a 32-byte trailer.
//
// The writer builds the table object by object and lays it out at the end. The
// reader checks the layout against the bytes before anything is read: the
// trailer's sizes, every offset, every object's header and the length of its
// payload; a reference is checked when it is followed. Objects are parsed to
// headers and views into the bytes; nothing is copied or expanded, so a small
// file that refers to one object many times costs no more than the file itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hv::plist {

// Seconds between 1970-01-01 and 2001-01-01 (the format's date origin), UTC.
inline constexpr double kDateOriginSince1970 = 978307200.0;

enum class Kind { Null, Bool, Integer, Real, Date, Data, AsciiString, Utf16String, UID, Array, Dict };

using Ref = std::uint64_t;

// Builds one binary property list. Data handed to addData must stay alive until
// finish(); equal strings, and equal UIDs, share one object.
class BinaryPlistWriter {
public:
    Ref addBool(bool value);
    Ref addInteger(std::int64_t value);
    Ref addUnsigned(std::uint64_t value);
    Ref addReal(double value);
    // Seconds since 1970.
    Ref addDate(double secondsSince1970);
    Ref addData(std::span<const std::uint8_t> bytes);
    // UTF-8 text; stored as ASCII when it is, else as UTF-16 (invalid UTF-8
    // sequences become U+FFFD).
    Ref addString(std::string_view utf8);
    Ref addUID(std::uint64_t uid);
    Ref addArray(std::vector<Ref> elements);
    Ref addDict(std::vector<std::pair<Ref, Ref>> entries);

    std::size_t count() const { return mObjects.size(); }
    // Lays the table out with `top` as the top object.
    std::vector<std::uint8_t> finish(Ref top) const;

private:
    struct Entry {
        Kind kind = Kind::Null;
        std::uint64_t scalar = 0;  // integer bits, UID, bool; real and date bits
        bool isSigned = false;
        std::span<const std::uint8_t> data;
        std::string text;  // ASCII bytes, or UTF-16BE bytes
        std::vector<Ref> refs;
    };
    static Entry entry(Kind kind, std::uint64_t scalar = 0);
    Ref add(Entry e);
    std::unordered_map<std::string, Ref> mStrings;
    std::unordered_map<std::uint64_t, Ref> mUIDs;
    std::vector<Entry> mObjects;
};

struct ReadLimits {
    std::size_t maxObjects = 1'000'000;        // entries of the object table
    std::uint64_t maxEntryBytes = 512u << 20;  // one string or data payload
};

// One parsed object: its kind, its scalar value, and for strings, data and
// containers a view of its payload in the file.
struct Object {
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;     // Integer: the value when it fits a signed 64-bit number
    std::uint64_t unsigned_ = 0;  // Integer: the value when it is above that
    bool isUnsigned = false;
    double real = 0;  // Real; Date: seconds since 1970
    std::uint64_t uid = 0;
    std::uint64_t count = 0;  // string: characters; data: bytes; containers: elements (entries of a dict)
    std::span<const std::uint8_t> payload;
};

// A parsed binary property list over bytes the caller keeps alive.
class BinaryPlist {
public:
    // Checks and parses; nothing, with the reason in `error`, when the bytes are
    // not a well-formed binary property list within the limits.
    static std::optional<BinaryPlist> parse(std::span<const std::uint8_t> bytes, const ReadLimits& limits,
                                            std::string* error);

    std::size_t size() const { return mObjects.size(); }
    Ref top() const { return mTop; }
    const Object& object(Ref ref) const { return mObjects[ref]; }
    // The i-th element of an array (or key of a dict; the i-th value of a dict
    // is at count + i); nothing when there is no such slot or it names an object
    // outside the table. References are checked here, when they are followed.
    std::optional<Ref> element(const Object& container, std::uint64_t index) const;
    // The text of a string object, as UTF-8 (unpaired UTF-16 surrogates become U+FFFD).
    static std::string text(const Object& string);
    // The value of `key` in a dictionary; nothing when absent or malformed.
    std::optional<Ref> lookup(const Object& dict, std::string_view key) const;

private:
    std::vector<Object> mObjects;
    Ref mTop = 0;
    int mRefSize = 1;
};

}  // namespace hv::plist
