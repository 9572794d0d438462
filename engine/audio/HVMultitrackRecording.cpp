/*
 * Records mixer tracks into one movie per track, holding AAC audio and a text track of volume
 * changes. Taps turn their buffers into time-stamped blocks with sampleBufferFromData and copy
 * them into the track's ring with captureAudio; a single writer thread empties the rings, fills
 * holes, encodes and writes. A tap counts itself in with beginTapBlock and out with endTapBlock,
 * which is how stop() knows when the rings can go. stop() then joins the writer thread and only
 * afterwards finishes the movies, so encoders and movies need no lock of their own.
 */
#include "engine/audio/HVMultitrackRecording.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "engine/audio/AudioController.h"
#include "engine/audio/MultiTrackBlockRing.h"
#include "foundation/HalvoLogger.h"
#include "platform/avio/MovieFileWriter.h"
#include "platform/foundation/SharedInstance.h"
#include "platform/codec/AacAudioEncoder.h"

namespace hv {
namespace {

// Also the unit of the time-line positions below: one second is 44,100 frames.
constexpr int kTrackSampleRate = 44100;
constexpr int kChannels = 2;
constexpr std::int64_t kBitRate = 128000;
// About 11.6 s of stereo float per track: the writer never falls that far behind.
constexpr std::size_t kRingBytes = 4096000;
// Time-stamp jitter below this many frames is not treated as a hole or an overlap.
constexpr std::int64_t kContinuityToleranceFrames = 512;
// A clock that goes back further than this has been re-seeded, not jittered.
constexpr std::int64_t kClockStepBackFrames = kTrackSampleRate;

SharedInstance<HVMultitrackRecording>& mainRecorderSlot() { return appWideInstance<HVMultitrackRecording>(); }

// Rounds to the nearest frame: 10,000,000 ns gives 441. Times before the recording's start stay
// negative, which encodeBlock relies on.
std::int64_t nanosToFrames(std::int64_t nanos) { return std::int64_t(std::llround(double(nanos) * kTrackSampleRate / 1e9)); }

// Track 0 becomes "audiotrack01.mov". The buffer has room for the longest int.
std::string trackFileName(int track) {
    char name[32];
    std::snprintf(name, sizeof name, "audiotrack%02d.mov", track + 1);
    return name;
}

}  // namespace

// Writer-thread state of one track's movie.
struct MultiTrackTrackWriter {
    int track = 0;
    std::unique_ptr<avio::MovieFileWriter> writer;
    std::unique_ptr<codec::AacAudioEncoder> encoder;
    int audioTrack = -1;
    int volumeTrack = -1;
    // Set once the movie accepted startWriting. Until then the track's blocks are taken from the
    // ring and discarded, and the movie is not finished.
    bool started = false;
    // Set when a block could not be written. Later blocks are discarded and the encoder is not
    // flushed, but the movie is still finished.
    bool failed = false;
    // Where the encoder's frame 0 lies on the recording's time line, and where its
    // next input frame will land (frames at 44,100 Hz).
    bool haveOrigin = false;
    std::int64_t origin = 0;
    std::int64_t nextSample = 0;
    std::int64_t clockShift = 0;  // frames added to block times after the clock was set back
    // Decides whether the next volume entry is placed at time 0, and whether the text track needs
    // an end.
    bool wroteVolume = false;
    std::int64_t lastVolumeTimeMs = 0;
    // Scratch space for encodeBlock, kept between blocks to avoid allocating for each one.
    std::vector<float> interleaved;
};

HVMultitrackRecording::HVMultitrackRecording() = default;

HVMultitrackRecording::~HVMultitrackRecording() {
    mainRecorderSlot().resign(this);  // no tap holds it any more
    stop();
}

void HVMultitrackRecording::setMainRecorder(HVMultitrackRecording* recorder) { mainRecorderSlot().set(recorder); }

std::shared_ptr<HVMultitrackRecording> HVMultitrackRecording::mainRecorder() { return mainRecorderSlot().get(); }

// Returns a copy under the lock, since the writer thread may clear the path when a write fails.
std::string HVMultitrackRecording::basePath() const {
    std::lock_guard<std::mutex> lock(mBasePathLock);
    return mBasePath;
}

// A track that fails at some step keeps an empty slot, which later steps skip, so the remaining
// tracks still record.
void HVMultitrackRecording::initWriters() {
    numMixerBuses = AudioController::kNumTracks;
    const std::string base = basePath();
    for (int t = 0; t < numMixerBuses; ++t) {
        writeVolume[std::size_t(t)] = false;
        // Differs from an ordinary volume, so the first block of the track carries a volume entry.
        lastVolume[std::size_t(t)] = -1.0f;
        gotNonSilence[std::size_t(t)] = false;

        auto w = std::make_unique<MultiTrackTrackWriter>();
        w->track = t;
        const std::string path = (std::filesystem::path(base) / trackFileName(t)).string();
        std::string error;
        w->writer = avio::MovieFileWriter::create(path, &error);
        codec::AacEncoderSettings settings;
        settings.sampleRate = kTrackSampleRate;
        settings.channels = kChannels;
        settings.bitRate = kBitRate;
        // Tried only after the movie could be created, so `error` still holds the first failure
        // when it is logged.
        if (w->writer) w->encoder = codec::AacAudioEncoder::create(settings, &error);
        if (!w->writer || !w->encoder) {
            HalvoLog("multitrack: no writer for %s: %s", path.c_str(), error.c_str());
            continue;
        }
        avio::AACTrackSettings audio;
        audio.sampleRate = kTrackSampleRate;
        audio.channels = kChannels;
        // Bit rate and packet size are read back from the encoder, so the movie describes what is
        // really produced.
        audio.bitRate = w->encoder->bitRate();
        audio.framesPerPacket = w->encoder->framesPerPacket();
        audio.audioSpecificConfig = w->encoder->audioSpecificConfig();
        w->audioTrack = w->writer->addAACTrack(audio);
        w->volumeTrack = w->writer->addTextTrack("HVVolume");
        if (w->audioTrack < 0 || w->volumeTrack < 0) {
            HalvoLog("multitrack: cannot add the tracks of %s", path.c_str());
            continue;
        }
        // The hidden flag is settled when the track finishes; until then (and in
        // a movie cut short) the track is shown.
        w->writer->setMetadata("HVTrackName", AudioController::trackName(t));
        w->writer->setMetadata("HVTrackHidden", "0");
        // Stored only when complete, and together with the ring: captureAudio checks the writer
        // alone and then uses the ring.
        mWriters[std::size_t(t)] = std::move(w);
        mRings[std::size_t(t)] = std::make_unique<MultiTrackBlockRing>(kRingBytes);
    }
}

void HVMultitrackRecording::startAssetWriting(int track) {
    auto& w = mWriters[std::size_t(track)];
    if (!w) return;
    std::string error;
    if (!w->writer->startWriting(&error)) {
        HalvoLog("Error from startWriting. status: %d, error: %s", 3, error.c_str());
        std::lock_guard<std::mutex> lock(mBasePathLock);
        // The empty path is the failure signal: startWithBasePath reads it at its end and leaves
        // recording off, even if other tracks started.
        mBasePath.clear();
        return;
    }
    w->started = true;
    HalvoLog("writer %s started", w->writer->path().c_str());
}

void HVMultitrackRecording::startWithBasePath(const std::string& basePath) {
    // Must come before the lock below: stop() takes the same non-recursive mutex and would
    // deadlock.
    stop();
    std::lock_guard<std::mutex> startStop(mStartStopLock);
    {
        std::lock_guard<std::mutex> lock(mBasePathLock);
        mBasePath = basePath;
    }
    mHaveStartTime = false;
    mStartTime = 0;
    mDroppedBlocks = 0;
    initWriters();
    for (int t = 0; t < kMaxTracks; ++t) {
        if (mWriters[std::size_t(t)]) {
            mWriters[std::size_t(t)]->wroteVolume = false;
            startAssetWriting(t);
        }
    }
    // The previous stop() left this true; a new thread would then exit at its first empty pass.
    mStopWriter = false;
    mWriterThread = std::thread([this] { writerLoop(); });
    // Last, because it lets taps in, and they need rings, writers and a cleared start time. The
    // path is empty here if a movie failed to start.
    mRecording = !this->basePath().empty();
}

// Runs on the writer thread, so it cannot call stop(), which would join that very thread. It only
// turns new taps away; the movies are finished by the next stop().
void HVMultitrackRecording::failRecording() {
    mRecording = false;
    std::lock_guard<std::mutex> lock(mBasePathLock);
    mBasePath.clear();
}

bool HVMultitrackRecording::beginTapBlock() {
    // Counted before the flag is read. The other way round, stop() could clear the flag and see a
    // count of zero between the two steps, then free the ring this tap is about to fill. After
    // false, endTapBlock must not be called; after true, exactly once.
    mTapsInFlight.fetch_add(1);
    if (!mRecording.load()) {
        mTapsInFlight.fetch_sub(1);
        return false;
    }
    return true;
}

void HVMultitrackRecording::endTapBlock() { mTapsInFlight.fetch_sub(1); }

std::optional<MultiTrackAudioBlock> HVMultitrackRecording::sampleBufferFromData(
    const float* data, const float* otherChannel, std::uint32_t numFrames,
    const audio::AudioStreamBasicDescription& format, std::uint64_t hostTime, int track, float volume) {
    if (track < 0 || track >= kMaxTracks || !mWriters[std::size_t(track)] || !data || numFrames == 0) {
        return std::nullopt;
    }
    if (format.mSampleRate < 1) return std::nullopt;
    if (!mHaveStartTime.load()) {
        // The first accepted block, on whichever track, sets time zero for the whole recording,
        // which keeps the movies in step with one another.
        mStartTime = hostTime;
        mHaveStartTime = true;
    }
    MultiTrackAudioBlock block;
    // The block only borrows the caller's buffers, so it must reach captureAudio while they are
    // still valid. A null second channel means mono.
    block.channel0 = data;
    block.channel1 = otherChannel;
    block.numFrames = numFrames;
    // Subtracted as signed values: a start of 5,000,000,000 and a block at 4,990,000,000 give
    // -10,000,000, not a huge positive time.
    block.presentationTimeNanos = std::int64_t(hostTime) - std::int64_t(mStartTime.load());

    const std::size_t t = std::size_t(track);
    if (volume != lastVolume[t] || std::isnan(volume)) {
        lastVolume[t] = volume;
        writeVolume[t] = true;
        gotNonSilence[t] = false;
    }
    return block;
}

bool HVMultitrackRecording::captureAudio(const MultiTrackAudioBlock& block, int track, bool isSilence) {
    // A track without a writer counts as handled; false is kept for a full ring.
    if (track < 0 || track >= kMaxTracks || !mWriters[std::size_t(track)]) return true;
    const std::size_t t = std::size_t(track);
    MultiTrackBlockHeader header;
    header.ptsNanos = block.presentationTimeNanos;
    header.frames = block.numFrames;
    header.channels = block.channel1 ? 2 : 1;
    header.silent = isSilence ? 1 : 0;
    header.volumeChanged = writeVolume[t] ? 1 : 0;
    header.volume = lastVolume[t];
    const float* channels[2] = {block.channel0, block.channel1};
    // A refused block leaves a hole in the time stamps, which encodeBlock later fills with silence
    // if it is long enough.
    if (!mRings[t]->push(header, channels)) {
        HalvoLog("doRecordAudioSample[%d] !isReadyForMoreMediaData", track);
        mDroppedBlocks.fetch_add(1);
        return false;
    }
    if (!isSilence) gotNonSilence[t] = true;
    // Cleared only after a successful push, so a volume change on a dropped block travels with the
    // next one.
    writeVolume[t] = false;
    return true;
}

namespace {

void writeVolumeMetadata(MultiTrackTrackWriter& w, float volume, std::int64_t timeMs) {
    char text[32];
    // Gives the shortest form: 0.5 becomes "0.5" and 1 becomes "1".
    std::snprintf(text, sizeof text, "%g", double(volume));
    if (!w.writer->appendTimedText(w.volumeTrack, text, timeMs)) {
        HalvoLog("multitrack: track %d volume entry not written: %s", w.track, w.writer->lastError().c_str());
        return;
    }
    w.wroteVolume = true;
    w.lastVolumeTimeMs = timeMs;
    std::fprintf(stderr, "track %d appendTimedMetadataGroup: HVVolume %s at %lld ms\n", w.track, text,
                 static_cast<long long>(timeMs));
}

// Hands the encoder's ready packets to the movie. NO when the movie refused one.
bool writePackets(MultiTrackTrackWriter& w) {
    codec::AacPacket packet;
    for (;;) {
        const auto status = w.encoder->receivePacket(packet);
        // Both mean there is nothing more to fetch now: the first while recording goes on, the
        // second after the flush.
        if (status == codec::AacAudioEncoder::Status::needMoreInput ||
            status == codec::AacAudioEncoder::Status::endOfStream) {
            return true;
        }
        if (status != codec::AacAudioEncoder::Status::ok) return false;
        // Packet times count from the encoder's frame 0, so the origin moves them onto the
        // recording's time line: origin 441 and pts 1024 give 1465.
        if (!w.writer->appendAAC(w.audioTrack, packet.data.data(), packet.data.size(), w.origin + packet.pts,
                                 packet.duration)) {
            HalvoLog("error in doRecordAudioSample with sample: track %d at %lld: %s", w.track,
                     static_cast<long long>(w.origin + packet.pts), w.writer->lastError().c_str());
            return false;
        }
    }
}

// Places one block on the track's time line (silence for a hole, overlap cut off)
// and encodes it. NO when writing failed.
bool encodeBlock(MultiTrackTrackWriter& w, const MultiTrackBlockHeader& header, const std::vector<float>& samples) {
    std::int64_t start = nanosToFrames(header.ptsNanos) + w.clockShift;
    std::int64_t skip = 0;
    if (!w.haveOrigin) {
        // The part before time zero is cut off. A first block of 1024 frames at -441 loses 441
        // frames, and the remaining 583 start at 0.
        if (start < 0) {
            skip = -start;
            start = 0;
        }
        // A late first block gets no silence before it; the origin alone places it.
        w.origin = start;
        w.nextSample = start;
        w.haveOrigin = true;
    }
    // Positive for a hole, negative for an overlap, zero for the first block. Within the tolerance
    // the samples are simply appended and nextSample ignores the difference, so a slow drift adds
    // up here until it passes 512 frames and is corrected in one go.
    std::int64_t gap = start - w.nextSample;
    if (gap < -kClockStepBackFrames) {
        // The engine's clock was set back (a units reset re-seeds it): carry on
        // from where the track is rather than dropping everything until it catches up.
        HalvoLog("multitrack: track %d clock went back %lld frames", w.track, static_cast<long long>(-gap));
        // With nextSample at 100,000 and a block at 10,000, the gap is -90,000 and the shift grows
        // by 90,000. The block is kept whole, and the one following it by 1024 frames lands at
        // 101,024, exactly where the track then is.
        w.clockShift -= gap;
        gap = 0;
    }
    if (gap > kContinuityToleranceFrames) {
        // A hole (blocks lost, or the clock moved on): silence keeps the track in step.
        std::vector<float> silence(std::size_t(std::min<std::int64_t>(gap, kTrackSampleRate)) * kChannels, 0.0f);
        // Fed in pieces of at most one second, fetching packets after each, so a long hole needs
        // neither a huge buffer nor a long encoder backlog. A gap of 100,000 goes in as 44,100,
        // 44,100 and 11,800.
        for (std::int64_t left = gap; left > 0;) {
            const std::int64_t piece = std::min<std::int64_t>(left, kTrackSampleRate);
            w.encoder->appendInterleaved(silence.data(), std::size_t(piece));
            if (!writePackets(w)) return false;
            left -= piece;
        }
        w.nextSample += gap;
    } else if (gap < -kContinuityToleranceFrames) {
        // Drops the frames the track already has: a gap of -600 skips the first 600.
        skip = std::max(skip, -gap);
    }
    // The whole block lies in the overlap, so nothing is encoded and nextSample stays put.
    if (skip >= header.frames) return writePackets(w);

    const std::size_t frames = std::size_t(header.frames - skip);
    const float* left = samples.data() + skip;
    // Channels lie one after the other in `samples`. With 1024 frames and 441 skipped, left starts
    // at index 441 and right at 1465; mono plays the left one on both sides.
    const float* right = header.channels == 2 ? samples.data() + header.frames + skip : left;
    w.interleaved.resize(frames * kChannels);
    for (std::size_t i = 0; i < frames; ++i) {
        w.interleaved[2 * i] = left[i];
        w.interleaved[2 * i + 1] = right[i];
    }
    w.encoder->appendInterleaved(w.interleaved.data(), frames);
    w.nextSample += std::int64_t(frames);
    return writePackets(w);
}

}  // namespace

// Writer thread: empties the rings into the movies. NO when nothing was queued.
bool HVMultitrackRecording::drainRings() {
    bool any = false;
    MultiTrackBlockHeader header;
    std::vector<float> samples;
    for (int t = 0; t < kMaxTracks; ++t) {
        auto& w = mWriters[std::size_t(t)];
        auto& ring = mRings[std::size_t(t)];
        if (!w || !ring) continue;
        while (ring->pop(header, samples)) {
            any = true;
            // Blocks are popped even when they cannot be written; otherwise the ring would fill up
            // and captureAudio would report drops.
            if (!w->started || w->failed) continue;
            if (header.volumeChanged) {
                // The first entry goes to time 0 whenever its block came, so the volume is known
                // from the movie's beginning. Later ones use the block's time: 2,500,000,000 ns is
                // 2500 ms.
                writeVolumeMetadata(*w, header.volume, w->wroteVolume ? header.ptsNanos / 1000000 : 0);
            }
            if (!encodeBlock(*w, header, samples)) {
                // One failed track ends the recording for the others too, though blocks already in
                // their rings are still written.
                w->failed = true;
                failRecording();
            }
        }
    }
    return any;
}

void HVMultitrackRecording::writerLoop() {
    for (;;) {
        // Read before draining. stop() raises the flag only after the last tap has left, so an
        // empty pass begun after that proves the rings are empty. Read afterwards, the flag could
        // hide a block pushed in between.
        const bool stopping = mStopWriter.load();
        const bool worked = drainRings();
        if (stopping && !worked) return;
        if (!worked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Called from stop() after the writer thread has been joined, so it may use the encoder and movie
// without a lock.
void HVMultitrackRecording::finishAssetWriting(int track) {
    auto& w = mWriters[std::size_t(track)];
    if (!w || !w->started) return;
    if (!w->failed) {
        // Fetches the audio still held in the encoder, which would otherwise be missing from the
        // end of the movie.
        w->encoder->flush();
        if (!writePackets(*w)) w->failed = true;
    }
    // The hidden flag, and the end of the volume track.
    w->writer->setMetadata("HVTrackHidden", gotNonSilence[std::size_t(track)].load() ? "0" : "1");
    // The last volume entry has no successor to end it, so it is closed one millisecond after its
    // start: 2500 ends at 2501.
    if (w->wroteVolume) w->writer->endTimedText(w->volumeTrack, w->lastVolumeTimeMs + 1);
    std::string error;
    if (w->writer->finishWriting(&error)) {
        HalvoLog("file writing completed.");
    } else {
        HalvoLog("multitrack: finishing %s failed: %s", w->writer->path().c_str(), error.c_str());
    }
}

void HVMultitrackRecording::stop() {
    std::lock_guard<std::mutex> startStop(mStartStopLock);
    // First, so that new taps are turned away and the count below can fall to zero.
    mRecording = false;
    // No tap may still be copying into a ring once the writers go.
    while (mTapsInFlight.load() != 0) std::this_thread::yield();
    // No thread exists before the first start or on a repeated stop(); the empty slots below then
    // make the rest harmless.
    if (mWriterThread.joinable()) {
        mStopWriter = true;
        mWriterThread.join();
    }
    for (int t = 0; t < kMaxTracks; ++t) {
        finishAssetWriting(t);
        mWriters[std::size_t(t)].reset();
        mRings[std::size_t(t)].reset();
    }
    std::lock_guard<std::mutex> lock(mBasePathLock);
    // Cleared last, so unless the recording failed, basePath() keeps naming the folder until its
    // movies are closed.
    mBasePath.clear();
}

}  // namespace hv
