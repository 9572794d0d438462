#pragma once
// AMF0, the value encoding of RTMP commands and data messages.
// All multi-byte numbers are big-endian.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv::rtmp {

using Bytes = std::vector<uint8_t>;

namespace amf0 {

enum class Marker : uint8_t {
    Number = 0x00,
    Boolean = 0x01,
    String = 0x02,
    Object = 0x03,
    Null = 0x05,
    Undefined = 0x06,
    EcmaArray = 0x08,
    ObjectEnd = 0x09,
    StrictArray = 0x0A,
    Date = 0x0B,
    LongString = 0x0C,
};

struct Property;

// One decoded or to-be-encoded value. Objects and ECMA arrays keep their
// properties in order; strict arrays keep their elements.
struct Value {
    Marker type = Marker::Null;
    double number = 0;
    bool boolean = false;
    std::string string;
    std::vector<Property> properties;  // Object, EcmaArray
    std::vector<Value> elements;       // StrictArray

    static Value makeNumber(double v);
    static Value makeBoolean(bool v);
    static Value makeString(std::string v);
    static Value makeNull();
    static Value makeUndefined();
    // Without arguments: empty. (No default arguments: Property is not complete here.)
    static Value makeObject();
    static Value makeObject(std::vector<Property> props);
    static Value makeEcmaArray();
    static Value makeEcmaArray(std::vector<Property> props);
    static Value makeStrictArray();
    static Value makeStrictArray(std::vector<Value> elems);

    // The property of an object or ECMA array with this name, or null.
    const Value* find(std::string_view name) const;
    // The property's text when it is a string, else empty.
    std::string stringAt(std::string_view name) const;
    bool isString() const { return type == Marker::String || type == Marker::LongString; }
    bool isNumber() const { return type == Marker::Number; }

    bool operator==(const Value& other) const;
};

struct Property {
    std::string name;
    Value value;
    bool operator==(const Property& other) const = default;
};

// Writers: append the encoding to `out`.
void writeNumber(Bytes& out, double v);
void writeBoolean(Bytes& out, bool v);
void writeString(Bytes& out, std::string_view s);  // 0x02, or 0x0C beyond 65,535 bytes
void writeNull(Bytes& out);
void writeUndefined(Bytes& out);
void writeName(Bytes& out, std::string_view name);  // 16-bit length + bytes, no marker
void writeObjectEnd(Bytes& out);                    // 00 00 09
void write(Bytes& out, const Value& v);

// Reader: decodes one value at `data`, advancing it. Returns nothing on
// malformed or truncated input (and then leaves `data` unspecified).
std::optional<Value> read(std::span<const uint8_t>& data);
// Decodes values until the input ends; nothing when any is malformed, or when
// the input holds more than 65,536 values in all (nested ones included).
std::optional<std::vector<Value>> readAll(std::span<const uint8_t> data);

}  // namespace amf0
}  // namespace hv::rtmp
