/*
 * Builds pixel buffers over a surface, an aligned heap block or planes supplied by the caller.
 * Each factory fills a Storage and passes it through fromStorage() to adopt(), which turns it into
 * the plane table that the accessors read. The mutex covers lock counts and attachments only;
 * geometry is read without it, so adopt() must not run while other threads use the buffer.
 */
#include "platform/media/PixelBuffer.h"

#include <cstdlib>
#include <cstring>

#include "platform/media/PixelBufferStorage.h"

namespace hv::media {

namespace {

// Fills `layout` as it checks. The format goes first, so a failed layout can be reported as a bad
// size.
int32_t validate(const PixelBufferAttributes& attributes, FormatLayout& layout) {
    if (!isKnownPixelFormat(attributes.pixelFormat)) return kStatusInvalidPixelFormat;
    if (!layoutForFormat(attributes.pixelFormat, attributes.width, attributes.height, layout)) {
        return kStatusInvalidSize;
    }
    return kStatusSuccess;
}

}  // namespace

std::unique_ptr<PixelBuffer::Storage> PixelBuffer::allocateStorage(const PixelBufferAttributes& attributes,
                                                                   int32_t* status) {
    auto storage = std::make_unique<Storage>();
    *status = validate(attributes, storage->layout);
    if (*status != kStatusSuccess) return nullptr;
    // The surface allocates its own pixels, but the layout computed above is still needed: adopt()
    // takes the plane count and sizes from it.
    if (attributes.surfaceBacked) {
        storage->surface = Surface::create(attributes.width, attributes.height, attributes.pixelFormat,
                                           attributes.globalSurface, status);
        if (!storage->surface) return nullptr;
        return storage;
    }
    // aligned_alloc wants a size that is a multiple of the alignment; every
    // plane's rows already are.
    auto* memory = static_cast<uint8_t*>(std::aligned_alloc(kRowAlignment, storage->layout.dataSize));
    if (!memory) {
        *status = kStatusAllocationFailed;
        return nullptr;
    }
    // New buffers start zeroed, row padding included.
    std::memset(memory, 0, storage->layout.dataSize);
    storage->memory.reset(memory);
    return storage;
}

std::shared_ptr<PixelBuffer> PixelBuffer::fromStorage(std::unique_ptr<Storage> storage,
                                                      const PixelBufferAttributes& attributes) {
    std::shared_ptr<PixelBuffer> buffer(new PixelBuffer());
    buffer->adopt(std::move(storage), attributes);
    return buffer;
}

// Points the buffer at the storage and derives its geometry from it. The layout must be filled
// already, and the storage must hold a surface, memory or one external plane per layout plane.
void PixelBuffer::adopt(std::unique_ptr<Storage> storage, const PixelBufferAttributes& attributes) {
    const FormatLayout& layout = storage->layout;
    mWidth = layout.width;
    mHeight = layout.height;
    mPixelFormat = layout.pixelFormat;
    mPlanar = layout.planar;
    mPlaneCount = layout.planeCount;
    // Summed from the real strides, because a caller's rows may be longer than the layout's: 64x4
    // BGRA with a stride of 512 counts 2048 bytes, not 1024.
    mDataSize = 0;
    for (size_t i = 0; i < mPlaneCount; ++i) {
        Plane& p = mPlanes[i];
        p.width = layout.planes[i].width;
        p.height = layout.planes[i].height;
        if (storage->surface) {
            p.base = storage->surface->baseAddressOfPlane(i);
            p.bytesPerRow = storage->surface->bytesPerRowOfPlane(i);
        } else if (storage->memory) {
            p.base = storage->memory.get() + layout.planes[i].offset;
            p.bytesPerRow = layout.planes[i].bytesPerRow;
        } else {
            // createWithPlanes() has already matched the number of external planes to the layout,
            // so the index is in range.
            p.base = static_cast<uint8_t*>(storage->external[i].baseAddress);
            p.bytesPerRow = storage->external[i].bytesPerRow;
        }
        mDataSize += p.bytesPerRow * size_t(p.height);
    }
    // The attributes passed in may be mere defaults, as from createWithSurface(), so what the
    // storage knows overwrites them.
    mAttributes = attributes;
    mAttributes.width = mWidth;
    mAttributes.height = mHeight;
    mAttributes.pixelFormat = mPixelFormat;
    mAttributes.surfaceBacked = storage->surface != nullptr;
    mAttributes.globalSurface = storage->surface && storage->surface->isGlobal();
    mSurface = storage->surface;
    // Comes last, since `storage` is empty after the move. The Storage object itself stays where
    // it is, so the plane addresses remain good.
    mStorage = std::move(storage);
}

// Gives up the memory together with the buffer's extra surface reference. The plane table is not
// cleared, so its addresses hold only while the returned storage lives.
std::unique_ptr<PixelBuffer::Storage> PixelBuffer::takeStorage() {
    mSurface.reset();
    return std::move(mStorage);
}

// Defined here because destroying the owned Storage needs its complete type.
PixelBuffer::~PixelBuffer() = default;

std::shared_ptr<PixelBuffer> PixelBuffer::create(const PixelBufferAttributes& attributes, int32_t* status) {
    int32_t result = kStatusSuccess;
    auto storage = allocateStorage(attributes, &result);
    // Written on success too, so a caller need not preset it.
    if (status) *status = result;
    if (!storage) return nullptr;
    return fromStorage(std::move(storage), attributes);
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(int width, int height, uint32_t pixelFormat, int32_t* status) {
    PixelBufferAttributes attributes;
    attributes.width = width;
    attributes.height = height;
    attributes.pixelFormat = pixelFormat;
    return create(attributes, status);
}

std::shared_ptr<PixelBuffer> PixelBuffer::createWithSurface(std::shared_ptr<Surface> surface, int32_t* status) {
    if (!surface) {
        if (status) *status = kStatusInvalidArgument;
        return nullptr;
    }
    auto storage = std::make_unique<Storage>();
    storage->layout = surface->layout();
    // Has to precede the move of `surface` below. The flag records that this storage raised the
    // use count; allocateStorage() does neither for the surfaces it creates.
    surface->incrementUseCount();
    storage->marksSurfaceInUse = true;
    storage->surface = std::move(surface);
    if (status) *status = kStatusSuccess;
    return fromStorage(std::move(storage), PixelBufferAttributes{});
}

// Wraps the caller's memory without copying it. On success the callback is kept with the storage;
// on refusal it runs before this returns, so the caller must not free the memory a second time.
std::shared_ptr<PixelBuffer> PixelBuffer::createWithPlanes(int width, int height, uint32_t pixelFormat,
                                                           const std::vector<ExternalPlane>& planes,
                                                           ReleaseCallback release, int32_t* status) {
    int32_t ignored = 0;
    // Refers to the caller's status when there is one, so each assignment below is already the
    // report.
    int32_t& result = status ? *status : ignored;
    PixelBufferAttributes attributes;
    attributes.width = width;
    attributes.height = height;
    attributes.pixelFormat = pixelFormat;
    attributes.surfaceBacked = false;
    auto storage = std::make_unique<Storage>();
    result = validate(attributes, storage->layout);
    if (result == kStatusSuccess && planes.size() != storage->layout.planeCount) result = kStatusInvalidArgument;
    for (size_t i = 0; result == kStatusSuccess && i < planes.size(); ++i) {
        const PlaneLayout& p = storage->layout.planes[i];
        // Packed 4:2:2 stores two pixels in 4 bytes, so an odd width needs a whole last pair: 3
        // pixels take 2 * 4 = 8 bytes. Other formats need width times element size, as 64 * 4 =
        // 256 for BGRA. The stride may be larger but not smaller.
        const size_t rowBytes = (pixelFormat == kPixelFormat_422YpCbCr8 || pixelFormat == kPixelFormat_422YpCbCr8_yuvs)
                                    ? size_t((p.width + 1) / 2) * 4
                                    : size_t(p.width) * size_t(p.bytesPerElement);
        if (!planes[i].baseAddress || planes[i].bytesPerRow < rowBytes) result = kStatusInvalidArgument;
    }
    if (result != kStatusSuccess) {
        // The producer still owns its memory: give it back.
        if (release) release();
        return nullptr;
    }
    storage->external = planes;
    storage->release = std::move(release);
    return fromStorage(std::move(storage), attributes);
}

// The plane accessors answer an index out of range with 0 or null instead of failing.
int PixelBuffer::widthOfPlane(size_t plane) const { return plane < mPlaneCount ? mPlanes[plane].width : 0; }

int PixelBuffer::heightOfPlane(size_t plane) const { return plane < mPlaneCount ? mPlanes[plane].height : 0; }

size_t PixelBuffer::bytesPerRowOfPlane(size_t plane) const {
    return plane < mPlaneCount ? mPlanes[plane].bytesPerRow : 0;
}

uint8_t* PixelBuffer::baseAddressOfPlane(size_t plane) const {
    return plane < mPlaneCount ? mPlanes[plane].base : nullptr;
}

// Counts the lock and does not wait for other holders: readers and writers can hold it together.
// The surface gets each lock as well, which is how a writing one changes its seed.
int32_t PixelBuffer::lockBaseAddress(bool readOnly) {
    std::lock_guard lock(mMutex);
    ++(readOnly ? mReadLocks : mWriteLocks);
    if (mSurface) mSurface->lock(readOnly);
    return kStatusSuccess;
}

int32_t PixelBuffer::unlockBaseAddress(bool readOnly) {
    std::lock_guard lock(mMutex);
    int& count = readOnly ? mReadLocks : mWriteLocks;
    // Leaves before the surface is touched, so an unmatched unlock cannot upset the surface's own
    // count. `readOnly` must be the same as in the lock call.
    if (count == 0) return kStatusLockMismatch;
    --count;
    if (mSurface) mSurface->unlock(readOnly);
    return kStatusSuccess;
}

bool PixelBuffer::isLocked() const {
    std::lock_guard lock(mMutex);
    return mReadLocks + mWriteLocks > 0;
}

void PixelBuffer::setAttachment(const std::string& key, const Value& value, AttachmentMode mode) {
    std::lock_guard lock(mMutex);
    // Replaces the value and the mode of an existing key.
    mAttachments[key] = Attachment{value, mode};
}

// Returns a copy, which stays usable once the mutex is released. `mode` is left untouched when the
// key is absent.
std::optional<Value> PixelBuffer::attachment(const std::string& key, AttachmentMode* mode) const {
    std::lock_guard lock(mMutex);
    auto it = mAttachments.find(key);
    if (it == mAttachments.end()) return std::nullopt;
    if (mode) *mode = it->second.mode;
    return it->second.value;
}

void PixelBuffer::removeAttachment(const std::string& key) {
    std::lock_guard lock(mMutex);
    mAttachments.erase(key);
}

void PixelBuffer::removeAllAttachments() {
    std::lock_guard lock(mMutex);
    mAttachments.clear();
}

Value PixelBuffer::attachments(AttachmentMode mode) const {
    std::lock_guard lock(mMutex);
    Value dictionary = Value::object();
    for (const auto& [key, attachment] : mAttachments) {
        if (attachment.mode == mode) dictionary[key] = attachment.value;
    }
    return dictionary;
}

void PixelBuffer::setAttachments(const Value& dictionary, AttachmentMode mode) {
    if (!dictionary.is_object()) return;
    std::lock_guard lock(mMutex);
    // Merges: keys that the dictionary lacks keep their value and mode.
    for (const auto& [key, value] : dictionary.items()) mAttachments[key] = Attachment{value, mode};
}

void PixelBuffer::propagateAttachments(PixelBuffer& destination) const {
    if (&destination == this) return;
    // Copy first, then set: never hold both buffers' locks at once.
    const Value propagated = attachments(AttachmentMode::ShouldPropagate);
    // Because the locks are taken one after the other, two buffers propagating to each other at
    // the same time cannot deadlock. The copy is a snapshot: a change to the source after it is
    // not carried over.
    destination.setAttachments(propagated, AttachmentMode::ShouldPropagate);
}

}  // namespace hv::media
