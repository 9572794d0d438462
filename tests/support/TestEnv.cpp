#include "tests/support/TestEnv.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace hv::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "hvtest-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    mPath = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(mPath, ec);
}

bool underTestRunner() {
    const char* v = std::getenv("HV_TEST_PEERS");
    return v && std::string(v) == "1";
}

std::optional<std::string> peerVariable(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

fs::path keepArtifact(const fs::path& file) {
    const char* dir = std::getenv("HV_TEST_ARTIFACTS");
    if (!dir || !*dir) return file;
    fs::create_directories(dir);
    fs::path target = fs::path(dir) / file.filename();
    fs::copy_file(file, target, fs::copy_options::overwrite_existing);
    return target;
}

std::string uniqueKey(const std::string& base) { return base + "_" + std::to_string(::getpid()); }

fs::path helperProgram(const std::string& name) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path() / name;
}

std::vector<std::string> privateHomeEnvironment(const fs::path& home, const std::string& display) {
    fs::create_directories(home / "run");
    chmod((home / "run").c_str(), 0700);
    return {"HOME=" + home.string(),
            "XDG_CONFIG_HOME=" + (home / ".config").string(),
            "XDG_DATA_HOME=" + (home / ".local/share").string(),
            "XDG_STATE_HOME=" + (home / ".local/state").string(),
            "XDG_CACHE_HOME=" + (home / ".cache").string(),
            "XDG_RUNTIME_DIR=" + (home / "run").string(),
            "DISPLAY=" + display,
            "QT_QPA_PLATFORM=xcb"};
}

std::string readFileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace hv::test
