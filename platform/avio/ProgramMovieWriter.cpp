#include "platform/avio/ProgramMovieWriter.h"

#include <utility>

#include "platform/avio/MovieMuxer.h"

namespace hv::avio {
namespace {

// Held samples beyond this many mean the second track is not coming: the
// header is then written with the tracks known so far.
constexpr std::size_t kMaxHeldSamples = 2000;
constexpr int kVideoTimescale = 90000;

}  // namespace

ProgramMovieWriter::ProgramMovieWriter(std::string path, Options options) : mPath(std::move(path)), mOptions(options) {}

ProgramMovieWriter::~ProgramMovieWriter() = default;

std::unique_ptr<ProgramMovieWriter> ProgramMovieWriter::create(const std::string& path, std::string* error) {
    return create(path, Options{}, error);
}

std::unique_ptr<ProgramMovieWriter> ProgramMovieWriter::create(const std::string& path, const Options& options,
                                                               std::string* error) {
    std::unique_ptr<ProgramMovieWriter> writer(new ProgramMovieWriter(path, options));
    writer->mMuxer = MovieMuxer::create(path, error);
    if (!writer->mMuxer) return nullptr;
    return writer;
}

bool ProgramMovieWriter::setVideoFormat(ProgramVideoFormat format) {
    if (mHeaderWritten || format.avcC.empty() || format.width <= 0 || format.height <= 0) return false;
    mVideoFormat = std::move(format);
    return true;
}

bool ProgramMovieWriter::setAudioFormat(ProgramAudioFormat format) {
    if (mHeaderWritten || format.audioSpecificConfig.empty() || format.sampleRate <= 0 || format.channels <= 0)
        return false;
    mAudioFormat = std::move(format);
    return true;
}

bool ProgramMovieWriter::fail(std::string text) {
    mLastError = std::move(text);
    mFailed = true;
    return false;
}

bool ProgramMovieWriter::startWriting(std::string* error) {
    if (mStarted) return isWriting();
    if (!mMuxer->open(error)) return false;
    mStarted = true;
    return true;
}

bool ProgramMovieWriter::writeHeaderIfReady(bool force) {
    if (mHeaderWritten) return true;
    const bool ready = mVideoFormat && mAudioFormat;
    if (!ready && !force) return true;
    if (!mVideoFormat && !mAudioFormat) return fail("no track format known");

    if (mVideoFormat) {
        mVideoTrack =
            mMuxer->addH264Track(mVideoFormat->width, mVideoFormat->height, mVideoFormat->avcC, kVideoTimescale);
        if (mVideoTrack < 0) return fail("out of memory");
    }
    if (mAudioFormat) {
        mAudioTrack = mMuxer->addAACTrack(*mAudioFormat);
        if (mAudioTrack < 0) return fail("out of memory");
    }
    MuxerFragments fragments;
    fragments.maxSeconds = mOptions.maxFragmentSeconds;
    std::string error;
    if (!mMuxer->writeHeader(fragments, &error)) return fail(error);
    mHeaderWritten = true;

    std::vector<Held> held;
    held.swap(mHeld);
    for (auto& sample : held) {
        EncodedSample timing = sample.timing;
        timing.data = sample.bytes.data();
        timing.size = sample.bytes.size();
        if (!writePacket(sample.video, timing)) return false;
    }
    return true;
}

bool ProgramMovieWriter::writePacket(bool video, const EncodedSample& sample) {
    const int track = video ? mVideoTrack : mAudioTrack;
    if (track < 0) return true;  // a track the movie was made without: nothing to write it to

    const media::MediaTime presentation = sample.presentationTime - mSessionStart;
    const media::MediaTime decode = sample.decodeTime.isValid() ? sample.decodeTime - mSessionStart : presentation;
    std::int64_t pts = mMuxer->trackUnits(track, presentation);
    std::int64_t dts = mMuxer->trackUnits(track, decode);
    if (!video && mAudioFormat) {
        // The priming frames come first in the packet: start the packet that
        // much earlier so its audible part falls at its presentation time.
        pts -= mAudioFormat->primingFrames;
        dts -= mAudioFormat->primingFrames;
    }
    // Decode times must rise. A first key frame retimed to the session start
    // while the encoder reorders frames can sit after the next frame's decode
    // time: that frame then decodes one tick after it.
    std::int64_t& lastDts = video ? mLastVideoDts : mLastAudioDts;
    bool& haveDts = video ? mHaveVideoDts : mHaveAudioDts;
    if (haveDts && dts <= lastDts) {
        if (lastDts + 1 > pts) return fail("decode times out of order");
        dts = lastDts + 1;
    }
    lastDts = dts;
    haveDts = true;
    const std::int64_t duration = sample.duration.isValid() ? mMuxer->trackUnits(track, sample.duration) : 0;
    if (!mMuxer->writeSample(track, sample.data, sample.size, pts, dts, duration, sample.keyFrame))
        return fail(mMuxer->lastError());
    (video ? mVideoWritten : mAudioWritten) += 1;
    return true;
}

bool ProgramMovieWriter::append(bool video, const EncodedSample& sample) {
    if (!isWriting()) {
        if (mLastError.empty()) mLastError = "not writing";
        return false;
    }
    if (!sample.data || sample.size == 0 || !sample.presentationTime.isValid())
        return fail(video ? "video sample without data or time" : "audio sample without data or time");
    if (video ? !mVideoFormat : !mAudioFormat) return fail(video ? "no video format" : "no audio format");
    if (!writeHeaderIfReady(false)) return false;
    if (!mHeaderWritten) {
        Held held{video, std::vector<std::uint8_t>(sample.data, sample.data + sample.size), sample};
        held.timing.data = nullptr;
        mHeld.push_back(std::move(held));
        if (mHeld.size() >= kMaxHeldSamples) return writeHeaderIfReady(true);
        return true;
    }
    return writePacket(video, sample);
}

bool ProgramMovieWriter::appendVideo(const EncodedSample& sample) { return append(true, sample); }

bool ProgramMovieWriter::appendAudio(const EncodedSample& sample) { return append(false, sample); }

bool ProgramMovieWriter::finishWriting(std::string* error) {
    if (!mStarted || mFinished) {
        if (error) *error = "not writing";
        return false;
    }
    mFinished = true;
    bool ok = !mFailed;
    if (ok && !mHeaderWritten && (mVideoFormat || mAudioFormat)) ok = writeHeaderIfReady(true);
    std::string closing;
    if (!mMuxer->finish(&closing) && ok) {
        mLastError = closing;
        ok = false;
    }
    if (!ok && error) *error = mLastError;
    return ok;
}

}  // namespace hv::avio
