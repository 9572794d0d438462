/*
 * Checks the path functions against a changed environment and real temporary folders. Every test
 * makes its changes through a ScopedEnv, whose destructor restores the variables, so the tests do
 * not depend on each other.
 */
#include "platform/foundation/Paths.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TestEnv.h"

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    void set(const char* name, const std::string& value) {
        remember(name);
        setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        remember(name);
        unsetenv(name);
    }
    ~ScopedEnv() {
        for (auto& [name, value] : mSaved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    void remember(const char* name) {
        const char* v = getenv(name);
        // An unset variable is saved as nullopt, apart from one set to an empty string, so the
        // destructor can unset it again.
        mSaved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> mSaved;
};

// The paths are only computed, never opened, so /home/ann need not exist.
TEST(Paths, FollowXdgVariablesAndFallBackToHome) {
    ScopedEnv env;
    env.set("HOME", "/home/ann");
    env.unset("XDG_STATE_HOME");
    env.unset("XDG_DATA_HOME");
    env.set("XDG_CONFIG_HOME", "relative/ignored");  // not absolute: ignored
    env.set("XDG_CACHE_HOME", "/var/cache/ann");
    EXPECT_EQ(hv::paths::logsDir("HalvoVida"), "/home/ann/.local/state/HalvoVida/Logs");
    EXPECT_EQ(hv::paths::applicationSupportDir("HalvoVida"), "/home/ann/.local/share/HalvoVida");
    EXPECT_EQ(hv::paths::defaultsFile("HalvoVida"), "/home/ann/.config/HalvoVida/defaults.json");
    EXPECT_EQ(hv::paths::cachesDir(), "/var/cache/ann");
}

// The folder is declared before the environment, so HOME is put back before the folder object is
// destroyed.
TEST(Paths, UserDirsFileNamesDocumentsAndVideos) {
    hv::test::TempDir home;
    ScopedEnv env;
    env.set("HOME", home.path().string());
    env.unset("XDG_CONFIG_HOME");
    // No user-dirs.dirs exists yet, so this covers the fallback.
    EXPECT_EQ(hv::paths::moviesDir(), home.path() / "Videos");
    std::filesystem::create_directories(home / ".config");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // next calls read the file.
    std::ofstream(home / ".config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                   << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                                   << "XDG_VIDEOS_DIR=\"/srv/films\"\n";
    EXPECT_EQ(hv::paths::documentsDir(), home.path() / "Dokumente");
    EXPECT_EQ(hv::paths::moviesDir(), "/srv/films");
}

TEST(Paths, RuntimeDirIsPrivate) {
    hv::test::TempDir runtime;
    ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", runtime.path().string());
    chmod((runtime.path()).c_str(), 0755);
    std::filesystem::create_directories(runtime / "halvovida");
    // The mode is set by chmod because the umask would have narrowed the one given at creation.
    chmod((runtime / "halvovida").c_str(), 0777);  // left open by someone: tightened
    auto dir = hv::paths::runtimeDir();
    EXPECT_EQ(dir, runtime / "halvovida");
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // Had the folder been refused, the path above would have been the one under the temporary
    // folder instead.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
