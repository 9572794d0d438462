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
    Pending& pending = video ? mPendingVideo : mPendingAudio;
    if (pending.waiting && dts <= pending.dts) {
        if (pending.dts + 1 > pts) return fail("decode times out of order");
        dts = pending.dts + 1;
    }
    // A sample lasts until the next one of its track, so it is written once
    // that one is known. The duration it arrives with cannot be trusted for
    // this: the encoder gives none, and the muxer then guesses the step before
    // it. A fragment cut by the other track after a frame that ended a hole in
    // the picture would start as late as that hole was long, and the samples
    // of the next fragment would be pushed behind it, out of order.
    if (pending.waiting && !writePending(track, pending, dts - pending.dts)) return false;
    pending.bytes.assign(sample.data, sample.data + sample.size);
    pending.pts = pts;
    pending.dts = dts;
    pending.duration = sample.duration.isValid() ? mMuxer->trackUnits(track, sample.duration) : 0;
    pending.keyFrame = sample.keyFrame;
    pending.waiting = true;
    return true;
}

bool ProgramMovieWriter::writePending(int track, Pending& pending, std::int64_t duration) {
    pending.waiting = false;
    if (!mMuxer->writeSample(track, pending.bytes.data(), pending.bytes.size(), pending.pts, pending.dts, duration,
                             pending.keyFrame))
        return fail(mMuxer->lastError());
    (track == mVideoTrack ? mVideoWritten : mAudioWritten) += 1;
    return true;
}

bool ProgramMovieWriter::writeLastSamples() {
    for (const bool video : {true, false}) {
        Pending& pending = video ? mPendingVideo : mPendingAudio;
        if (pending.waiting && !writePending(video ? mVideoTrack : mAudioTrack, pending, pending.duration))
            return false;
    }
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
    if (ok && mHeaderWritten) ok = writeLastSamples();
    std::string closing;
    if (!mMuxer->finish(&closing) && ok) {
        mLastError = closing;
        ok = false;
    }
    // A file without a single sample is no movie: its finish is no success.
    if (ok && mVideoWritten + mAudioWritten == 0) ok = fail("no sample reached the movie");
    if (!ok && error) *error = mLastError;
    return ok;
}

}  // namespace hv::avio
