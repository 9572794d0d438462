// AMF0 values as a server sends them in commands: any bytes decode to values
// or to a refusal, never past their end, and what decodes writes back to bytes
// that decode to the same values.
#include <bit>
#include <cstdint>
#include <span>

#include "platform/rtmp/Amf0.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using hv::rtmp::Bytes;
namespace amf0 = hv::rtmp::amf0;

bool same(const amf0::Value& a, const amf0::Value& b);

bool sameProperties(const std::vector<amf0::Property>& a, const std::vector<amf0::Property>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || !same(a[i].value, b[i].value)) return false;
    return true;
}

// Value equality in which a number is its bits (a NaN read back is the same NaN).
bool same(const amf0::Value& a, const amf0::Value& b) {
    if (a.isString() && b.isString()) return a.string == b.string;
    if (a.type != b.type) return false;
    switch (a.type) {
    case amf0::Marker::Number:
    case amf0::Marker::Date:
        return std::bit_cast<uint64_t>(a.number) == std::bit_cast<uint64_t>(b.number);
    case amf0::Marker::Boolean:
        return a.boolean == b.boolean;
    case amf0::Marker::Object:
    case amf0::Marker::EcmaArray:
        return sameProperties(a.properties, b.properties);
    case amf0::Marker::StrictArray:
        if (a.elements.size() != b.elements.size()) return false;
        for (size_t i = 0; i < a.elements.size(); ++i)
            if (!same(a.elements[i], b.elements[i])) return false;
        return true;
    default:
        return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One value at the front, as a reader of a single argument takes it.
    std::span<const uint8_t> front(data, size);
    if (amf0::read(front) && (front.data() < data || front.data() + front.size() != data + size))
        hv::fuzz::brokenPromise("reading one value moved outside the input");

    auto values = amf0::readAll(std::span<const uint8_t>(data, size));
    if (!values) return 0;
    Bytes written;
    for (const auto& v : *values) amf0::write(written, v);
    auto again = amf0::readAll(written);
    if (!again) hv::fuzz::brokenPromise("%zu values written back do not read again", values->size());
    if (again->size() != values->size())
        hv::fuzz::brokenPromise("%zu values written back read as %zu", values->size(), again->size());
    for (size_t i = 0; i < values->size(); ++i)
        if (!same((*values)[i], (*again)[i])) hv::fuzz::brokenPromise("value %zu changed when written back", i);
    return 0;
}
