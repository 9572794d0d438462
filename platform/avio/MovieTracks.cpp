/*
 * Opens a movie through openMediaFile, tallies the streams that opening sets up by type, and
 * closes it again. No packet is read here, so the counts and the code rest on what the container
 * declares.
 */
#include "platform/avio/MovieTracks.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/avio/OpenMediaFile.h"
#include "platform/codec/LibavSupport.h"

namespace hv::avio {

namespace {

// The lowest byte is the first character: 0x31637661 gives 61 76 63 31, "avc1". A tag of 0 gives
// an empty string, not four NUL characters.
std::string tagText(std::uint32_t tag) {
    if (tag == 0) return {};
    std::string text;
    for (int i = 0; i < 4; ++i) text.push_back(char((tag >> (8 * i)) & 0xff));
    return text;
}

}  // namespace

std::optional<MovieTracks> probeMovieTracks(const std::string& path, std::string* error) {
    AVFormatContext* format = nullptr;
    int rc = openMediaFile(&format, path);
    if (rc < 0) {
        if (error) *error = "cannot open the movie: " + libavErrorText(rc);
        return std::nullopt;
    }
    MovieTracks tracks;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* parameters = format->streams[i]->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            // Cover art is stored as a video stream but is no track.
            if (format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
            // The count before the increment picks the first video track; cover art skipped above
            // does not use up that place.
            if (tracks.videoTracks++ == 0) tracks.firstVideoCodecTag = tagText(parameters->codec_tag);
        } else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++tracks.audioTracks;
        }
    }
    avformat_close_input(&format);
    return tracks;
}

}  // namespace hv::avio
