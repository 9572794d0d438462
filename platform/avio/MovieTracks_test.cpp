// The tracks of movie files made by ffmpeg, and files that are no movies.
#include "platform/avio/MovieTracks.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/OverlayMovies.h"
#include "tests/support/TestEnv.h"

namespace hv::avio {
namespace {

using test::OverlayMovieCodec;

// Each codec is tried with and without sound, so an added audio track must change neither the
// video count nor the code. The last case also covers an .mp4 beside the .mov files.
TEST(MovieTracks, CountsTracksAndNamesTheFirstVideoSampleDescription) {
    struct Case {
        const char* file;
        OverlayMovieCodec codec;
        bool audio;
        const char* tag;
    } cases[] = {
        {"prores.mov", OverlayMovieCodec::ProRes4444, false, "ap4h"},
        {"prores-sound.mov", OverlayMovieCodec::ProRes4444, true, "ap4h"},
        {"h264.mov", OverlayMovieCodec::H264, false, "avc1"},
        {"h264-sound.mp4", OverlayMovieCodec::H264, true, "avc1"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        // An empty string means the movie was made; otherwise the text returned is shown in the
        // failure.
        ASSERT_EQ(test::makeOverlayMovie(dir / c.file, c.codec, c.audio), "") << c.file;
        std::optional<MovieTracks> tracks = probeMovieTracks((dir / c.file).string());
        ASSERT_TRUE(tracks) << c.file;
        EXPECT_EQ(tracks->videoTracks, 1) << c.file;
        EXPECT_EQ(tracks->audioTracks, c.audio ? 1 : 0) << c.file;
        EXPECT_EQ(tracks->firstVideoCodecTag, c.tag) << c.file;
    }
}

TEST(MovieTracks, SoundOnlyFilesHaveNoVideoAndOtherFilesAreRefused) {
    test::TempDir dir;
    ProcessResult made = runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=duration=0.3", "-c:a", "aac", (dir / "tone.m4a").string()});
    // Stops here if ffmpeg failed, since the probe below would then fail for lack of a file.
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;
    std::optional<MovieTracks> tone = probeMovieTracks((dir / "tone.m4a").string());
    ASSERT_TRUE(tone);
    EXPECT_EQ(tone->videoTracks, 0);
    EXPECT_EQ(tone->audioTracks, 1);
    EXPECT_EQ(tone->firstVideoCodecTag, "");

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the probe opens it. The .mov name alone must not make it a movie.
    std::ofstream(dir / "notes.mov") << "not a movie at all";
    std::string error;
    EXPECT_FALSE(probeMovieTracks((dir / "notes.mov").string(), &error));
    EXPECT_FALSE(error.empty());
    // Leaves out the error argument, so the failure path also runs with a null pointer.
    EXPECT_FALSE(probeMovieTracks((dir / "missing.mov").string()));
}

}  // namespace
}  // namespace hv::avio
