#pragma once
// A pixel buffer: an image in memory (a surface, plain memory, or memory
// handed in by its producer) with its format, plane layout and attachments.
//
// Buffers are shared with std::shared_ptr: handing one to another thread or
// holder moves or copies the pointer, never the pixels. A buffer stays valid
// while any reference lives; a buffer drawn from a pool goes back to that pool
// when its last reference goes (or is freed when the pool is gone).
// All operations are thread-safe; the pixels themselves are the callers' to
// coordinate (lockBaseAddress() / unlockBaseAddress()).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/media/PixelFormat.h"
#include "platform/media/Surface.h"

namespace hv::media {

class PixelBufferPool;
struct PoolCore;

// Attachment keys and values the system uses.
inline constexpr const char* kAttachmentYCbCrMatrixKey = "YCbCrMatrix";
inline constexpr const char* kAttachmentColorPrimariesKey = "ColorPrimaries";
inline constexpr const char* kAttachmentTransferFunctionKey = "TransferFunction";
inline constexpr const char* kAttachmentColorSpaceKey = "ColorSpace";
// true: every pixel of the buffer has full alpha (its producer knows, so that
// nobody needs to look).
inline constexpr const char* kAttachmentAlphaChannelIsOpaqueKey = "AlphaChannelIsOpaque";
inline constexpr const char* kAttachmentValueITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* kAttachmentValueITU_R_601_4 = "ITU_R_601_4";
inline constexpr const char* kAttachmentValueSRGB = "sRGB";

enum class AttachmentMode {
    ShouldNotPropagate = 0,
    ShouldPropagate = 1,
};

// How a buffer is made.
struct PixelBufferAttributes {
    int width = 0;
    int height = 0;
    uint32_t pixelFormat = 0;
    // Surface-backed (shareable) memory instead of plain memory.
    bool surfaceBacked = true;
    // The surface can be looked up by ID from other processes of the user.
    bool globalSurface = false;
    // Recorded for callers that ask; every buffer can be uploaded to a texture
    // or used as a render target by the picture engine.
    bool openGLTextureCompatible = true;
    bool openGLFramebufferCompatible = true;
};

class PixelBuffer {
public:
    using ReleaseCallback = std::function<void()>;
    struct ExternalPlane {
        void* baseAddress = nullptr;
        size_t bytesPerRow = 0;
    };

    // A new buffer; nothing on failure (*status receives why).
    static std::shared_ptr<PixelBuffer> create(const PixelBufferAttributes& attributes, int32_t* status = nullptr);
    static std::shared_ptr<PixelBuffer> create(int width, int height, uint32_t pixelFormat, int32_t* status = nullptr);
    // A buffer over an existing surface, without copying; the surface counts as in use while it lives.
    static std::shared_ptr<PixelBuffer> createWithSurface(std::shared_ptr<Surface> surface, int32_t* status = nullptr);
    // A buffer over memory its producer owns (a decoder's frame, a capture
    // buffer). One ExternalPlane per plane of the format; each stride must hold
    // a row. `release` runs once, when the buffer is destroyed.
    static std::shared_ptr<PixelBuffer> createWithPlanes(int width, int height, uint32_t pixelFormat,
                                                         const std::vector<ExternalPlane>& planes,
                                                         ReleaseCallback release, int32_t* status = nullptr);

    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const { return mWidth; }
    int height() const { return mHeight; }
    uint32_t pixelFormat() const { return mPixelFormat; }
    bool isPlanar() const { return mPlanar; }
    size_t planeCount() const { return mPlaneCount; }
    int widthOfPlane(size_t plane) const;
    int heightOfPlane(size_t plane) const;
    size_t bytesPerRowOfPlane(size_t plane) const;
    uint8_t* baseAddressOfPlane(size_t plane) const;
    // The first plane's stride and address (the whole image for packed formats).
    size_t bytesPerRow() const { return bytesPerRowOfPlane(0); }
    uint8_t* baseAddress() const { return baseAddressOfPlane(0); }
    // Total bytes of pixel memory.
    size_t dataSize() const { return mDataSize; }

    // Brackets CPU access to the pixels. Locks nest; an unlock must name the
    // same read-only flag as its lock. Returns kStatusSuccess or kStatusLockMismatch.
    int32_t lockBaseAddress(bool readOnly = false);
    int32_t unlockBaseAddress(bool readOnly = false);
    bool isLocked() const;

    // The surface behind the buffer, or nothing for plain or external memory.
    const std::shared_ptr<Surface>& surface() const { return mSurface; }
    const PixelBufferAttributes& attributes() const { return mAttributes; }

    // Attachments: named values carried with the buffer. Propagating ones are
    // copied onto a derived buffer with propagateAttachments().
    void setAttachment(const std::string& key, const Value& value, AttachmentMode mode);
    std::optional<Value> attachment(const std::string& key, AttachmentMode* mode = nullptr) const;
    void removeAttachment(const std::string& key);
    void removeAllAttachments();
    // The attachments of one mode as a dictionary.
    Value attachments(AttachmentMode mode) const;
    // Sets every entry of a dictionary with the given mode.
    void setAttachments(const Value& dictionary, AttachmentMode mode);
    // Copies this buffer's propagating attachments onto `destination`
    // (replacing values of the same key there).
    void propagateAttachments(PixelBuffer& destination) const;

private:
    friend class PixelBufferPool;
    friend struct PoolCore;
    struct Storage;
    PixelBuffer() = default;
    static std::shared_ptr<PixelBuffer> fromStorage(std::unique_ptr<Storage> storage,
                                                    const PixelBufferAttributes& attributes);
    static std::unique_ptr<Storage> allocateStorage(const PixelBufferAttributes& attributes, int32_t* status);
    void adopt(std::unique_ptr<Storage> storage, const PixelBufferAttributes& attributes);
    std::unique_ptr<Storage> takeStorage();

    int mWidth = 0;
    int mHeight = 0;
    uint32_t mPixelFormat = 0;
    bool mPlanar = false;
    size_t mPlaneCount = 0;
    size_t mDataSize = 0;
    struct Plane {
        uint8_t* base = nullptr;
        int width = 0;
        int height = 0;
        size_t bytesPerRow = 0;
    };
    Plane mPlanes[kMaxPlanes];
    PixelBufferAttributes mAttributes;
    std::shared_ptr<Surface> mSurface;
    std::unique_ptr<Storage> mStorage;

    mutable std::mutex mMutex;  // guards the attachments and the lock counts
    struct Attachment {
        Value value;
        AttachmentMode mode;
    };
    std::map<std::string, Attachment> mAttachments;
    int mReadLocks = 0;
    int mWriteLocks = 0;
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

}  // namespace hv::media
