#pragma once
// The processes this one started that still run, read from /proc (zombies
// not counted). Header only: the test launcher, which links nothing of the
// studio, uses it as well as the tests.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace hv::test {

struct ProcChild {
    pid_t pid = 0;
    std::string name;  // the command name the kernel keeps
};

inline std::vector<ProcChild> runningChildProcesses() {
    std::vector<ProcChild> found;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: comm may hold spaces and parentheses.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (ppid == self && state != 'Z') found.push_back({pid_t(pid), line.substr(open + 1, close - open - 1)});
    }
    ::closedir(proc);
    return found;
}

}  // namespace hv::test
