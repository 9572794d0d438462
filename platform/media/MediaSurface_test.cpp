// Surfaces shared between processes. The cross-process cases run this test
// program again as a child (a new program, so the child starts with nothing
// mapped): HV_MEDIA_SURFACE_CHILD tells the child what to do, and it answers
// with its exit status before any test runs.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/Surface.h"
#include "tests/support/ChildProcess.h"

using namespace hv::media;

namespace {

constexpr const char* kChildVariable = "HV_MEDIA_SURFACE_CHILD";
constexpr uint32_t kParentPattern = 0x11223344;
constexpr uint32_t kChildPattern = 0xa5a5c3c3;

enum ChildExit { kChildOK = 0, kChildNotFound = 2, kChildWrongPixels = 3, kChildFound = 4, kChildOpened = 5 };

uint32_t pixelAt(const Surface& s, int x, int y) {
    uint32_t value;
    std::memcpy(&value, s.baseAddress() + size_t(y) * s.bytesPerRow() + size_t(x) * 4, 4);
    return value;
}

void fill(Surface& s, uint32_t pattern) {
    for (int y = 0; y < s.height(); ++y) {
        for (int x = 0; x < s.width(); ++x) {
            std::memcpy(s.baseAddress() + size_t(y) * s.bytesPerRow() + size_t(x) * 4, &pattern, 4);
        }
    }
}

bool allPixels(const Surface& s, uint32_t pattern) {
    for (int y = 0; y < s.height(); ++y) {
        for (int x = 0; x < s.width(); ++x) {
            if (pixelAt(s, x, y) != pattern) return false;
        }
    }
    return true;
}

// Child side. Actions: "write <id>" (look up, check the parent's pixels, write
// ours, count one use), "absent <id>" (the look-up must fail), "denied <id>
// <uid>" (opening the owner's name must fail too), "abandon" (create a global
// surface, print its ID, exit without cleaning up).
int runChildAction(const std::string& command) {
    char action[16] = {};
    unsigned id = 0, uid = 0;
    std::sscanf(command.c_str(), "%15s %x %u", action, &id, &uid);
    const std::string what = action;
    if (what == "write") {
        auto surface = Surface::lookup(id);
        if (!surface) return kChildNotFound;
        if (!allPixels(*surface, kParentPattern)) return kChildWrongPixels;
        surface->lock(false);
        fill(*surface, kChildPattern);
        surface->unlock(false);
        surface->incrementUseCount();
        return kChildOK;
    }
    if (what == "absent") return Surface::lookup(id) ? kChildFound : kChildOK;
    if (what == "denied") {
        if (Surface::lookup(id)) return kChildFound;
        const int fd = shm_open(Surface::globalName(id, uid).c_str(), O_RDWR, 0);
        if (fd >= 0) return kChildOpened;
        return errno == EACCES ? kChildOK : kChildNotFound;
    }
    if (what == "abandon") {
        auto surface = Surface::create(8, 8, kPixelFormat_32BGRA, true);
        if (!surface) return kChildNotFound;
        std::printf("%08x\n", surface->id());
        std::fflush(stdout);
        _exit(kChildOK);  // no destructors: the name stays behind
    }
    return 99;
}

const bool childRan = [] {
    if (const char* command = std::getenv(kChildVariable)) _exit(runChildAction(command));
    return false;
}();

struct ChildResult {
    int exitCode = -1;
    std::string output;
};

// Runs this program as a child with the command; `asUser` (when not negative)
// drops to that user and group first.
ChildResult runChild(const std::string& command, int asUser = -1) {
    hv::test::ChildOptions options;
    options.extraEnvironment = {std::string(kChildVariable) + "=" + command};
    options.asUser = asUser;
    hv::test::ChildProcess child({"/proc/self/exe"}, options);
    ChildResult result;
    if (!child.started()) return result;
    child.readToEnd(30);
    const auto status = child.wait(30);
    result.output = child.output();
    result.exitCode = status ? hv::test::exitCodeOf(*status) : -1;
    return result;
}

std::string hex(SurfaceID id) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", id);
    return text;
}

bool nameExists(SurfaceID id) {
    struct stat st {};
    return stat(("/dev/shm" + Surface::globalName(id, geteuid())).c_str(), &st) == 0;
}

}  // namespace

TEST(MediaSurface, GlobalSurfaceIsSharedWithAnotherProcessOfTheUser) {
    auto surface = Surface::create(64, 16, kPixelFormat_32BGRA, true);
    ASSERT_TRUE(surface);
    EXPECT_NE(surface->id(), 0u);
    EXPECT_TRUE(surface->isGlobal());
    fill(*surface, kParentPattern);
    const uint32_t seedBefore = surface->seed();

    const ChildResult child = runChild("write " + hex(surface->id()));
    ASSERT_EQ(child.exitCode, kChildOK);

    EXPECT_TRUE(allPixels(*surface, kChildPattern)) << "the child's pixels reach the parent";
    EXPECT_EQ(surface->useCount(), 1) << "use count is shared between processes";
    EXPECT_NE(surface->seed(), seedBefore) << "a writing lock in the child changed the seed";
}

TEST(MediaSurface, NameIsPrivateToItsOwner) {
    auto surface = Surface::create(16, 16, kPixelFormat_32BGRA, true);
    ASSERT_TRUE(surface);
    struct stat st {};
    ASSERT_EQ(fstat(surface->fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST(MediaSurface, AnotherUserCannotLookUpOrOpenTheSurface) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    auto surface = Surface::create(16, 16, kPixelFormat_32BGRA, true);
    ASSERT_TRUE(surface);
    const ChildResult child = runChild("denied " + hex(surface->id()) + " " + std::to_string(geteuid()), 65534);
    EXPECT_EQ(child.exitCode, kChildOK) << "0 = refused with EACCES; 4 = looked up; 5 = opened";
}

TEST(MediaSurface, LocalSurfaceIsNotFoundByAnotherProcess) {
    auto surface = Surface::create(16, 16, kPixelFormat_32BGRA, false);
    ASSERT_TRUE(surface);
    EXPECT_FALSE(surface->isGlobal());
    EXPECT_NE(surface->id(), 0u);
    EXPECT_EQ(Surface::lookup(surface->id()), surface) << "inside the process the ID finds it";
    EXPECT_EQ(runChild("absent " + hex(surface->id())).exitCode, kChildOK);
}

TEST(MediaSurface, LiveSurfacesHaveDistinctIDs) {
    std::vector<std::shared_ptr<Surface>> surfaces;
    std::vector<SurfaceID> ids;
    for (int i = 0; i < 40; ++i) {
        surfaces.push_back(Surface::create(8, 8, kPixelFormat_32BGRA, i % 2 == 0));
        ASSERT_TRUE(surfaces.back());
        ids.push_back(surfaces.back()->id());
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0u), 0);
}

TEST(MediaSurface, NameGoesWithTheCreatorsLastReferenceWhileMappingsStay) {
    auto surface = Surface::create(32, 8, kPixelFormat_32BGRA, true);
    ASSERT_TRUE(surface);
    const SurfaceID id = surface->id();
    fill(*surface, kParentPattern);
    // A second mapping of the same memory, as another process would hold it.
    auto other = Surface::fromFd(surface->fd());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->id(), id);
    EXPECT_TRUE(nameExists(id));

    surface.reset();
    EXPECT_FALSE(nameExists(id));
    EXPECT_FALSE(Surface::lookup(id));
    EXPECT_EQ(runChild("absent " + hex(id)).exitCode, kChildOK);
    EXPECT_TRUE(allPixels(*other, kParentPattern)) << "a mapping held elsewhere stays valid";
}

TEST(MediaSurface, OrphanedNamesAreRemovedButLiveOnesStay) {
    auto live = Surface::create(8, 8, kPixelFormat_32BGRA, true);
    ASSERT_TRUE(live);
    // Every process sweeps once when it makes its first shared surface, so a
    // test running beside this one may remove the orphan before we look:
    // abandon another until one is still there to be swept here.
    SurfaceID orphan = 0;
    for (int attempt = 0; attempt < 10 && !orphan; ++attempt) {
        const ChildResult child = runChild("abandon");
        ASSERT_EQ(child.exitCode, kChildOK);
        const SurfaceID abandoned = SurfaceID(std::stoul(child.output, nullptr, 16));
        if (nameExists(abandoned)) orphan = abandoned;
    }
    ASSERT_NE(orphan, 0u) << "the child died without removing its name";

    // A sweep beside ours may hold the orphan's lock for a moment (it then
    // removes the name itself), so sweep again until it is gone or clearly stays.
    Surface::removeOrphanedSurfaces();
    for (int sweep = 0; sweep < 50 && nameExists(orphan); ++sweep) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Surface::removeOrphanedSurfaces();
    }
    EXPECT_FALSE(nameExists(orphan));
    EXPECT_TRUE(nameExists(live->id()));
    EXPECT_TRUE(Surface::lookup(live->id()));
}

TEST(MediaSurface, FromFdRejectsWhatIsNotASurface) {
    const int fd = memfd_create("not-a-surface", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 8192), 0);
    EXPECT_FALSE(Surface::fromFd(fd));
    close(fd);
    EXPECT_FALSE(Surface::lookup(0));
    EXPECT_FALSE(Surface::lookup(0x80000000u | 0x7fff1234u));
}

TEST(MediaSurface, CreationRejectsBadSizesAndFormats) {
    struct Case {
        int width, height;
        uint32_t format;
        int32_t status;
    } cases[] = {
        {0, 10, kPixelFormat_32BGRA, kStatusInvalidSize},
        {10, -1, kPixelFormat_32BGRA, kStatusInvalidSize},
        {kMaxDimension + 1, 10, kPixelFormat_32BGRA, kStatusInvalidSize},
        {10, 10, 0x20202020, kStatusInvalidPixelFormat},
    };
    for (const Case& c : cases) {
        int32_t status = 0;
        EXPECT_FALSE(Surface::create(c.width, c.height, c.format, true, &status));
        EXPECT_EQ(status, c.status) << c.width << "x" << c.height;
    }
}

TEST(MediaSurface, UnlockMustMatchALock) {
    auto surface = Surface::create(8, 8, kPixelFormat_32BGRA, false);
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->unlock(true), kStatusLockMismatch);
    const uint32_t seed = surface->seed();
    ASSERT_EQ(surface->lock(true), kStatusSuccess);
    EXPECT_EQ(surface->unlock(false), kStatusLockMismatch);
    EXPECT_EQ(surface->unlock(true), kStatusSuccess);
    EXPECT_EQ(surface->seed(), seed) << "a read-only lock leaves the seed";
    surface->decrementUseCount();
    EXPECT_EQ(surface->useCount(), 0) << "the use count does not go below zero";
}
