#pragma once
// Kernel sources stored in the program, deflate-compressed at build time from
// resources/kernels/*.glsl (cmake/embed_kernels.cmake).
//
// Each stored source is a zlib stream (RFC 1950) without its two-byte header:
// the raw deflate data followed by the big-endian Adler-32 of the text. To
// read one, the header 0x78 0x9C (deflate, default compression) is put back in
// front and the whole is inflated, so a damaged store fails its checksum.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/image/Kernel.h"

namespace hv::image {

struct StoredKernel {
    const char* name;
    const unsigned char* bytes;
    size_t length;
};

// Defined by the generated file.
extern const StoredKernel kStoredKernels[];
extern const size_t kStoredKernelCount;

class KernelStore {
public:
    // The stored bytes of a kernel, or nothing for an unknown name.
    static const StoredKernel* storedKernel(const std::string& name);

    // Inflates stored bytes into the kernel's source text. On failure: nothing,
    // `error` says why, and the failure is logged as "error: <why>".
    static std::optional<std::string> sourceFromStoredBytes(const unsigned char* bytes, size_t length,
                                                            std::string* error = nullptr);
    // Kernels built from stored bytes; nothing when the bytes do not inflate or
    // the text does not build.
    static std::shared_ptr<ColorKernel> colorKernelFromStoredBytes(const unsigned char* bytes, size_t length,
                                                                   std::string* error = nullptr);
    static std::shared_ptr<GeneralKernel> generalKernelFromStoredBytes(const unsigned char* bytes, size_t length,
                                                                       std::string* error = nullptr);

    // The kernels of the store by name, built once per process and shared.
    static std::shared_ptr<ColorKernel> colorKernelNamed(const std::string& name);
    static std::shared_ptr<GeneralKernel> generalKernelNamed(const std::string& name);
};

}  // namespace hv::image
