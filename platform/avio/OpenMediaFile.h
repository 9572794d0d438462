#pragma once
// Opening a media file for reading. The path may come from outside the studio
// (a remote-control request, a dropped file, a saved list of recent movies),
// so libav may use the file protocol only: no network address and no other
// protocol (concat:, subfile:, pipe: …), neither for the path itself nor for
// anything a playlist or list inside the file names.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <string>

namespace hv::avio {

// avformat_open_input for the local file `path`: 0, or a negative libav error
// with `*format` left null.
inline int openMediaFile(AVFormatContext** format, const std::string& path) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int rc = avformat_open_input(format, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    return rc;
}

}  // namespace hv::avio
