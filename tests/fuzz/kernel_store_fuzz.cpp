// The picture engine's stored kernel sources: zlib streams without their
// header, inflated and then read for the kernel's entry function. Damaged bytes
// are refused with a reason, nothing inflates without bound, and what inflates
// is read as a colour and as a general kernel without fault.
//
// Input: one byte of mode, then either stored bytes as they are (mode even) or a
// kernel text that is first stored the way the build stores it (mode odd), so
// the reader of the text is reached with texts of every shape.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/KernelStore.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using hv::fuzz::brokenPromise;
using namespace hv::image;

std::vector<unsigned char> stored(std::span<const uint8_t> text) {
    uLongf size = compressBound(uLong(text.size()));
    std::vector<unsigned char> packed(size);
    if (compress2(packed.data(), &size, text.data(), uLong(text.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        brokenPromise("zlib could not store a text");
    return std::vector<unsigned char>(packed.begin() + 2, packed.begin() + long(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::silencePlatformLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hv::fuzz::FuzzInput input(data, size);
    const bool fromText = input.byte() & 1;
    const auto rest = input.rest();
    const std::vector<unsigned char> bytes =
        fromText ? stored(rest) : std::vector<unsigned char>(rest.begin(), rest.end());

    std::string error;
    const auto text = KernelStore::sourceFromStoredBytes(bytes.data(), bytes.size(), &error);
    if (!text) {
        if (error.empty()) brokenPromise("stored bytes were refused without a reason");
        if (fromText) brokenPromise("a text stored by zlib did not read back: %s", error.c_str());
        return 0;
    }
    if (fromText && *text != std::string(rest.begin(), rest.end())) brokenPromise("a stored text read back changed");

    std::string colorError, generalError;
    const auto color = ColorKernel::kernelWithString(*text, &colorError);
    if (!color && colorError.empty()) brokenPromise("a colour kernel was refused without a reason");
    const auto general = GeneralKernel::kernelWithString(*text, &generalError);
    if (!general && generalError.empty()) brokenPromise("a general kernel was refused without a reason");
    return 0;
}
