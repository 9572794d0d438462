// The single-instance socket as the running studio reads it: a later copy (or
// anything else this user runs) connects and sends the files or addresses to
// open, one a line.
//
// Input: a mode byte, then either the bytes a peer sends (even), or the
// arguments of a later copy separated by NUL bytes, handed over as that copy
// hands them (odd).
//
// Promises checked: the lines are exactly the peer's newline-ended pieces
// that are not empty, none holds a newline, the read stops at its limit; and
// every argument a later copy hands over arrives as it was, in order, but for
// the ones with a newline, which no line can carry.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/SingleInstance.h"
#include "tests/fuzz/FuzzStudio.h"

namespace {

using hv::fuzz::brokenPromise;
using Lines = std::vector<std::string>;

constexpr std::size_t kReadLimit = 1 << 20;

hv::SingleInstance& running() {
    static std::unique_ptr<hv::SingleInstance> first = [] {
        const std::string folder = (hv::fuzz::scratchFolder() / "runtime").string();
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        auto instance = std::make_unique<hv::SingleInstance>(folder);
        if (instance->acquire() != hv::SingleInstance::Role::First) brokenPromise("the first copy could not listen");
        return instance;
    }();
    return *first;
}

Lines acceptedLines() {
    Lines got{"<nothing was read>"};
    running().acceptOne([&](const Lines& lines) { got = lines; });
    return got;
}

// What a peer that sends `bytes` and closes should be read as.
Lines expectedLines(std::string_view bytes) {
    Lines lines;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\n', start)) != std::string_view::npos; start = end + 1)
        if (end > start) lines.emplace_back(bytes.substr(start, end - start));
    return lines;
}

// Sends `bytes` (as much as the socket takes at once) and closes; answers what was sent.
std::string_view sendAsAPeer(std::string_view bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, running().socketPath().c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        brokenPromise("cannot reach the running copy");
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += std::size_t(n);
    }
    ::close(fd);
    return bytes.substr(0, sent);
}

void checkRawPeer(std::string_view bytes) {
    bytes = sendAsAPeer(bytes);
    const Lines got = acceptedLines();
    for (const std::string& line : got)
        if (line.find('\n') != std::string::npos || line.empty()) brokenPromise("a line is empty or holds a newline");
    if (bytes.size() <= kReadLimit && got != expectedLines(bytes))
        brokenPromise("%zu lines read from the peer where %zu were sent", got.size(), expectedLines(bytes).size());
}

void checkHandOver(std::string_view text) {
    Lines arguments, expected;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\0', start);
        arguments.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    for (const std::string& argument : arguments)
        if (!argument.empty() && argument.find('\n') == std::string::npos) expected.push_back(argument);
    hv::SingleInstance second(running().socketPath().substr(0, running().socketPath().rfind('/')));
    if (!second.handOver(arguments)) brokenPromise("the later copy could not hand over");
    if (acceptedLines() != expected) brokenPromise("the arguments handed over did not arrive as they were");
}

hv::fuzz::Seeds seeds() {
    return {{"seed-files-and-address",
             std::string("\0", 1) + "/home/user/Movies/clip.mp4\nhalvovida://auth#access_token=abc\n\n/tmp/scene.halvolive\n"},
            {"seed-arguments", std::string("\1", 1) + "/home/user/a b.png" + std::string("\0", 1) + "second\nline" +
                                   std::string("\0", 1) + "halvovida://open"}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::writeSeedsIfAsked(seeds);
    hv::fuzz::startQuietStudio("single_instance_fuzz");
    running();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hv::fuzz::FuzzInput input(data, size);
    const uint8_t mode = input.byte();
    const std::string_view rest(reinterpret_cast<const char*>(input.rest().data()), input.rest().size());
    if (mode & 1)
        checkHandOver(rest);
    else
        checkRawPeer(rest);
    return 0;
}
