#pragma once
// What a camera's PTP container may announce. Its length field says up to
// 4 GiB; the largest container live view asks for is a live-view picture (a
// JPEG of a few hundred kilobytes behind the maker's header), so a length past
// this limit is no container of ours and is refused before anything is
// allocated for it.
#include <cstdint>

namespace hv::imagecapture {

inline constexpr std::uint32_t kMaxPtpContainerBytes = 32u << 20;

}  // namespace hv::imagecapture
