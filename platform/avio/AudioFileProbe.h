#pragma once
// Whether a sound file can be played, read with libavformat and libavcodec: the
// file opens as a media file, it has an audio stream whose decoder opens and
// decodes its first frame, and whether the stream is encrypted. Also the length.
#include <string>

namespace hv::avio {

struct AudioFileProbe {
    bool readable = false;             // opened as a media file
    bool playable = false;             // an audio stream decodes
    bool hasProtectedContent = false;  // the audio stream carries encryption information
    double duration = 0;               // seconds; 0 when unknown
    std::string error;                 // why it is not playable
};

AudioFileProbe probeAudioFile(const std::string& path);

}  // namespace hv::avio
