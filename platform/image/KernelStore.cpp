/*
 * Turns the compressed kernel sources in the program's table into built kernels. A request by name
 * goes first to a process-wide cache; on a miss the table entry is found, inflated to text and
 * passed to the matching kernelWithString. A failure at any step is logged and gives nothing. The
 * cache and its mutex are the only mutable state here.
 */
#include "platform/image/KernelStore.h"

#include <zlib.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/foundation/PlatformLog.h"

namespace hv::image {

namespace {
// Kernel sources are a few kilobytes; anything inflating past this is damaged.
constexpr size_t kMaxSourceSize = 1 << 20;
}  // namespace

// The result points into the static table, so it stays valid for the life of the program and must
// not be freed.
const StoredKernel* KernelStore::storedKernel(const std::string& name) {
    for (size_t i = 0; i < kStoredKernelCount; ++i) {
        if (name == kStoredKernels[i].name) return &kStoredKernels[i];
    }
    return nullptr;
}

std::optional<std::string> KernelStore::sourceFromStoredBytes(const unsigned char* bytes, size_t length,
                                                              std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::string> {
        platformLog("error: %s", why.c_str());
        if (error) *error = why;
        return std::nullopt;
    };
    if (!bytes || length == 0) return fail("stored kernel source is empty");

    std::vector<unsigned char> stream(length + 2);
    stream[0] = 0x78;
    stream[1] = 0x9C;
    std::memcpy(stream.data() + 2, bytes, length);

    // Zeroing the struct leaves the allocator fields null, which makes zlib use its default ones.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return fail("cannot start inflating a kernel source");
    z.next_in = stream.data();
    z.avail_in = uInt(stream.size());
    std::string text;
    unsigned char chunk[4096];
    int status = Z_OK;
    // All input is supplied up front, and each round drains at most 4096 bytes of output: a
    // 10,000-byte text arrives as 4096, 4096 and 1808.
    while (status == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        text.append(reinterpret_cast<const char*>(chunk), sizeof chunk - z.avail_out);
        // Checked after each chunk, so a bad stream can overshoot the limit by at most one chunk
        // before it is dropped.
        if (text.size() > kMaxSourceSize) {
            inflateEnd(&z);
            return fail("stored kernel source is implausibly large");
        }
        if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // input ended early
    }
    const std::string message = z.msg ? z.msg : "";
    inflateEnd(&z);
    // Only Z_STREAM_END means that the whole text arrived and its checksum matched. A wrong
    // checksum is reported as Z_DATA_ERROR and so counts as corrupt.
    if (status != Z_STREAM_END) {
        if (status == Z_DATA_ERROR) {
            return fail("stored kernel source is corrupt (" + (message.empty() ? std::string("bad data") : message) +
                        ")");
        }
        return fail("stored kernel source is truncated");
    }
    // The stream ended before the given length did, so the length and the data disagree.
    if (z.avail_in != 0) return fail("stored kernel source has trailing bytes");
    return text;
}

std::shared_ptr<ColorKernel> KernelStore::colorKernelFromStoredBytes(const unsigned char* bytes, size_t length,
                                                                     std::string* error) {
    auto text = sourceFromStoredBytes(bytes, length, error);
    return text ? ColorKernel::kernelWithString(*text, error) : nullptr;
}

std::shared_ptr<GeneralKernel> KernelStore::generalKernelFromStoredBytes(const unsigned char* bytes, size_t length,
                                                                         std::string* error) {
    auto text = sourceFromStoredBytes(bytes, length, error);
    return text ? GeneralKernel::kernelWithString(*text, error) : nullptr;
}

namespace {
// Guards gKernelCache. It is held while a kernel is built, so two threads asking for the same name
// get one shared object.
std::mutex gKernelCacheMutex;
std::map<std::string, std::shared_ptr<Kernel>> gKernelCache;

template <typename K>
std::shared_ptr<K> cachedKernel(const std::string& name, bool color) {
    std::lock_guard<std::mutex> lock(gKernelCacheMutex);
    const std::string key = (color ? "c:" : "g:") + name;
    // The cast is sound because the key's prefix fixes the type: `c:` entries are ColorKernel and
    // `g:` entries GeneralKernel. `color` must therefore agree with K.
    if (auto it = gKernelCache.find(key); it != gKernelCache.end()) return std::static_pointer_cast<K>(it->second);
    const StoredKernel* stored = KernelStore::storedKernel(name);
    if (!stored) {
        platformLog("image: no stored kernel named %s", name.c_str());
        return nullptr;
    }
    std::shared_ptr<K> kernel;
    if constexpr (std::is_same_v<K, ColorKernel>) {
        kernel = KernelStore::colorKernelFromStoredBytes(stored->bytes, stored->length);
    } else {
        kernel = KernelStore::generalKernelFromStoredBytes(stored->bytes, stored->length);
    }
    // Failures are not cached, so each later request tries again and logs again.
    if (kernel) gKernelCache[key] = kernel;
    return kernel;
}
}  // namespace

std::shared_ptr<ColorKernel> KernelStore::colorKernelNamed(const std::string& name) {
    return cachedKernel<ColorKernel>(name, true);
}

std::shared_ptr<GeneralKernel> KernelStore::generalKernelNamed(const std::string& name) {
    return cachedKernel<GeneralKernel>(name, false);
}

}  // namespace hv::image
