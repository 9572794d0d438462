// The open-source notices written beside the studio at build time: every
// package behind the program's NEEDED libraries has its entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "platform/foundation/Process.h"
#include "tests/support/TestEnv.h"

namespace hv::test {
namespace {

std::string run(const std::vector<std::string>& argv) {
    ProcessOptions options;
    options.timeoutSeconds = 60;
    return runProcess(argv, options).standardOutput;
}

TEST(StudioNotices, EveryPackageBehindTheNeededLibrariesHasAnEntry) {
    const std::filesystem::path program = HV_STUDIO_PROGRAM;
    const std::string notices = readFileText(program.parent_path() / "Licenses.html");
    ASSERT_FALSE(notices.empty()) << "no Licenses.html beside " << program;
    // The loader's resolution of each library name.
    std::map<std::string, std::string> resolved;
    std::istringstream ldd(run({"ldd", program.string()}));
    for (std::string line; std::getline(ldd, line);) {
        const auto arrow = line.find(" => ");
        if (arrow == std::string::npos) continue;
        std::string name = line.substr(0, arrow);
        name.erase(0, name.find_first_not_of(" \t"));
        std::string path = line.substr(arrow + 4);
        path = path.substr(0, path.find(" ("));
        resolved[name] = std::filesystem::canonical(path).string();
    }
    std::istringstream needed(run({"readelf", "-d", program.string()}));
    std::vector<std::string> argv = {"dpkg", "-S"};
    std::map<std::string, std::string> asked;  // the path dpkg is asked about → the library's path
    for (std::string line; std::getline(needed, line);) {
        const auto open = line.find("Shared library: ["), close = line.rfind(']');
        if (open == std::string::npos) continue;
        const std::string name = line.substr(open + 17, close - open - 17);
        if (name.rfind("ld-linux", 0) == 0) continue;  // the loader itself, not listed with an arrow
        ASSERT_TRUE(resolved.count(name)) << name;
        const std::string path = resolved[name];
        asked[path] = path;
        if (path.rfind("/usr/lib/", 0) == 0) asked[path.substr(4)] = path;  // usrmerge
    }
    for (const auto& [candidate, path] : asked) argv.push_back(candidate);
    std::map<std::string, std::string> owners;  // library path → package
    std::istringstream dpkg(run(argv));
    for (std::string line; std::getline(dpkg, line);) {
        const auto colon = line.find(": ");
        if (colon == std::string::npos || !asked.count(line.substr(colon + 2))) continue;
        owners[asked[line.substr(colon + 2)]] = line.substr(0, line.find_first_of(":,"));
    }
    std::set<std::string> packages;
    for (const auto& [candidate, path] : asked) {
        ASSERT_TRUE(owners.count(path)) << "no package owns " << path;
        packages.insert(owners[path]);
    }
    EXPECT_GT(packages.size(), 10u);
    for (const std::string& package : packages)
        EXPECT_NE(notices.find("<h2 id='" + package + "'>"), std::string::npos) << package;
    // The GPL components bind the program as linked, and the notes say so.
    EXPECT_NE(notices.find("libx264 and Poppler are licensed under the GNU General Public License"), std::string::npos);
    EXPECT_NE(notices.find("<h2 id='libx264-"), std::string::npos);
    EXPECT_NE(notices.find("<h2 id='libpoppler"), std::string::npos);
    EXPECT_NE(notices.find("<h2 id='libqt6webenginecore6'>"), std::string::npos);
}

}  // namespace
}  // namespace hv::test
