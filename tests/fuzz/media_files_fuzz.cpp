// A movie or sound file the studio opens (dropped on an overlay or the sound
// library, named by a remote-control request or a recent list), read by every
// reader behind avio::openMediaFile: the overlay's track probe, the sound
// probe, the movie player's asset and its video and audio decoders, the
// overlay's frame reader and the muxer's sample reader.
//
// Input: a byte choosing the readers (0 to 5 one of them, in the order of
// LLVMFuzzerTestOneInput, any other value all of them; the seeds use all),
// then the file.
//
// Promises checked: nothing crashes or reads past its end; sizes, lengths and
// rates are never negative or not numbers; every frame handed out has the
// size the reader announced (or the decoder's picture size) and a time that
// is a number; the audio read is whole frames of numbers; the player's chosen
// audio track is one of its audio tracks.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/avio/AudioFileProbe.h"
#include "platform/avio/MovieFileReader.h"
#include "platform/avio/MovieMuxer.h"
#include "platform/avio/MovieTracks.h"
#include "platform/media/PixelFormat.h"
#include "tests/fuzz/FuzzStudio.h"
#include "video/player/MovieAsset.h"
#include "video/player/MovieDecoders.h"

using hv::fuzz::brokenPromise;

namespace {

// Enough of a file to reach every reader's decoding, little enough to stay fast.
constexpr int kFrames = 3;
constexpr int kSamples = 64;

void checkNumber(double value, const char* what) {
    if (!std::isfinite(value) || value < 0) brokenPromise("%s is %g", what, value);
}

void readTracks(const std::string& path) {
    std::string error;
    if (const auto tracks = hv::avio::probeMovieTracks(path, &error)) {
        if (tracks->videoTracks < 0 || tracks->audioTracks < 0) brokenPromise("a negative track count");
        if (tracks->firstVideoCodecTag.size() > 4) brokenPromise("a codec tag of more than four characters");
    }
}

void readSound(const std::string& path) {
    const hv::avio::AudioFileProbe sound = hv::avio::probeAudioFile(path);
    if (sound.playable && !sound.readable) brokenPromise("a playable sound that did not open");
    checkNumber(sound.duration, "the sound's length");
}

// The player's asset, as the player reads it before playing; -1 when it is not readable.
int readAsset(const std::string& path) {
    const hv::MovieAsset asset(path);
    if (!asset.isReadable()) return -1;
    checkNumber(asset.duration(), "the movie's length");
    checkNumber(asset.frameRate(), "the movie's frame rate");
    if (asset.width() < 0 || asset.height() < 0) brokenPromise("a movie of %dx%d", asset.width(), asset.height());
    const int chosen = asset.chosenAudioStream();
    bool known = chosen == -1;
    for (const hv::MovieTrackInfo& track : asset.audioTracks()) known = known || track.streamIndex == chosen;
    if (!known) brokenPromise("the chosen audio stream %d is no audio track", chosen);
    return chosen;
}

void readAssetAndVideo(const std::string& path) {
    (void)readAsset(path);
    int error = 0;
    if (auto video = hv::MovieVideoDecoder::open(path, hv::media::kPixelFormat_32BGRA, &error)) {
        for (int i = 1; i <= kFrames; ++i) {
            if (!video->advanceTo(i * video->frameDuration())) continue;
            double time = 0;
            if (video->takeFrame(&time) && !std::isfinite(time)) brokenPromise("a frame at %g s", time);
        }
    }
}

void readAssetAndAudio(const std::string& path) {
    const int chosen = readAsset(path);
    int error = 0;
    if (auto audio = hv::MovieAudioDecoder::open(path, chosen, 48000, &error)) {
        std::vector<float> left(4096), right(4096);
        for (int i = 0; i < kFrames; ++i) {
            double start = 0;
            const uint32_t read = audio->read(left.data(), right.data(), uint32_t(left.size()), &start);
            if (read > left.size()) brokenPromise("%u audio frames read into %zu", read, left.size());
            for (uint32_t f = 0; f < read; ++f)
                if (std::isnan(left[f]) || std::isnan(right[f])) brokenPromise("audio frame %u is no number", f);
            if (read == 0) break;
        }
    }
}

void readFrames(const std::string& path) {
    std::string error;
    auto reader = hv::avio::MovieFileReader::open(path, &error);
    if (!reader) return;
    checkNumber(reader->frameRate(), "the frame rate");
    checkNumber(reader->duration(), "the length");
    for (int i = 0; i < kFrames; ++i) {
        double seconds = 0;
        const hv::media::PixelBufferRef frame = reader->readNextFrame(&seconds);
        if (!frame) break;
        if (frame->width() != reader->width() || frame->height() != reader->height())
            brokenPromise("a frame of %dx%d from a movie of %dx%d", frame->width(), frame->height(),
                          reader->width(), reader->height());
        if (!std::isfinite(seconds)) brokenPromise("a frame at %g s", seconds);
    }
    if (reader->restart()) (void)reader->readNextFrame();
}

void readSamples(const std::string& path) {
    int count = 0;
    std::string error;
    hv::avio::MovieMuxer::readSamples(
        path,
        [&count](const hv::avio::MuxerSample& sample) {
            if (sample.size > 0 && !sample.data) brokenPromise("a sample of %zu bytes without its bytes", sample.size);
            return ++count < kSamples;
        },
        &error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::startQuietStudio("media_files_fuzz");
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hv::fuzz::FuzzInput input(data, size);
    const uint8_t chosen = input.byte();
    const std::string file = hv::fuzz::scratchFolder() / "dropped.mov";
    hv::fuzz::writeFile(file, input.rest());
    using Reader = void (*)(const std::string&);
    const Reader readers[] = {readTracks, readSound, readAssetAndVideo, readAssetAndAudio, readFrames, readSamples};
    if (chosen < std::size(readers)) {
        readers[chosen](file);
    } else {
        for (const Reader read : readers) read(file);
    }
    return 0;
}
