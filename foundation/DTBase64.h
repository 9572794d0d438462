#pragma once
// Base64 text of bytes: standard alphabet ("+", "/"), "=" fill, no line breaks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hv {

class DTBase64 {
public:
    static std::string encode(const std::vector<std::uint8_t>& data);
    static std::string encode(const void* bytes, std::size_t length);
};

}  // namespace hv
