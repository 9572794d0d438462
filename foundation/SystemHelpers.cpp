/*
 * Looks up the calling user's processes by walking the numeric entries of /proc. Each entry passes
 * three filters in turn: its name must be a process id, its effective user must be the caller's,
 * and its command name must match on the compared length. The small readers return an empty string
 * or -1 when a process vanishes midway, so such an entry normally just fails to match and the walk
 * goes on.
 */
#include "foundation/SystemHelpers.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

// The kernel keeps 15 characters of a command name; names are compared on 16.
constexpr size_t kKernelCommandLength = 15;
constexpr size_t kComparedLength = 16;

std::string readFirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// argv[0] of the process, up to its first NUL.
std::string firstArgument(const std::string& procDir) {
    // The kernel separates the arguments with NUL bytes, hence the binary mode and the NUL
    // delimiter. Kernel threads have an empty command line and give an empty string.
    std::ifstream file(procDir + "/cmdline", std::ios::binary);
    std::string argument;
    std::getline(file, argument, '\0');
    return argument;
}

std::string executableName(const std::string& procDir) {
    char target[4096];
    // readlink writes no terminator, so the string is built from the returned length. It fails for
    // kernel threads and for processes the caller may not inspect.
    const ssize_t length = readlink((procDir + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0) return {};
    std::string path(target, static_cast<size_t>(length));
    const std::string deleted = " (deleted)";
    // Linux adds this suffix once the program file has been unlinked: "/opt/tool (deleted)"
    // becomes "/opt/tool", and the base name is then "tool".
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return baseName(path);
}

// The process's command name. Where the kernel's copy may be cut short, the
// name of the program it runs (from argv[0], else its executable) is taken
// when it starts with the kernel's copy.
std::string commandName(const std::string& procDir) {
    const std::string comm = readFirstLine(procDir + "/comm");
    // Below 15 characters the kernel's copy is certainly complete; at 15 it may be either whole or
    // cut.
    if (comm.size() < kKernelCommandLength) return comm;
    for (const std::string& candidate : {baseName(firstArgument(procDir)), executableName(procDir)}) {
        // A process can choose its own argv[0], so a candidate counts only if it extends the
        // kernel's copy: "hvpl0001234_abc" accepts "hvpl0001234_abcdefghij" but not an unrelated
        // name.
        if (candidate.size() > comm.size() && candidate.compare(0, comm.size(), comm) == 0) return candidate;
    }
    return comm;
}

// The effective user id of the process, or -1 when it is gone.
long long ownerOf(const std::string& procDir) {
    std::ifstream status(procDir + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        char* end = nullptr;
        const char* fields = line.c_str() + 4;
        // Called only to move `end` past the first number; the next call then reads the second
        // one.
        std::strtoll(fields, &end, 10);         // real
        return std::strtoll(end, nullptr, 10);  // effective
    }
    return -1;
}

pid_t pidOfEntry(const char* name) {
    if (!*name) return 0;
    long long value = 0;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = value * 10 + (*c - '0');
        // Checked after every digit, so a long run of digits is turned down before the value can
        // overflow.
        if (value > 0x7fffffff) return 0;
    }
    return static_cast<pid_t>(value);
}

}  // namespace

bool IsMacOS1011() { return false; }

int32_t GetPIDsForProcessName(const char* processName, pid_t pids[], unsigned int capacity, unsigned int* matchCount,
                              int32_t* lookupError) {
    // Nothing has been written yet at this point, so a rejected call leaves the caller's variables
    // as they were.
    if (!processName || !pids || !matchCount || capacity == 0) return -2;
    std::memset(pids, 0, sizeof(pid_t) * capacity);
    *matchCount = 0;
    if (lookupError) *lookupError = 0;

    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) {
        if (lookupError) *lookupError = errno;
        return -3;
    }
    const long long user = geteuid();
    while (dirent* entry = readdir(proc.get())) {
        const pid_t pid = pidOfEntry(entry->d_name);
        if (pid <= 0) continue;
        const std::string procDir = std::string("/proc/") + entry->d_name;
        // A vanished process reports -1, which never equals a user id.
        if (ownerOf(procDir) != user) continue;
        // strncmp also stops at the terminator, so names shorter than 16 characters must be equal
        // in full.
        if (std::strncmp(commandName(procDir).c_str(), processName, kComparedLength) != 0) continue;
        // With four matches and a capacity of 3 the result is still 0 with a count of 3; a full
        // array may therefore mean there are more.
        if (*matchCount >= capacity) break;
        pids[(*matchCount)++] = pid;
    }
    return *matchCount > 0 ? 0 : -1;
}
