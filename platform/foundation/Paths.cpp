/*
 * Works out where settings, caches, logs and user documents live, from the environment, the
 * user-dirs.dirs file and the password database. The base folders go through xdgDir and the user
 * folders through userDir; both end in a path under homeDir when nothing better is set. Nothing is
 * cached, so a changed variable counts from the next call.
 */
#include "platform/foundation/Paths.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace hv::paths {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    // Unset and empty give the same result, as the XDG rules ask.
    return (v && *v) ? std::string(v) : std::string();
}

// An XDG variable must hold an absolute path to count; otherwise the fallback.
fs::path xdgDir(const char* variable, const char* fallbackUnderHome) {
    std::string v = env(variable);
    if (!v.empty() && v.front() == '/') return v;
    return homeDir() / fallbackUnderHome;
}

// Reads XDG_<name>_DIR from user-dirs.dirs ("$HOME/Videos" style values).
fs::path userDir(const std::string& name, const char* fallback) {
    std::ifstream in(xdgDir("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    std::string line, prefix = "XDG_" + name + "_DIR=";
    // A missing file fails the first getline, and comment lines fail the prefix test; both lead to
    // the fallback.
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::string value = line.substr(prefix.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // With HOME=/home/ann, "$HOME/Videos" loses its first 5 characters and becomes
        // /home/ann/Videos.
        if (value.rfind("$HOME", 0) == 0) return homeDir().string() + value.substr(5);
        if (!value.empty() && value.front() == '/') return value;
    }
    return homeDir() / fallback;
}

// Creates `dir` with mode 0700 and checks that it is ours and not open to others.
bool makePrivateDir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link is refused even when it points to a
    // folder. This test also catches a failed create, whose error code is not read.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

}  // namespace

fs::path homeDir() {
    std::string home = env("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

fs::path logsDir(const std::string& app) { return xdgDir("XDG_STATE_HOME", ".local/state") / app / "Logs"; }

fs::path applicationSupportDir(const std::string& app) { return xdgDir("XDG_DATA_HOME", ".local/share") / app; }

fs::path defaultsFile(const std::string& app) { return xdgDir("XDG_CONFIG_HOME", ".config") / app / "defaults.json"; }

fs::path cachesDir() { return xdgDir("XDG_CACHE_HOME", ".cache"); }

fs::path documentsDir() { return userDir("DOCUMENTS", "Documents"); }

fs::path moviesDir() { return userDir("VIDEOS", "Videos"); }

fs::path runtimeDir() {
    std::string runtime = env("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime.front() == '/') {
        fs::path dir = fs::path(runtime) / "halvovida";
        if (makePrivateDir(dir)) return dir;
    }
    std::string tmp = env("TMPDIR");
    fs::path base = (!tmp.empty() && tmp.front() == '/') ? fs::path(tmp) : fs::path("/tmp");
    // The user id keeps users who share /tmp apart: uid 1000 gets /tmp/halvovida-1000.
    fs::path dir = base / ("halvovida-" + std::to_string(geteuid()));
    makePrivateDir(dir);
    return dir;
}

}  // namespace hv::paths
