/*
 * Puts already encoded packets into a QuickTime movie through libavformat's mov muxer, and reads
 * packets back from a file. A muxer is created, given tracks and metadata, opened, given its
 * header, fed samples and finished; mHeaderWritten, mFinished and mWriteFailed turn away calls
 * that come out of that order. For a fragmented movie, successful writes record in mCompleteSize
 * how far the file holds complete fragments, and a failed write truncates the file to that length.
 */
#include "platform/avio/MovieMuxer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

#include "platform/avio/OpenMediaFile.h"
#include "platform/codec/LibavSupport.h"
#include "platform/foundation/PlatformLog.h"

namespace hv::avio {

// Owns the libav objects of one output. The file is closed before the format context is freed,
// because pb is reached through that context; fileOpen tells whether there is a file to close.
struct MovieMuxer::Context {
    AVFormatContext* format = nullptr;
    AVPacket* packet = nullptr;
    bool fileOpen = false;
    ~Context() {
        av_packet_free(&packet);
        if (format) {
            if (fileOpen) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

namespace {

// Opens the file anew by its path because libav's own handle is closed by then; fsync works on a
// read-only descriptor too. A failure is logged and does not change the result of finish.
void syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::fsync(fd) != 0) platformLog("MovieMuxer: fsync %s failed: %s", path.c_str(), std::strerror(errno));
    ::close(fd);
}

}  // namespace

// ---- Set-up -------------------------------------------------------------------

MovieMuxer::MovieMuxer(std::string path) : mPath(std::move(path)), mContext(std::make_unique<Context>()) {}

MovieMuxer::~MovieMuxer() {
    // What reached the muxer's buffer goes to the file: the movie stays
    // playable up to its last complete fragment.
    AVFormatContext* format = mContext->format;
    // The members still exist in this body, so pb is open here; Context closes it afterwards. No
    // trailer is written.
    if (mContext->fileOpen && format && format->pb && !mWriteFailed) avio_flush(format->pb);
}

std::unique_ptr<MovieMuxer> MovieMuxer::create(const std::string& path, std::string* error) {
    std::unique_ptr<MovieMuxer> muxer(new MovieMuxer(path));
    // Naming "mov" fixes the container whatever the path's extension is.
    const int rc = avformat_alloc_output_context2(&muxer->mContext->format, nullptr, "mov", path.c_str());
    if (rc < 0 || !muxer->mContext->format) {
        if (error) *error = "avformat_alloc_output_context2: " + libavErrorText(rc);
        return nullptr;
    }
    // This one packet is reused by each writeSample call.
    muxer->mContext->packet = av_packet_alloc();
    if (!muxer->mContext->packet) {
        if (error) *error = "out of memory";
        return nullptr;
    }
    return muxer;
}

int MovieMuxer::addAACTrack(const AACTrackSettings& format) {
    if (mHeaderWritten || format.audioSpecificConfig.empty() || format.sampleRate <= 0) return -1;
    AVStream* stream = avformat_new_stream(mContext->format, nullptr);
    if (!stream) return -1;
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = format.sampleRate;
    av_channel_layout_default(&par->ch_layout, format.channels);
    par->bit_rate = format.bitRate;
    par->frame_size = format.framesPerPacket;
    if (!setCodecExtradata(par, format.audioSpecificConfig)) return -1;
    // One unit per audio frame. This is only a request: avformat_write_header may choose another
    // time base, so times are converted with trackUnits after the header is written.
    stream->time_base = AVRational{1, format.sampleRate};
    return stream->index;
}

int MovieMuxer::addH264Track(int width, int height, const std::vector<std::uint8_t>& avcC, int timescale) {
    // The avcC record holds the parameter sets a decoder needs before the first picture, so a
    // track without one is refused.
    if (mHeaderWritten || avcC.empty() || timescale <= 0) return -1;
    AVStream* stream = avformat_new_stream(mContext->format, nullptr);
    if (!stream) return -1;
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = width;
    par->height = height;
    if (!setCodecExtradata(par, avcC)) return -1;
    stream->time_base = AVRational{1, timescale};
    return stream->index;
}

int MovieMuxer::addTextTrack(const std::string& handlerName, const std::vector<std::uint8_t>& sampleDescription,
                             int timescale) {
    if (mHeaderWritten || timescale <= 0) return -1;
    AVStream* stream = avformat_new_stream(mContext->format, nullptr);
    if (!stream) return -1;
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_SUBTITLE;
    par->codec_id = AV_CODEC_ID_MOV_TEXT;
    if (!setCodecExtradata(par, sampleDescription)) return -1;
    stream->time_base = AVRational{1, timescale};
    // The mov muxer takes the track's handler name from this stream tag.
    av_dict_set(&stream->metadata, "handler_name", handlerName.c_str(), 0);
    return stream->index;
}

int MovieMuxer::trackCount() const { return int(mContext->format->nb_streams); }

bool MovieMuxer::setMetadata(const std::string& key, const std::string& value) {
    if (mHeaderWritten) {
        mLastError = "keyed metadata is set before the header";
        return false;
    }
    av_dict_set(&mContext->format->metadata, key.c_str(), value.c_str(), 0);
    // Makes writeHeader ask for "use_metadata_tags"; without that flag the mov muxer writes only
    // the keys it knows itself.
    mKeyedMetadata = true;
    return true;
}

// ---- Writing ------------------------------------------------------------------

bool MovieMuxer::open(std::string* error) {
    if (mContext->fileOpen) return true;
    // Opening for writing creates the file, or empties one that is already there.
    const int rc = avio_open(&mContext->format->pb, mPath.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        if (error) *error = "cannot create " + mPath + ": " + libavErrorText(rc);
        return false;
    }
    mContext->fileOpen = true;
    return true;
}

bool MovieMuxer::writeHeader(const MuxerFragments& fragments, std::string* error) {
    if (mHeaderWritten) return true;
    if (!mContext->fileOpen) {
        if (error) *error = "the file is not open";
        return false;
    }
    mFragments = fragments;
    std::string flags = mKeyedMetadata ? "use_metadata_tags" : "";
    AVDictionary* options = nullptr;
    if (fragments.fragmented) {
        // The index goes out with the first fragment, so it can carry the edit
        // lists of the first samples (audio priming, a first frame's offset).
        flags += std::string(flags.empty() ? "" : "+") + "delay_moov+default_base_moof";
        if (fragments.cutByWriter) {
            // With this flag libav cuts no fragment by itself; one ends when flushFragment asks
            // for it.
            flags += "+frag_custom";
        } else {
            // Here libav cuts, at video key frames or when the duration is reached. That is given
            // in microseconds: a maxSeconds of 2 becomes 2000000.
            flags += "+frag_keyframe";
            av_dict_set_int(&options, "frag_duration", std::int64_t(fragments.maxSeconds * 1e6), 0);
        }
    }
    if (!flags.empty()) av_dict_set(&options, "movflags", flags.c_str(), 0);
    const int rc = avformat_write_header(mContext->format, &options);
    // libav leaves the options it did not use in the dictionary, so it is freed on success and
    // failure alike.
    av_dict_free(&options);
    if (rc < 0) {
        mLastError = "avformat_write_header: " + libavErrorText(rc);
        if (error) *error = mLastError;
        return false;
    }
    mHeaderWritten = true;
    return true;
}

// Converts a time to the units of the track's stream, rounded to the nearest: 1024 frames at 44100
// are 23.2 ms and become 23 in a track counting milliseconds. PASS_MINMAX lets the extreme values
// through unchanged, among them libav's mark for "no time". `track` must be an index that an add
// method returned.
std::int64_t MovieMuxer::trackUnits(int track, media::MediaTime time) const {
    const AVRational timebase = mContext->format->streams[track]->time_base;
    return av_rescale_q_rnd(time.value, AVRational{1, time.timescale}, timebase,
                            AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// Call this only after a flush without error: the size noted here is the one failWriting cuts back
// to.
void MovieMuxer::noteWhatReachedTheFile() {
    if (!mFragments.fragmented) return;
    // The muxer writes whole fragments in one go: the file ends after one.
    mCompleteSize = avio_tell(mContext->format->pb);
    // The index is delayed, so the position stays 0 until it goes out.
    if (mCompleteSize > 0) mIndexWritten = true;
}

bool MovieMuxer::flushFragment() {
    // A null packet tells the muxer to write out what it has gathered.
    const int rc = av_write_frame(mContext->format, nullptr);
    AVIOContext* pb = mContext->format->pb;
    avio_flush(pb);
    if (rc < 0) return failWriting("av_write_frame: " + libavErrorText(rc));
    // Buffered output can fail after the muxer itself reported success, so the stream's own error
    // is checked as well.
    if (pb->error < 0) return failWriting("write: " + libavErrorText(pb->error));
    noteWhatReachedTheFile();
    return true;
}

bool MovieMuxer::cutFragment() {
    if (!mHeaderWritten || mFinished || mWriteFailed || !mFragments.fragmented || !mFragments.cutByWriter) {
        mLastError = "not cutting fragments";
        return false;
    }
    // flushFragment may set mIndexWritten, so the old value is kept to recognise the first cut.
    const bool indexWasOut = mIndexWritten;
    if (!flushFragment()) return false;
    // The first cut writes only the index; the samples so far follow at once.
    if (!indexWasOut && mIndexWritten) return flushFragment();
    return true;
}

// Times are in the track's units, as trackUnits gives them. The data is copied, so the caller may
// reuse its buffer after the call.
bool MovieMuxer::writeSample(int track, const std::uint8_t* data, std::size_t size, std::int64_t pts, std::int64_t dts,
                             std::int64_t duration, bool keyFrame) {
    if (!mHeaderWritten || mFinished || mWriteFailed) {
        mLastError = "not writing";
        return false;
    }
    if (track < 0 || track >= trackCount()) {
        mLastError = "no such track";
        return false;
    }
    AVIOContext* pb = mContext->format->pb;
    AVPacket* packet = mContext->packet;
    if (av_new_packet(packet, int(size)) < 0) {
        mLastError = "out of memory";
        return false;
    }
    std::memcpy(packet->data, data, size);
    packet->stream_index = track;
    packet->pts = pts;
    packet->dts = dts;
    packet->duration = duration;
    if (keyFrame) packet->flags |= AV_PKT_FLAG_KEY;
    // This call does not reorder packets between tracks: the caller has to supply them in a
    // sensible order, with decode times rising within a track. It also leaves the packet's data
    // with us, hence the unref on success and failure.
    const int rc = av_write_frame(mContext->format, packet);
    av_packet_unref(packet);
    if (rc < 0) return failWriting("av_write_frame: " + libavErrorText(rc));
    // A fragment just cut leaves the muxer's output buffer: hand it to the
    // system now rather than when the buffer happens to fill.
    avio_flush(pb);
    if (pb->error < 0) return failWriting("write: " + libavErrorText(pb->error));
    noteWhatReachedTheFile();
    return true;
}

// Returns false so that callers can pass its result straight on. Once mWriteFailed is set,
// writeSample and cutFragment refuse to work.
bool MovieMuxer::failWriting(std::string text) {
    // A write cut short (a full disk) may have left part of a fragment: the
    // file is cut back to its last complete fragment so that it plays cleanly
    // to its end. Nothing more is written to it.
    mWriteFailed = true;
    if (mCompleteSize >= 0 && ::truncate(mPath.c_str(), off_t(mCompleteSize)) != 0)
        platformLog("MovieMuxer: truncate %s failed: %s", mPath.c_str(), std::strerror(errno));
    mLastError = std::move(text);
    return false;
}

// Can run only once. After a failed write there is no trailer, but the file is still closed, cut
// back and synced, and the result is false.
bool MovieMuxer::finish(std::string* error) {
    if (!mContext->fileOpen || mFinished) {
        if (error) *error = mFinished ? "already finished" : "never started";
        return false;
    }
    mFinished = true;
    bool ok = !mWriteFailed;
    AVIOContext* pb = mContext->format->pb;
    if (mHeaderWritten && !mWriteFailed) {
        // For a fragmented movie this writes out the samples since the last cut; for a plain one
        // it writes the index, without which the file does not play.
        const int rc = av_write_trailer(mContext->format);
        avio_flush(pb);
        if (rc < 0 || pb->error < 0) ok = failWriting("av_write_trailer: " + libavErrorText(rc < 0 ? rc : pb->error));
    }
    // Closing writes what is still buffered, so its failure counts as a failure of the movie.
    const int rc = avio_closep(&mContext->format->pb);
    mContext->fileOpen = false;
    if (rc < 0 && ok) {
        mLastError = "close: " + libavErrorText(rc);
        ok = false;
    }
    // Closing may have put buffered bytes behind the point where failWriting cut the file, so it
    // is cut again.
    if (mWriteFailed && mCompleteSize >= 0) ::truncate(mPath.c_str(), off_t(mCompleteSize));
    syncFile(mPath);
    if (!ok && error) *error = mLastError;
    return ok;
}

// Hands over the packets in file order. A sample's data belongs to the packet and is valid only
// during the call to `each`. When `each` returns false the reading stops and the result is false,
// with `error` left as it was.
bool MovieMuxer::readSamples(const std::string& path, const std::function<bool(const MuxerSample&)>& each,
                             std::string* error) {
    AVFormatContext* input = nullptr;
    int rc = openMediaFile(&input, path);
    if (rc < 0) {
        if (error) *error = "cannot read " + path + ": " + libavErrorText(rc);
        return false;
    }
    AVPacket* packet = av_packet_alloc();
    bool ok = packet != nullptr;
    while (ok && (rc = av_read_frame(input, packet)) >= 0) {
        const AVRational base = input->streams[packet->stream_index]->time_base;
        // Multiplying by the numerator keeps the time exact: 2 units of 1001/30000 become
        // 2002/30000.
        auto at = [&](std::int64_t value) {
            return value == AV_NOPTS_VALUE ? media::MediaTime::invalid()
                                           : media::MediaTime::make(value * base.num, base.den);
        };
        MuxerSample sample;
        sample.track = packet->stream_index;
        sample.data = packet->data;
        sample.size = std::size_t(packet->size);
        sample.presentationTime = at(packet->pts);
        sample.decodeTime = at(packet->dts);
        sample.duration = at(packet->duration);
        sample.keyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        ok = each(sample);
        av_packet_unref(packet);
    }
    // The loop also ends on a read error, so only the end-of-file code counts as success. When
    // `each` stopped it, rc still holds a successful read, so ok is tested first.
    if (ok && rc != AVERROR_EOF) {
        if (error) *error = "reading " + path + ": " + libavErrorText(rc);
        ok = false;
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return ok;
}

}  // namespace hv::avio
