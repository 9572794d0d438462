#pragma once
// Where the system keeps its files on Linux. Every folder follows the XDG base
// directory rules; nothing here creates a folder except runtimeDir().
#include <filesystem>
#include <string>

namespace hv::paths {

// ${HOME}, falling back to the password database.
std::filesystem::path homeDir();
// ${XDG_STATE_HOME:-~/.local/state}/<app>/Logs
std::filesystem::path logsDir(const std::string& app);
// ${XDG_DATA_HOME:-~/.local/share}/<app>
std::filesystem::path applicationSupportDir(const std::string& app);
// ${XDG_CONFIG_HOME:-~/.config}/<app>/defaults.json
std::filesystem::path defaultsFile(const std::string& app);
// ${XDG_CACHE_HOME:-~/.cache}
std::filesystem::path cachesDir();
// The XDG user folders DOCUMENTS and VIDEOS from ~/.config/user-dirs.dirs,
// else ~/Documents and ~/Videos.
std::filesystem::path documentsDir();
std::filesystem::path moviesDir();
// ${XDG_RUNTIME_DIR}/halvovida (mode 0700), else a 0700 folder under ${TMPDIR:-/tmp}
// named for the user. Created on first use.
std::filesystem::path runtimeDir();

}  // namespace hv::paths
