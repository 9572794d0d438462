// The lines the sharing window reads on its standard input from the studio
// (the main window's frame, the newest program surface, quit). Any line is
// read or ignored; a line that was read, written again, reads the same.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "helpers/sharing/SharingWindowLines.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using hv::fuzz::brokenPromise;
namespace sharing = hv::sharing;

std::string written(const sharing::Line& line) {
    if (const auto* frame = std::get_if<sharing::FrameLine>(&line))
        return sharing::frameLine(frame->x, frame->y, frame->width, frame->height);
    if (const auto* surface = std::get_if<sharing::SurfaceLine>(&line)) return sharing::surfaceLine(surface->surfaceID);
    return sharing::quitLine();
}

hv::fuzz::Seeds seeds() {
    return {{"seed-session", sharing::frameLine(120, 80.5, 1280, 720) + sharing::surfaceLine(7) +
                                 sharing::frameLine(-1920, 0, 1920, 1080) + sharing::surfaceLine(4294967295u) +
                                 sharing::quitLine()}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::writeSeedsIfAsked(seeds);
    return 0;
}

// The input is the stream, read line by line as the sharing window reads it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        const std::optional<sharing::Line> read = sharing::parseLine(line);
        if (!read) continue;
        const std::string again = written(*read);
        const std::optional<sharing::Line> reread = sharing::parseLine(again);
        if (!reread || !(*reread == *read)) brokenPromise("a line read as %s does not read back", again.c_str());
    }
    return 0;
}
