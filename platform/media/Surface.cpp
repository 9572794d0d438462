#include "platform/media/Surface.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

#include "platform/foundation/PlatformLog.h"

namespace hv::media {

// The first page of every surface's memory. Written once by the creator
// before `magic` is stored; only the two counters change afterwards.
struct Surface::Header {
    std::atomic<uint32_t> magic;
    uint32_t version;
    uint32_t id;
    uint32_t pixelFormat;
    int32_t width;
    int32_t height;
    uint32_t global;
    uint32_t reserved;
    uint64_t dataOffset;
    uint64_t dataSize;
    std::atomic<int32_t> useCount;
    std::atomic<uint32_t> seed;
};

namespace {

constexpr uint32_t kMagic = 0x48565346;  // "HVSF"
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 4096;
constexpr SurfaceID kGlobalBit = 0x80000000u;
constexpr const char* kShmDir = "/dev/shm";
constexpr int kGlobalNameAttempts = 64;

static_assert(sizeof(Surface::Header) <= kHeaderSize);
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free,
              "counters in shared memory must be lock-free");

// Every surface this process holds, by ID, so a look-up inside the process
// gives the same object and local IDs stay unique.
struct Registry {
    std::mutex mutex;
    std::unordered_map<SurfaceID, std::weak_ptr<Surface>> surfaces;
    SurfaceID nextLocalID = 1;
};

Registry& registry() {
    static Registry* instance = new Registry;  // lives for the whole process
    return *instance;
}

std::shared_ptr<Surface> findRegistered(SurfaceID id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.surfaces.find(id);
    return it == r.surfaces.end() ? nullptr : it->second.lock();
}

SurfaceID randomGlobalID() {
    uint32_t value = 0;
    if (getrandom(&value, sizeof value, 0) != sizeof value) {
        static std::atomic<uint32_t> fallback{uint32_t(getpid()) * 2654435761u};
        value = fallback.fetch_add(0x9e3779b9u);
    }
    return value | kGlobalBit;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when the name still refers to the file open as fd.
bool nameRefersTo(const std::string& name, int fd) {
    struct stat byFd {
    }, byName{};
    if (fstat(fd, &byFd) != 0) return false;
    const std::string path = std::string(kShmDir) + name;
    if (lstat(path.c_str(), &byName) != 0) return false;
    return sameFile(byFd, byName);
}

// Removes global surface names of this user whose creating process has gone:
// a live creator holds a shared lock on its file, so an exclusive lock
// succeeds only on an orphan.
void removeOrphanedNames() {
    const std::string prefix = "hv-surface-" + std::to_string(geteuid()) + "-";
    const int dirFd = open(kShmDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return;
    }
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        const int fd = openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            nameRefersTo(std::string("/") + entry->d_name, fd)) {
            unlinkat(dirFd, entry->d_name, 0);
            platformLog("Surface: removed orphaned shared memory %s", entry->d_name);
        }
        close(fd);
    }
    closedir(dir);
}

// A fresh, exclusively created and locked global name; -1 on failure.
int createGlobalName(SurfaceID& id, int32_t& status) {
    static std::once_flag swept;
    std::call_once(swept, removeOrphanedNames);
    for (int attempt = 0; attempt < kGlobalNameAttempts; ++attempt) {
        const SurfaceID candidate = randomGlobalID();
        // A surface looked up earlier may still be mapped here under this ID
        // after its creator went away; keep IDs unique among live surfaces.
        if (findRegistered(candidate)) continue;
        const std::string name = Surface::globalName(candidate, geteuid());
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            platformLog("Surface: shm_open failed: %s", std::strerror(errno));
            status = kStatusAllocationFailed;
            return -1;
        }
        // The creator's shared lock tells orphan sweeps that it lives; a sweep
        // that got in between creation and locking may have removed the name.
        if (fchmod(fd, 0600) != 0 || flock(fd, LOCK_SH | LOCK_NB) != 0 || !nameRefersTo(name, fd)) {
            close(fd);
            continue;
        }
        id = candidate;
        return fd;
    }
    status = kStatusAllocationFailed;
    return -1;
}

// Every surface keeps its descriptor open (to pass it on, and for the
// creator's lock), so a busy process holds hundreds: lift the soft limit on
// open files to the hard one once.
void raiseOpenFileLimit() {
    static std::once_flag raised;
    std::call_once(raised, [] {
        struct rlimit limit {};
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

void unlinkGlobalName(SurfaceID id, int fd) {
    const std::string name = Surface::globalName(id, geteuid());
    if (nameRefersTo(name, fd)) shm_unlink(name.c_str());
}

}  // namespace

void Surface::removeOrphanedSurfaces() { removeOrphanedNames(); }

std::string Surface::globalName(SurfaceID id, uint32_t uid) {
    char name[64];
    std::snprintf(name, sizeof name, "/hv-surface-%u-%08x", uid, id);
    return name;
}

std::shared_ptr<Surface> Surface::create(int width, int height, uint32_t pixelFormat, bool global, int32_t* status) {
    int32_t ignored = 0;
    int32_t& result = status ? *status : ignored;
    FormatLayout layout;
    if (!layoutForFormat(pixelFormat, width, height, layout)) {
        result = isKnownPixelFormat(pixelFormat) ? kStatusInvalidSize : kStatusInvalidPixelFormat;
        return nullptr;
    }
    const size_t total = kHeaderSize + layout.dataSize;
    raiseOpenFileLimit();

    SurfaceID id = 0;
    int fd = -1;
    if (global) {
        fd = createGlobalName(id, result);
        if (fd < 0) return nullptr;
    } else {
        fd = memfd_create("hv-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0) {
            platformLog("Surface: memfd_create failed: %s", std::strerror(errno));
            result = kStatusAllocationFailed;
            return nullptr;
        }
    }
    auto fail = [&](const char* what) -> std::shared_ptr<Surface> {
        platformLog("Surface: %s failed: %s", what, std::strerror(errno));
        if (global) unlinkGlobalName(id, fd);
        close(fd);
        result = kStatusAllocationFailed;
        return nullptr;
    };
    if (ftruncate(fd, off_t(total)) != 0) return fail("ftruncate");
    if (!global) fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) return fail("mmap");

    std::shared_ptr<Surface> surface(new Surface());
    surface->mGlobal = global;
    surface->mCreator = true;
    surface->mCreatorPid = getpid();
    surface->mFd = fd;
    surface->mLayout = layout;
    surface->mMapping = mapping;
    surface->mMappingSize = total;
    surface->mData = static_cast<uint8_t*>(mapping) + kHeaderSize;

    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        if (!global) {
            // Local IDs: a process-wide counter below the global bit, skipping live ones.
            do {
                id = r.nextLocalID;
                r.nextLocalID = (r.nextLocalID % (kGlobalBit - 1)) + 1;
            } while (r.surfaces.count(id) && !r.surfaces[id].expired());
        }
        surface->mID = id;
        r.surfaces[id] = surface;
    }

    Header* header = new (mapping) Header();
    header->version = kVersion;
    header->id = id;
    header->pixelFormat = pixelFormat;
    header->width = width;
    header->height = height;
    header->global = global ? 1 : 0;
    header->dataOffset = kHeaderSize;
    header->dataSize = layout.dataSize;
    header->useCount.store(0);
    header->seed.store(1);
    header->magic.store(kMagic, std::memory_order_release);
    surface->mHeader = header;
    result = kStatusSuccess;
    return surface;
}

std::shared_ptr<Surface> Surface::lookup(SurfaceID id) {
    if (id == 0) return nullptr;
    if (auto held = findRegistered(id)) return held;
    if (!(id & kGlobalBit)) return nullptr;  // local surfaces live only in their process
    const std::string name = globalName(id, geteuid());
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0) return nullptr;
    auto surface = mapExisting(fd, true, id);
    if (!surface) return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Another thread may have looked it up meanwhile: keep one object per ID.
    if (auto other = r.surfaces[id].lock()) return other;
    r.surfaces[id] = surface;
    return surface;
}

std::shared_ptr<Surface> Surface::fromFd(int fd) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    return mapExisting(copy, false, 0);
}

// Maps a surface file made by Surface::create in some process of this user.
// Takes over fd (closed on failure). Everything in the header is checked
// against the file before the pixels are mapped.
std::shared_ptr<Surface> Surface::mapExisting(int fd, bool global, SurfaceID expectedID) {
    auto reject = [fd]() -> std::shared_ptr<Surface> {
        close(fd);
        return nullptr;
    };
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || size_t(st.st_size) < kHeaderSize) {
        return reject();
    }
    void* headerMap = mmap(nullptr, kHeaderSize, PROT_READ, MAP_SHARED, fd, 0);
    if (headerMap == MAP_FAILED) return reject();
    const auto* h = static_cast<const Header*>(headerMap);
    FormatLayout layout;
    const bool valid = h->magic.load(std::memory_order_acquire) == kMagic && h->version == kVersion && h->id != 0 &&
                       (expectedID == 0 || h->id == expectedID) &&
                       layoutForFormat(h->pixelFormat, h->width, h->height, layout) && h->dataOffset == kHeaderSize &&
                       h->dataSize == layout.dataSize && size_t(st.st_size) >= kHeaderSize + layout.dataSize;
    const SurfaceID id = h->id;
    const bool headerGlobal = h->global != 0;
    munmap(headerMap, kHeaderSize);
    if (!valid || (global && !headerGlobal)) return reject();

    const size_t total = kHeaderSize + layout.dataSize;
    void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) return reject();
    std::shared_ptr<Surface> surface(new Surface());
    surface->mID = id;
    surface->mGlobal = headerGlobal;
    surface->mFd = fd;
    surface->mLayout = layout;
    surface->mMapping = mapping;
    surface->mMappingSize = total;
    surface->mHeader = static_cast<Header*>(mapping);
    surface->mData = static_cast<uint8_t*>(mapping) + kHeaderSize;
    return surface;
}

Surface::~Surface() {
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.surfaces.find(mID);
        if (it != r.surfaces.end() && it->second.expired()) r.surfaces.erase(it);
    }
    // Only the creating process removes the name (a forked child holds a copy
    // of the object but not the name).
    if (mCreator && mGlobal && getpid() == mCreatorPid) unlinkGlobalName(mID, mFd);
    if (mMapping) munmap(mMapping, mMappingSize);
    if (mFd >= 0) close(mFd);
}

int Surface::widthOfPlane(size_t plane) const { return plane < mLayout.planeCount ? mLayout.planes[plane].width : 0; }

int Surface::heightOfPlane(size_t plane) const { return plane < mLayout.planeCount ? mLayout.planes[plane].height : 0; }

size_t Surface::bytesPerRowOfPlane(size_t plane) const {
    return plane < mLayout.planeCount ? mLayout.planes[plane].bytesPerRow : 0;
}

uint8_t* Surface::baseAddressOfPlane(size_t plane) const {
    return plane < mLayout.planeCount ? mData + mLayout.planes[plane].offset : nullptr;
}

int32_t Surface::lock(bool readOnly, uint32_t* seed) {
    std::lock_guard lock(mLockMutex);
    ++(readOnly ? mReadLocks : mWriteLocks);
    if (seed) *seed = mHeader->seed.load();
    return kStatusSuccess;
}

int32_t Surface::unlock(bool readOnly, uint32_t* seed) {
    std::lock_guard lock(mLockMutex);
    int& count = readOnly ? mReadLocks : mWriteLocks;
    if (count == 0) return kStatusLockMismatch;
    --count;
    if (!readOnly) mHeader->seed.fetch_add(1);
    if (seed) *seed = mHeader->seed.load();
    return kStatusSuccess;
}

uint32_t Surface::seed() const { return mHeader->seed.load(); }

void Surface::incrementUseCount() { mHeader->useCount.fetch_add(1); }

void Surface::decrementUseCount() {
    int32_t current = mHeader->useCount.load();
    while (current > 0 && !mHeader->useCount.compare_exchange_weak(current, current - 1)) {}
}

int32_t Surface::useCount() const { return mHeader->useCount.load(); }

}  // namespace hv::media
