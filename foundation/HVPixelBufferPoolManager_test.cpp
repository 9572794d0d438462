/*
 * Checks when the pool manager creates, reuses, releases and retries its pool, mostly through the
 * exact lines it logs. The fixture gives each test a log file of its own and returns the messages
 * added since the previous look, so an expected list also proves that no other line was written in
 * between. Further tests follow buffers beyond the life of their pool or manager, and open a
 * global surface by its name as another process would.
 */
#include "foundation/HVPixelBufferPoolManager.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/HalvoLogger.h"
#include "tests/support/TestEnv.h"

using namespace hv;
using media::kPixelFormat_32BGRA;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr uint32_t kFourBlanks = 0x20202020;

// Routes HalvoLog into a log file in a temporary folder and reads back the
// messages (without their time stamps). The media layer's own lines (a sweep
// of surfaces left by crashed processes) are not the manager's and are skipped.
class PoolManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        logger = std::make_shared<HalvoLogger>(true, false);
        HalvoLogger::setDefaultLogger(logger);
        // Lines already logged during the setup count as seen, so the first newMessages call
        // returns only what the test itself caused.
        skipped = messages().size();
    }
    void TearDown() override {
        HalvoLogger::setDefaultLogger(nullptr);
        unsetenv("XDG_STATE_HOME");
    }

    std::vector<std::string> messages() {
        // Flushed first, so that lines still held by the logger are in the file before it is read.
        logger->flush();
        std::ifstream file(logger->logFilePath());
        std::vector<std::string> lines;
        std::string line;
        std::getline(file, line);  // header
        while (std::getline(file, line)) {
            // Cuts off the 24 characters in front of the message; a shorter line has no such
            // prefix to lose and is kept whole.
            std::string message = line.size() > 24 ? line.substr(24) : line;
            if (message.rfind("Surface: ", 0) != 0) lines.push_back(message);
        }
        return lines;
    }
    // Messages logged since the last call.
    std::vector<std::string> newMessages() {
        auto all = messages();
        // Relies on the log only growing: messages() rereads the whole file, and its first
        // `skipped` entries must be those already returned.
        std::vector<std::string> fresh(all.begin() + long(skipped), all.end());
        skipped = all.size();
        return fresh;
    }

    test::TempDir state;
    std::shared_ptr<HalvoLogger> logger;
    size_t skipped = 0;
};

}  // namespace

// Also pins the initial state: logging on, the blank format and a global flag of -1, which becomes
// 0 once a pool without global surfaces exists.
TEST_F(PoolManagerTest, FirstRequestCreatesThePoolAndLaterOnesReuseIt) {
    auto manager = HVPixelBufferPoolManager::newManagerForPurpose("HVCameraInput");
    EXPECT_TRUE(manager->log());
    EXPECT_EQ(manager->format(), kFourBlanks);
    EXPECT_EQ(manager->global(), -1);

    auto buffer = manager->pixelBufferFromPoolWithWidth(64, 32, kPixelFormat_32BGRA, false);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->width(), 64);
    EXPECT_EQ(buffer->height(), 32);
    EXPECT_EQ(buffer->pixelFormat(), kPixelFormat_32BGRA);
    ASSERT_TRUE(buffer->surface()) << "manager buffers are surface-backed";
    EXPECT_FALSE(buffer->surface()->isGlobal());
    EXPECT_THAT(newMessages(), ElementsAre("Created 64 x 32 pixel buffer pool for HVCameraInput"));
    EXPECT_EQ(manager->global(), 0);

    // Holding the pool keeps its address in use, so a replacement could not appear at the same
    // address and pass the pointer comparison below.
    const auto pool = manager->pool();
    const media::SurfaceID id = buffer->surface()->id();
    // Given back before the next request; while it was still held, the pool could not hand the
    // same surface out again.
    buffer.reset();
    auto next = manager->pixelBufferFromPoolWithWidth(64, 32, kPixelFormat_32BGRA, false);
    ASSERT_TRUE(next);
    EXPECT_EQ(manager->pool(), pool);
    EXPECT_EQ(next->surface()->id(), id) << "the released buffer came back";
    EXPECT_THAT(newMessages(), IsEmpty());
}

// Each request differs from the one before in a single parameter: the global flag, then format,
// height and width. A parameter left out of the manager's comparison would show up as a pool that
// was not replaced.
TEST_F(PoolManagerTest, ChangingAnyParameterReplacesThePool) {
    struct Request {
        int width, height;
        uint32_t format;
        bool global;
    } const requests[] = {
        {64, 32, kPixelFormat_32BGRA, false},
        {64, 32, kPixelFormat_32BGRA, true},  // only the global flag
        {64, 32, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange, true},
        {64, 48, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange, true},
        {80, 48, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange, true},
    };
    HVPixelBufferPoolManager manager("HVScreenGrabber");
    std::shared_ptr<media::PixelBufferPool> previous;
    // Keeps the buffers alive while their pools are replaced, so that the first one can still be
    // written to after four replacements.
    std::vector<std::shared_ptr<media::PixelBuffer>> handedOut;
    for (const Request& r : requests) {
        auto buffer = manager.pixelBufferFromPoolWithWidth(r.width, r.height, r.format, r.global);
        ASSERT_TRUE(buffer);
        EXPECT_NE(manager.pool(), previous);
        previous = manager.pool();
        EXPECT_EQ(buffer->pixelFormat(), r.format);
        EXPECT_EQ(buffer->height(), r.height);
        EXPECT_EQ(buffer->surface()->isGlobal(), r.global);
        handedOut.push_back(buffer);
    }
    const auto lines = newMessages();
    // Five creations and four releases; the last pool is still in place. A release line carries
    // the size of the old pool, hence 64 x 32 just before 64 x 48 is created.
    EXPECT_THAT(lines, ElementsAre("Created 64 x 32 pixel buffer pool for HVScreenGrabber",
                                   "Releasing 64 x 32 pixel buffer pool for HVScreenGrabber",
                                   "Created 64 x 32 pixel buffer pool for HVScreenGrabber",
                                   "Releasing 64 x 32 pixel buffer pool for HVScreenGrabber",
                                   "Created 64 x 32 pixel buffer pool for HVScreenGrabber",
                                   "Releasing 64 x 32 pixel buffer pool for HVScreenGrabber",
                                   "Created 64 x 48 pixel buffer pool for HVScreenGrabber",
                                   "Releasing 64 x 48 pixel buffer pool for HVScreenGrabber",
                                   "Created 80 x 48 pixel buffer pool for HVScreenGrabber"));
    // Buffers of replaced pools stay valid.
    handedOut.front()->baseAddress()[0] = 1;
    EXPECT_EQ(handedOut.front()->baseAddress()[0], 1);
}

TEST_F(PoolManagerTest, GlobalBufferCanBeOpenedByItsID) {
    HVPixelBufferPoolManager manager("HVNDIOutput");
    auto buffer = manager.pixelBufferFromPoolWithWidth(32, 16, kPixelFormat_32BGRA, true);
    ASSERT_TRUE(buffer && buffer->surface());
    ASSERT_TRUE(buffer->surface()->isGlobal());
    // The remainder keeps the offset inside the buffer whatever its size. With exactly 32 x 16 x 4
    // = 2048 bytes, for example, the offset would be 0.
    buffer->baseAddress()[4096 % buffer->dataSize()] = 0x7e;
    // What another process of the user does with the ID: open its name.
    const int fd = shm_open(media::Surface::globalName(buffer->surface()->id(), geteuid()).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    auto mapped = media::Surface::fromFd(fd);
    // The descriptor is closed before the surface is used, so the reads below also show that the
    // mapping does not depend on it.
    close(fd);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->id(), buffer->surface()->id());
    // The value was written through the manager's buffer and is read through the second mapping,
    // which proves that both share memory instead of holding copies.
    EXPECT_EQ(mapped->baseAddress()[4096 % buffer->dataSize()], 0x7e);
}

// A width of 0 differs from the stored 64, so the pool is released, but no new one is made and the
// buffer request fails for want of a pool.
TEST_F(PoolManagerTest, WidthZeroReleasesThePoolAndFailsButKeepsTheParameters) {
    HVPixelBufferPoolManager manager("HVOverlay");
    ASSERT_TRUE(manager.pixelBufferFromPoolWithWidth(64, 32, kPixelFormat_32BGRA, false));
    newMessages();

    EXPECT_FALSE(manager.pixelBufferFromPoolWithWidth(0, 32, kPixelFormat_32BGRA, false));
    EXPECT_FALSE(manager.pool());
    EXPECT_THAT(newMessages(), ElementsAre("Releasing 64 x 32 pixel buffer pool for HVOverlay",
                                           "Failed creating 0 x 32 pixel buffer for HVOverlay (-6661)"));
    EXPECT_EQ(manager.width(), 64);

    // The stored parameters are the old ones, so asking for them again makes a new pool.
    EXPECT_TRUE(manager.pixelBufferFromPoolWithWidth(64, 32, kPixelFormat_32BGRA, false));
    // There is no release line this time: the request matches the stored 64 x 32, and the missing
    // pool alone causes the creation.
    EXPECT_THAT(newMessages(), ElementsAre("Created 64 x 32 pixel buffer pool for HVOverlay"));
}

TEST_F(PoolManagerTest, FirstRequestIsNeverTakenForTheInitialState) {
    HVPixelBufferPoolManager manager("HVTitles");
    // Equal to the initial size and format; only the global flag differs (-1 matches nothing).
    EXPECT_FALSE(manager.pixelBufferFromPoolWithWidth(0, 0, kFourBlanks, false));
    EXPECT_THAT(newMessages(), ElementsAre("Failed creating 0 x 0 pixel buffer for HVTitles (-6661)"));
}

// The first attempt releases the 16 x 16 pool and fails to create its successor. The second finds
// no pool to release but tries to create one again, which gives one release line and two failures.
TEST_F(PoolManagerTest, FailedPoolCreationIsRetriedByTheSameRequest) {
    HVPixelBufferPoolManager manager("HVSyphonInput");
    ASSERT_TRUE(manager.pixelBufferFromPoolWithWidth(16, 16, kPixelFormat_32BGRA, false));
    newMessages();
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(manager.pixelBufferFromPoolWithWidth(64, 32, kFourBlanks, false));
        EXPECT_EQ(manager.width(), 16) << "a failure stores nothing";
        EXPECT_EQ(manager.format(), kPixelFormat_32BGRA);
    }
    EXPECT_THAT(newMessages(), ElementsAre("Releasing 16 x 16 pixel buffer pool for HVSyphonInput",
                                           "Failed creating 64 x 32 pixel buffer pool for HVSyphonInput (-6680)",
                                           "Failed creating 64 x 32 pixel buffer pool for HVSyphonInput (-6680)"));
}

// Failures are logged even with the log flag off, whereas the lines for creating and replacing a
// pool are not.
TEST_F(PoolManagerTest, LogFlagAndPurposeGovernTheLifecycleLinesOnly) {
    {
        HVPixelBufferPoolManager quiet("HVCallGuest");
        quiet.setLog(false);
        ASSERT_TRUE(quiet.pixelBufferFromPoolWithWidth(8, 8, kPixelFormat_32BGRA, false));
        ASSERT_TRUE(quiet.pixelBufferFromPoolWithWidth(8, 4, kPixelFormat_32BGRA, false));
        // Releases the 8 x 4 pool without a release line, as logging is off, and leaves 8 x 4
        // stored as the last parameters.
        EXPECT_FALSE(quiet.pixelBufferFromPoolWithWidth(-1, 4, kPixelFormat_32BGRA, false));
        // Needed for the destruction line expected below: the request before left the manager
        // without a pool, and the destructor logs only when it has one to release.
        ASSERT_TRUE(quiet.pixelBufferFromPoolWithWidth(8, 4, kPixelFormat_32BGRA, false));
    }  // destruction logs whatever `log` says
    EXPECT_THAT(newMessages(), ElementsAre("Failed creating -1 x 4 pixel buffer for HVCallGuest (-6661)",
                                           "dealloc Releasing 8 x 4 pixel buffer pool for HVCallGuest"));
    {
        HVPixelBufferPoolManager anonymous("");
        ASSERT_TRUE(anonymous.pixelBufferFromPoolWithWidth(8, 8, kPixelFormat_32BGRA, false));
        EXPECT_FALSE(anonymous.pixelBufferFromPoolWithWidth(0, 0, kPixelFormat_32BGRA, false));
    }
    EXPECT_THAT(newMessages(), ElementsAre("Failed creating 0 x 0 pixel buffer for (null) (-6661)"));
}

TEST_F(PoolManagerTest, BuffersOutliveTheManager) {
    std::shared_ptr<media::PixelBuffer> buffer;
    {
        auto manager = HVPixelBufferPoolManager::newManagerForPurpose("HVCaptureCard");
        buffer = manager->pixelBufferFromPoolWithWidth(32, 32, kPixelFormat_32BGRA, true);
        ASSERT_TRUE(buffer);
        // The name is looked up when a line is written, so the creation above is logged under the
        // old name and the destruction under the new one.
        manager->setCallClassName("renamed");
        EXPECT_EQ(manager->callClassName(), "renamed");
    }
    EXPECT_THAT(newMessages(), ElementsAre("Created 32 x 32 pixel buffer pool for HVCaptureCard",
                                           "dealloc Releasing 32 x 32 pixel buffer pool for renamed"));
    buffer->baseAddress()[0] = 9;
    // Looking the ID up gives the same surface object, so the surface stays registered for as long
    // as the buffer holds it, even with the manager gone.
    EXPECT_EQ(media::Surface::lookup(buffer->surface()->id()), buffer->surface());
}
