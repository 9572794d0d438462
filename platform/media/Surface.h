#pragma once
// A surface: pixel memory that can be shared with other processes of the same
// user, named by a 32-bit ID.
//
// The memory is a shared-memory file (mode 0600) that starts with a small
// header describing the pixels (size, format, plane layout, use count, seed),
// followed by the pixel data, every plane and row 64-byte aligned.
//
// Local surfaces are anonymous (memfd); their ID only finds them inside this
// process, and their file descriptor can be handed to another process over a
// Unix socket (fromFd()).
//
// Global surfaces are named "/hv-surface-<uid>-<id>" in POSIX shared memory, so
// any process of the same user finds one by its ID with lookup(). The kernel
// refuses the name to other users (mode 0600), and lookup() also refuses a file
// owned by another user. Global IDs have the top bit set, local IDs never do,
// so the two kinds never share an ID; a global ID is unique among the user's
// live global surfaces (the name is created exclusively).
//
// Lifetime: the creating process owns the name. It is removed when the last
// reference to the creating Surface object in that process goes; from then on
// lookup() fails, while every process that already looked the surface up keeps
// its mapping until its own last reference goes. Names left behind by a
// process that died are removed by the next process of the user that creates
// a global surface (the creator holds a shared file lock on the name while it
// lives).
//
// All operations are thread-safe.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/media/PixelFormat.h"

namespace hv::media {

using SurfaceID = uint32_t;

// Status codes shared by surfaces, pixel buffers and pools.
enum : int32_t {
    kStatusSuccess = 0,
    kStatusError = -6660,
    kStatusInvalidArgument = -6661,
    kStatusAllocationFailed = -6662,
    kStatusInvalidPixelFormat = -6680,
    kStatusInvalidSize = -6681,
    kStatusWouldExceedAllocationThreshold = -6689,
    kStatusPoolAllocationFailed = -6690,
    kStatusNotFound = -6700,
    kStatusLockMismatch = -6701,
};

class Surface {
public:
    // A new surface of the format's layout. *status (when given) receives the reason of a failure.
    static std::shared_ptr<Surface> create(int width, int height, uint32_t pixelFormat, bool global,
                                           int32_t* status = nullptr);
    // The surface with this ID: one this process holds, or a global surface of
    // this user in another process. Nothing for unknown IDs and other users' surfaces.
    static std::shared_ptr<Surface> lookup(SurfaceID id);
    // A surface from a descriptor received from another process; the descriptor
    // is duplicated (the caller keeps its own). Nothing when it is not a valid surface.
    static std::shared_ptr<Surface> fromFd(int fd);
    // Removes the names of this user's global surfaces whose creating process
    // has gone (crashed before it could remove them). Done automatically before
    // a process makes its first global surface.
    static void removeOrphanedSurfaces();
    // The shared-memory name of a user's global surface ("/hv-surface-<uid>-<id in hex>").
    static std::string globalName(SurfaceID id, uint32_t uid);

    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    SurfaceID id() const { return mID; }
    bool isGlobal() const { return mGlobal; }
    // True in the process (and for the object) that created the surface.
    bool isCreator() const { return mCreator; }
    int width() const { return mLayout.width; }
    int height() const { return mLayout.height; }
    uint32_t pixelFormat() const { return mLayout.pixelFormat; }
    const FormatLayout& layout() const { return mLayout; }
    size_t planeCount() const { return mLayout.planeCount; }
    int widthOfPlane(size_t plane) const;
    int heightOfPlane(size_t plane) const;
    size_t bytesPerRowOfPlane(size_t plane) const;
    // First plane's row stride and total pixel bytes.
    size_t bytesPerRow() const { return bytesPerRowOfPlane(0); }
    size_t allocSize() const { return mLayout.dataSize; }
    // Pixel memory; always mapped while the object lives.
    uint8_t* baseAddress() const { return mData; }
    uint8_t* baseAddressOfPlane(size_t plane) const;
    // The shared-memory descriptor (owned by the surface; dup it to pass it on).
    int fd() const { return mFd; }

    // Lock for CPU access. An unlock that ends a writing lock bumps the seed,
    // so readers can tell the pixels changed. Unlock must match a lock's flag.
    int32_t lock(bool readOnly, uint32_t* seed = nullptr);
    int32_t unlock(bool readOnly, uint32_t* seed = nullptr);
    uint32_t seed() const;

    // The use count is shared by all processes that map the surface.
    void incrementUseCount();
    void decrementUseCount();
    int32_t useCount() const;
    bool isInUse() const { return useCount() > 0; }

    struct Header;  // the shared header at the start of the memory

private:
    Surface() = default;
    static std::shared_ptr<Surface> mapExisting(int fd, bool global, SurfaceID expectedID);

    SurfaceID mID = 0;
    bool mGlobal = false;
    bool mCreator = false;
    int mCreatorPid = 0;
    int mFd = -1;
    FormatLayout mLayout;
    void* mMapping = nullptr;
    size_t mMappingSize = 0;
    Header* mHeader = nullptr;
    uint8_t* mData = nullptr;
    mutable std::mutex mLockMutex;  // guards the two lock counts
    int mReadLocks = 0;
    int mWriteLocks = 0;
};

}  // namespace hv::media
