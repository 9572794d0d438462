/*
 * Tests the reading of movie files and the video output that plays them. The rotation table needs
 * no file; the other tests write short movies into a temporary folder shared by the suite and
 * compare what comes back with the spec they were made from. The last two go through HVPlayerItem
 * and check when frames are handed out and which format and matrix they carry.
 */
#include "video/player/MovieAsset.h"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/PlayerMovies.h"
#include "tests/support/TestEnv.h"
#include "video/player/HVPlayerItem.h"

namespace hv {
namespace {

TEST(MovieRotation, FromTrackTransform) {
    struct Case {
        TrackTransform t;
        int degrees;
    } cases[] = {
        {{1, 0, 0, 1, 0, 0}, 0},      {{-1, 0, 0, 1, 320, 0}, 0},  // horizontal mirror
        {{1, 0, 0, -1, 0, 240}, 180},                              // vertical mirror
        {{-1, 0, 0, 1, 320, 5}, 180},                              // not a plain mirror: its angle
        {{0, 1, -1, 0, 240, 0}, 90},  {{-1, 0, 0, -1, 320, 240}, 180},
        {{0, -1, 1, 0, 0, 320}, -90}, {{0.7071, 0.7071, -0.7071, 0.7071, 0, 0}, 45},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(movieRotationFromTransform(c.t), c.degrees)
            << c.t.a << "," << c.t.b << "," << c.t.c << "," << c.t.d << "," << c.t.tx << "," << c.t.ty;
    }
}

// The folder lives from the first test to the last, so each test must use its own file names or it
// would overwrite another's movie.
class MovieAssetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = new test::TempDir(); }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::string movie(const std::string& name, const test::PlayerMovieSpec& spec) {
        const auto path = *dir / name;
        const std::string problem = test::makePlayerMovie(path, spec);
        // This must be EXPECT: gtest's ASSERT macros return without a value and do not compile in
        // a function that returns a string.
        EXPECT_EQ(problem, "");
        return path.string();
    }
    static test::TempDir* dir;
};
test::TempDir* MovieAssetTest::dir = nullptr;

TEST_F(MovieAssetTest, AudioTrackChoice) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> audio;
        int chosenIndex;  // among the audio tracks, -1 for none
    } cases[] = {
        {"aac_ac3.mp4", {{"aac", 440}, {"ac3", 1000}}, 1},
        {"ac3_aac.mp4", {{"ac3", 1000}, {"aac", 440}}, 0},
        {"aac_aac_ac3.mp4", {{"aac", 440}, {"aac", 550}, {"ac3", 1000}}, 2},
        {"aac_aac.mp4", {{"aac", 440}, {"aac", 550}}, 0},  // no AC-3: the first track
        {"silent.mp4", {}, -1},
    };
    for (const Case& c : cases) {
        test::PlayerMovieSpec spec;
        spec.seconds = 0.5;
        spec.audio = c.audio;
        MovieAsset asset(movie(c.name, spec));
        ASSERT_TRUE(asset.isReadable()) << c.name;
        // Has to stop the test on a mismatch, because chosenIndex is used below to index this
        // list.
        ASSERT_EQ(asset.audioTracks().size(), c.audio.size()) << c.name;
        // chosenIndex counts audio tracks only, while chosenAudioStream() gives the index among
        // all streams of the file; the two differ when a video stream comes first.
        const int expected = c.chosenIndex < 0 ? -1 : asset.audioTracks()[c.chosenIndex].streamIndex;
        EXPECT_EQ(asset.chosenAudioStream(), expected) << c.name;
    }
}

TEST_F(MovieAssetTest, RotationAndLength) {
    for (int rotate : {0, 90, 180}) {
        test::PlayerMovieSpec spec;
        spec.seconds = 1;
        spec.fps = 10;
        spec.rotate = rotate;
        MovieAsset asset(movie("rot" + std::to_string(rotate) + ".mp4", spec));
        ASSERT_TRUE(asset.isReadable());
        EXPECT_EQ(asset.rotation(), rotate);
        EXPECT_TRUE(asset.hasVideo());
        // The tolerance is half a frame at 10 fps.
        EXPECT_NEAR(asset.duration(), 1.0, 0.05);
        EXPECT_NEAR(asset.frameRate(), 10, 0.01);
        EXPECT_EQ(asset.width(), 320);
    }
}

TEST_F(MovieAssetTest, UnreadableFilesTellWhy) {
    const auto text = *dir / "notes.mp4";
    // The temporary stream is destroyed at the end of this statement, which writes the text out
    // before MovieAsset opens the file.
    std::ofstream(text) << "not a movie";
    const auto locked = *dir / "locked.mp4";
    test::PlayerMovieSpec spec;
    spec.seconds = 0.2;
    movie("locked.mp4", spec);
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    // Permission bits do not stop root, so the locked movie then opens normally and the expected
    // error is 0.
    const bool root = ::geteuid() == 0;  // root reads it anyway
    // A readable movie named through another protocol is no file: nothing opens.
    const std::string readable = movie("readable.mp4", spec);
    struct Case {
        std::string path;
        int error;
    } cases[] = {
        {(*dir / "missing.mp4").string(), kMovieErrorFileNotFound},
        {(*dir / "no/such/folder/x.mp4").string(), kMovieErrorFileNotFound},
        {text.string(), kMovieErrorCannotOpen},
        {locked.string(), root ? 0 : kMovieErrorNoPermission},
        {"concat:" + readable + "|" + readable, kMovieErrorFileNotFound},
        {"subfile:,,start,0,end,0,,:" + readable, kMovieErrorFileNotFound},
    };
    // The text file can be opened but not parsed, which gives the "cannot open" code. The protocol
    // strings are expected to fail as missing files, since no file has such a name.
    for (const Case& c : cases) {
        EXPECT_EQ(MovieAsset(c.path).error(), c.error) << c.path;
    }
}

// The video output hands each frame once, at the time it shows.
TEST_F(MovieAssetTest, VideoOutputFollowsTheItemTime) {
    test::PlayerMovieSpec spec;
    spec.seconds = 2;
    spec.fps = 25;
    auto item = HVPlayerItem::itemWithPath(movie("pace.mp4", spec));
    auto output = std::make_shared<HVPlayerItemVideoOutput>();
    item->addOutput(output);
    ASSERT_EQ(item->status(), PlayerItemStatus::ReadyToPlay);
    struct Step {
        double time;
        bool fresh;
        double shown;
    } steps[] = {
        {0.0, true, 0.0},  {0.0, false, 0},  {0.03, false, 0}, {0.04, true, 0.04},
        {0.5, true, 0.48}, {0.51, false, 0}, {1.0, true, 1.0}, {1.99, true, 1.96},
    };
    // Frames are 0.04 s apart. At 0.5 the newest frame due is number 12, at 0.48; 0.51 falls
    // before the next one at 0.52, so nothing is new. Asking first must not use the frame up, as
    // the copy right after still has to return it.
    for (const Step& s : steps) {
        EXPECT_EQ(output->hasNewPixelBufferForItemTime(s.time), s.fresh) << s.time;
        double shown = -1;
        auto frame = output->copyPixelBufferForItemTime(s.time, &shown);
        EXPECT_EQ(frame != nullptr, s.fresh) << s.time;
        if (frame) {
            EXPECT_NEAR(shown, s.shown, 1e-3) << s.time;
            EXPECT_EQ(frame->pixelFormat(), media::kPixelFormat_32BGRA);
            EXPECT_TRUE(frame->surface());
            EXPECT_EQ(frame->width(), 320);
        }
    }
    // After a seek back the frame there is handed out again.
    item->seekToTime(0.2);
    // At 25 fps, 0.2 s is exactly frame 5, so the time shown equals the time asked for.
    double shown = -1;
    EXPECT_TRUE(output->copyPixelBufferForItemTime(0.2, &shown));
    EXPECT_NEAR(shown, 0.2, 1e-3);
}

TEST_F(MovieAssetTest, BiPlanarOutputCarriesItsMatrix) {
    test::PlayerMovieSpec spec;
    spec.seconds = 0.3;
    spec.width = 1280;
    // MovieVideoDecoder treats a frame without a stated matrix as BT.709 from 720 lines up, so
    // this height decides the attachment expected below.
    spec.height = 720;
    auto item = HVPlayerItem::itemWithPath(movie("hd.mp4", spec));
    auto output = std::make_shared<HVPlayerItemVideoOutput>(media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    item->addOutput(output);
    auto frame = output->copyPixelBufferForItemTime(0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixelFormat(), media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    EXPECT_EQ(frame->attachment(media::kAttachmentYCbCrMatrixKey), Value(media::kAttachmentValueITU_R_709_2));
}

}  // namespace
}  // namespace hv
