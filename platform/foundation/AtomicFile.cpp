#include "platform/foundation/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv {

namespace fs = std::filesystem;

std::string atomicTemporaryPrefix(const fs::path& file) { return file.filename().string() + ".tmp-"; }

std::string readWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

bool writeAll(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string writeFileAtomically(const fs::path& file, std::string_view text) {
    static std::atomic<unsigned> sequence{0};
    std::error_code ec;
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    fs::create_directories(folder, ec);
    if (ec) return "cannot create " + folder.string() + ": " + ec.message();

    const fs::path temporary =
        folder / (atomicTemporaryPrefix(file) + std::to_string(::getpid()) + "-" + std::to_string(sequence++));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return "cannot create " + temporary.string() + ": " + std::strerror(errno);
    ::fchmod(fd, 0600);
    std::string error;
    if (!writeAll(fd, text))
        error = "cannot write " + temporary.string() + ": " + std::strerror(errno);
    else if (::fsync(fd) != 0)
        error = "cannot flush " + temporary.string() + ": " + std::strerror(errno);
    if (::close(fd) != 0 && error.empty()) error = "cannot close " + temporary.string() + ": " + std::strerror(errno);
    if (error.empty() && ::rename(temporary.c_str(), file.c_str()) != 0) {
        error = "cannot replace " + file.string() + ": " + std::strerror(errno);
    }
    if (!error.empty()) {
        ::unlink(temporary.c_str());
        return error;
    }
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

}  // namespace hv
