#pragma once
// Writing and reading fixed-size integers in a given byte order, as the wire
// and file formats we speak need them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hv {

// Appends the low `bytes` bytes of `value`, most significant first.
inline void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

// Appends the low `bytes` bytes of `value`, least significant first.
inline void appendLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

// Writes the low `bytes` bytes of `value` at `at`, most significant first.
inline void writeBigEndian(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = std::uint8_t(value);
}

inline std::uint64_t readBigEndian(const std::uint8_t* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | at[i];
    return value;
}

}  // namespace hv
