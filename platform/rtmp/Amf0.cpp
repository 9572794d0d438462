/*
 * Encodes and decodes AMF0 values. Writing appends to the caller's buffer: write() picks the form
 * by the value's type and calls itself for nested values, through writeProperties() for objects
 * and ECMA arrays. Reading goes through a Reader, whose value() and properties() call each other
 * while they shorten one shared span from the front. A length or count is checked against the
 * bytes left before it is used, and a failure at any depth gives up the whole decoding. Nesting
 * depth and the number of values are bounded as well.
 */
#include "platform/rtmp/Amf0.h"
#include "platform/foundation/ByteOrder.h"

#include <bit>
#include <cstring>

namespace hv::rtmp::amf0 {
namespace {

// Nesting deeper than this is refused: a hostile server must not exhaust the stack.
constexpr int kMaxDepth = 32;
// Values in one decoding, however nested. A value takes as little as one byte
// but a hundred in memory: without a bound a 16 MiB message of nulls became
// gigabytes. Commands and metadata hold a few dozen.
constexpr size_t kMaxValues = 65536;

// Writes name and value pairs in their stored order and then the end marker, which is what tells
// the reader that the list is over. The ECMA array's count goes in front of this and is written by
// the caller.
void writeProperties(Bytes& out, const std::vector<Property>& props) {
    for (const auto& p : props) {
        writeName(out, p.name);
        write(out, p.value);
    }
    writeObjectEnd(out);
}

// Holds the caller's span by reference, so each step taken here moves the caller's position too.
// The count of values runs for the Reader's whole life, so one Reader stands for one bounded
// input.
class Reader {
public:
    explicit Reader(std::span<const uint8_t>& data) : mData(data) {}

    // Decodes one value, marker first. The outermost value has depth 0 and each container passes
    // depth + 1 to its contents: a null inside 32 arrays sits at depth 32 and is read, inside 33
    // it is refused. The count rises before the comparison, so value 65,536 passes and the next
    // one fails.
    std::optional<Value> value(int depth) {
        if (depth > kMaxDepth || mData.empty() || ++mValues > kMaxValues) return std::nullopt;
        auto marker = Marker(take1());
        Value v;
        v.type = marker;
        switch (marker) {
        case Marker::Number:
            if (!number(v.number)) return std::nullopt;
            return v;
        case Marker::Boolean:
            if (mData.empty()) return std::nullopt;
            v.boolean = take1() != 0;
            return v;
        case Marker::String:
            if (!text(2, v.string)) return std::nullopt;
            return v;
        case Marker::LongString:
            if (!text(4, v.string)) return std::nullopt;
            return v;
        case Marker::Null:
        case Marker::Undefined:
            return v;
        case Marker::Object:
            if (!properties(v.properties, depth)) return std::nullopt;
            return v;
        case Marker::EcmaArray:
            // The count is a hint only; the list ends with the object-end marker.
            if (mData.size() < 4) return std::nullopt;
            mData = mData.subspan(4);
            if (!properties(v.properties, depth)) return std::nullopt;
            return v;
        case Marker::StrictArray: {
            uint32_t count = 0;
            if (!u32(count)) return std::nullopt;
            if (count > mData.size()) return std::nullopt;  // every element takes at least one byte
            for (uint32_t i = 0; i < count; ++i) {
                // Elements go through the same depth and count checks as any other value, so a
                // large array cannot get round the bound.
                auto e = value(depth + 1);
                if (!e) return std::nullopt;
                v.elements.push_back(std::move(*e));
            }
            return v;
        }
        case Marker::Date:
            // Milliseconds as a double, then a 16-bit time zone that is always 0.
            if (!number(v.number) || mData.size() < 2) return std::nullopt;
            mData = mData.subspan(2);
            return v;
        case Marker::ObjectEnd:
        // An end marker is consumed by properties() and so is malformed where a value should
        // start. An unknown marker is refused because its length is not known, so there is no way
        // to skip it.
        default:
            return std::nullopt;
        }
    }

private:
    // The caller must have checked that a byte is left.
    uint8_t take1() {
        uint8_t b = mData[0];
        mData = mData.subspan(1);
        return b;
    }
    bool u32(uint32_t& v) {
        if (mData.size() < 4) return false;
        // The first byte is widened before the shift, since moving it 24 bits as a signed int
        // could overflow. The bytes 00 01 00 00 give 65,536.
        v = uint32_t(mData[0]) << 24 | uint32_t(mData[1]) << 16 | uint32_t(mData[2]) << 8 | mData[3];
        mData = mData.subspan(4);
        return true;
    }
    // Gathers eight bytes, highest first, and takes the bits as a double: 3F F0 and six zeros give
    // 1.0. With fewer than eight bytes left nothing is consumed.
    bool number(double& out) {
        if (mData.size() < 8) return false;
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | mData[i];
        out = std::bit_cast<double>(bits);
        mData = mData.subspan(8);
        return true;
    }
    // Reads a length of 2 or 4 bytes and then that many bytes of text, copied as they are. The
    // second check is made after the length is removed: for 00 05 61 62 the length is 5 but two
    // bytes remain, so it fails.
    bool text(int lengthBytes, std::string& out) {
        if (mData.size() < size_t(lengthBytes)) return false;
        size_t len = 0;
        for (int i = 0; i < lengthBytes; ++i) len = len << 8 | mData[i];
        mData = mData.subspan(lengthBytes);
        if (mData.size() < len) return false;
        out.assign(reinterpret_cast<const char*>(mData.data()), len);
        mData = mData.subspan(len);
        return true;
    }
    // Each round either ends the list, fails, or consumes at least a name's length and a marker,
    // so the loop ends on any input. Repeated names are all kept, in order.
    bool properties(std::vector<Property>& props, int depth) {
        for (;;) {
            // Two zero bytes are also the length of an empty name, so the third byte decides: 09
            // ends the list, and another marker starts the value of a property with an empty name.
            if (mData.size() >= 3 && mData[0] == 0 && mData[1] == 0 && mData[2] == uint8_t(Marker::ObjectEnd)) {
                mData = mData.subspan(3);
                return true;
            }
            Property p;
            if (!text(2, p.name)) return false;
            auto v = value(depth + 1);
            if (!v) return false;
            p.value = std::move(*v);
            props.push_back(std::move(p));
        }
    }

    std::span<const uint8_t>& mData;
    size_t mValues = 0;
};

}  // namespace

Value Value::makeNumber(double v) {
    Value r;
    r.type = Marker::Number;
    r.number = v;
    return r;
}
Value Value::makeBoolean(bool v) {
    Value r;
    r.type = Marker::Boolean;
    r.boolean = v;
    return r;
}
Value Value::makeString(std::string v) {
    Value r;
    r.type = Marker::String;
    r.string = std::move(v);
    return r;
}
// Null is the type a fresh Value starts with.
Value Value::makeNull() { return Value{}; }
Value Value::makeUndefined() {
    Value r;
    r.type = Marker::Undefined;
    return r;
}
Value Value::makeObject() { return makeObject(std::vector<Property>{}); }
Value Value::makeEcmaArray() { return makeEcmaArray(std::vector<Property>{}); }
Value Value::makeStrictArray() { return makeStrictArray(std::vector<Value>{}); }
Value Value::makeObject(std::vector<Property> props) {
    Value r;
    r.type = Marker::Object;
    r.properties = std::move(props);
    return r;
}
Value Value::makeEcmaArray(std::vector<Property> props) {
    Value r;
    r.type = Marker::EcmaArray;
    r.properties = std::move(props);
    return r;
}
Value Value::makeStrictArray(std::vector<Value> elems) {
    Value r;
    r.type = Marker::StrictArray;
    r.elements = std::move(elems);
    return r;
}

// Searches in order and returns the first match when a name is repeated. The pointer refers into
// this value's list and is valid only until that list changes or goes away.
const Value* Value::find(std::string_view name) const {
    for (const auto& p : properties)
        if (p.name == name) return &p.value;
    return nullptr;
}

// A missing property, one of another type and an empty string all give the same empty result; use
// find() to tell them apart.
std::string Value::stringAt(std::string_view name) const {
    const Value* v = find(name);
    return v && v->isString() ? v->string : std::string();
}

// The two string types compare equal when their text does, because the writer chooses between them
// by length: a String of 65,536 bytes reads back as a LongString. Other types must match exactly,
// so an object never equals an ECMA array, and the order of properties counts.
bool Value::operator==(const Value& o) const {
    bool sameString = isString() && o.isString();
    if (type != o.type && !sameString) return false;
    switch (type) {
    case Marker::Number:
    case Marker::Date:
        return number == o.number;
    case Marker::Boolean:
        return boolean == o.boolean;
    case Marker::String:
    case Marker::LongString:
        return string == o.string;
    case Marker::Object:
    case Marker::EcmaArray:
        return properties == o.properties;
    case Marker::StrictArray:
        return elements == o.elements;
    // Null and Undefined carry no data, so equal types are enough.
    default:
        return true;
    }
}

void writeNumber(Bytes& out, double v) {
    out.push_back(uint8_t(Marker::Number));
    uint64_t bits = std::bit_cast<uint64_t>(v);
    // Sends the highest byte first: -2.5 has the bits C0 04 and then zeros, and they go out in
    // that order.
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(uint8_t(bits >> shift));
}

void writeBoolean(Bytes& out, bool v) {
    out.push_back(uint8_t(Marker::Boolean));
    out.push_back(v ? 1 : 0);
}

void writeString(Bytes& out, std::string_view s) {
    if (s.size() > 0xFFFF) {
        out.push_back(uint8_t(Marker::LongString));
        appendBigEndian(out, uint32_t(s.size()), 4);
    } else {
        out.push_back(uint8_t(Marker::String));
        appendBigEndian(out, uint32_t(s.size()), 2);
    }
    out.insert(out.end(), s.begin(), s.end());
}

void writeNull(Bytes& out) { out.push_back(uint8_t(Marker::Null)); }
void writeUndefined(Bytes& out) { out.push_back(uint8_t(Marker::Undefined)); }

void writeName(Bytes& out, std::string_view name) {
    // Property names have a 16-bit length; longer names cannot be expressed.
    if (name.size() > 0xFFFF) name = name.substr(0, 0xFFFF);
    appendBigEndian(out, uint32_t(name.size()), 2);
    out.insert(out.end(), name.begin(), name.end());
}

// The two zeros stand where the next name's length would be, which is how the reader comes to look
// for the marker here.
void writeObjectEnd(Bytes& out) {
    out.push_back(0);
    out.push_back(0);
    out.push_back(uint8_t(Marker::ObjectEnd));
}

void write(Bytes& out, const Value& v) {
    switch (v.type) {
    case Marker::Number:
        writeNumber(out, v.number);
        break;
    case Marker::Boolean:
        writeBoolean(out, v.boolean);
        break;
    case Marker::String:
    case Marker::LongString:
        // The marker is chosen again from the length, so a LongString holding a short text is
        // written as a String.
        writeString(out, v.string);
        break;
    case Marker::Undefined:
        writeUndefined(out);
        break;
    case Marker::Object:
        out.push_back(uint8_t(Marker::Object));
        writeProperties(out, v.properties);
        break;
    case Marker::EcmaArray:
        out.push_back(uint8_t(Marker::EcmaArray));
        appendBigEndian(out, uint32_t(v.properties.size()), 4);
        writeProperties(out, v.properties);
        break;
    case Marker::StrictArray:
        out.push_back(uint8_t(Marker::StrictArray));
        appendBigEndian(out, uint32_t(v.elements.size()), 4);
        for (const auto& e : v.elements) write(out, e);
        break;
    case Marker::Date: {
        out.push_back(uint8_t(Marker::Date));
        uint64_t bits = std::bit_cast<uint64_t>(v.number);
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(uint8_t(bits >> shift));
        appendBigEndian(out, 0, 2);
        break;
    }
    case Marker::Null:
    case Marker::ObjectEnd:
    // An end marker is not a value and the reader refuses it in this place, so a Value of that
    // type is written as null.
    default:
        writeNull(out);
        break;
    }
}

// Each call starts a new Reader, so the count of values starts again with it.
std::optional<Value> read(std::span<const uint8_t>& data) { return Reader(data).value(0); }

std::optional<std::vector<Value>> readAll(std::span<const uint8_t> data) {
    std::vector<Value> values;
    // The Reader refers to this function's own copy of the span, so reading shortens what the loop
    // tests while the caller's span stays put. Empty input gives an empty list, not a failure.
    Reader reader(data);  // one count of values for the whole input
    while (!data.empty()) {
        auto v = reader.value(0);
        if (!v) return std::nullopt;
        values.push_back(std::move(*v));
    }
    return values;
}

}  // namespace hv::rtmp::amf0
