/*
 * Reads a movie's stream list once through libavformat and keeps plain copies, so no file stays
 * open afterwards. The constructor does all the work: it turns a failed open into an error code,
 * sorts the streams into video and audio lists, and derives the rotation and the audio choice from
 * those lists once the file is closed. An early return leaves the fields not yet reached at their
 * defaults.
 */
#include "video/player/MovieAsset.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "foundation/HalvoLogger.h"
#include "platform/avio/OpenMediaFile.h"

namespace hv {

int movieRotationFromTransform(const TrackTransform& t) {
    if (t.a == -1 && t.b == 0 && t.c == 0 && t.d == 1 && t.ty == 0) return 0;
    if (t.a == 1 && t.b == 0 && t.c == 0 && t.d == -1 && t.tx == 0) return 180;
    // Gets the angle from where the x axis lands: (a, b) = (0, -1) gives -90. A mirror that fails
    // the exact tests above also ends here, so (-1, 0, 0, 1) with ty = 5 gives 180.
    return static_cast<int>(std::trunc(std::atan2(t.b, t.a) * 180.0 / M_PI));
}

namespace {

uint32_t formatIDFor(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_AAC:
        return kMovieFormatAAC;
    case AV_CODEC_ID_AC3:
        return kMovieFormatAC3;
    case AV_CODEC_ID_EAC3:
        return 0x65632d33;  // 'ec-3'
    case AV_CODEC_ID_H264:
        return 0x61766331;  // 'avc1'
    case AV_CODEC_ID_HEVC:
        return 0x68766331;  // 'hvc1'
    default:
        return 0;
    }
}

// The file system's answer for a path that cannot be opened as a movie.
int errorForUnopenedFile(const std::string& path, int avError) {
    if (avError == AVERROR(ENOENT) || avError == AVERROR(ENOTDIR)) return kMovieErrorFileNotFound;
    if (avError == AVERROR(EACCES) || avError == AVERROR(EPERM)) return kMovieErrorNoPermission;
    // Other errors say nothing about the file, so a plain open decides. A string such as
    // "concat:x" names no file for the system and ends as not found.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? kMovieErrorFileNotFound : kMovieErrorNoPermission;
    ::close(fd);
    return kMovieErrorCannotOpen;
}

TrackTransform transformOf(const AVStream* stream) {
    TrackTransform t;
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t)) return t;
    const auto* m = reinterpret_cast<const int32_t*>(data);
    // a, b, c, d, tx, ty are 16.16 fixed point (u, v, w are 2.30).
    t.a = m[0] / 65536.0;
    // A raw -65536 becomes exactly -1, which the mirror tests compare against. Integers have no
    // negative zero, so a half turn reaches atan2 as (0, -1) and gives 180, not -180.
    t.b = m[1] / 65536.0;
    t.c = m[3] / 65536.0;
    t.d = m[4] / 65536.0;
    t.tx = m[6] / 65536.0;
    t.ty = m[7] / 65536.0;
    return t;
}

}  // namespace

MovieAsset::MovieAsset(std::string path) : mPath(std::move(path)) {
    AVFormatContext* format = nullptr;
    int result = avio::openMediaFile(&format, mPath);
    if (result < 0) {
        mError = errorForUnopenedFile(mPath, result);
        return;
    }
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        mError = kMovieErrorCannotOpen;
        return;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        MovieTrackInfo info;
        info.streamIndex = static_cast<int>(i);
        info.formatID = formatIDFor(par->codec_id);
        info.codecName = avcodec_get_name(par->codec_id);
        // Cover art is stored as a video stream too; it goes into neither list, so a song with a
        // cover has no video.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            if (mVideoTracks.empty()) {
                mTransform = transformOf(stream);
                mWidth = par->width;
                mHeight = par->height;
                // A zero numerator means the average rate is unknown; the denominator check below
                // then prevents a division by zero.
                const AVRational rate = stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate;
                mFrameRate = rate.den ? av_q2d(rate) : 0;
            }
            mVideoTracks.push_back(info);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            mAudioTracks.push_back(info);
        }
    }
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
        mDuration = static_cast<double>(format->duration) / AV_TIME_BASE;
    }
    avformat_close_input(&format);

    if (mVideoTracks.empty() && mAudioTracks.empty()) {
        mError = kMovieErrorCannotOpen;
        return;
    }
    if (!mVideoTracks.empty()) {
        mRotation = movieRotationFromTransform(mTransform);
        if (mRotation != 0) HalvoLog("rotation needed: %d", mRotation);
    }
    // These hold container stream indexes, not positions in mAudioTracks. With AAC at 1 and 2 and
    // AC-3 at 3, stream 3 is chosen; without the AC-3 track it is 1.
    int lastAAC = -1;
    int lastAC3 = -1;
    for (const MovieTrackInfo& track : mAudioTracks) {
        if (track.formatID == kMovieFormatAAC) lastAAC = track.streamIndex;
        if (track.formatID == kMovieFormatAC3) lastAC3 = track.streamIndex;
    }
    if (lastAAC >= 0 && lastAC3 >= 0) {
        mChosenAudio = lastAC3;
    } else if (!mAudioTracks.empty()) {
        mChosenAudio = mAudioTracks.front().streamIndex;
    }
}

}  // namespace hv
