#include "app/controller/SystemInfo.h"

#include <sys/utsname.h>

#include <cmath>
#include <cstdio>
#include <regex>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Value.h"

#ifndef HV_APP_VERSION
#define HV_APP_VERSION "0.1.0"
#endif

namespace hv {

namespace {

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

namespace sysinfo {

std::string appVersion() { return HV_APP_VERSION; }

std::string hardwareModelFrom(const std::string& dmiFolder) {
    const std::string product = trimmed(readWholeFile(dmiFolder + "/product_name"));
    const std::string vendor = trimmed(readWholeFile(dmiFolder + "/sys_vendor"));
    if (product.empty()) return "unknown";
    return vendor.empty() ? product : vendor + " " + product;
}

std::string hardwareModel() { return hardwareModelFrom("/sys/class/dmi/id"); }

std::string systemVersionFrom(const std::string& osReleaseText) {
    static const std::regex versionId(R"re((^|\n)VERSION_ID="?([0-9][0-9.]*)"?)re");
    std::smatch match;
    if (!std::regex_search(osReleaseText, match, versionId)) return {};
    int parts[3] = {0, 0, 0};
    std::sscanf(match[2].str().c_str(), "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string systemVersionString() {
    std::string text = readWholeFile("/etc/os-release");
    if (text.empty()) text = readWholeFile("/usr/lib/os-release");
    std::string version = systemVersionFrom(text);
    if (!version.empty()) return version;
    struct utsname name {};
    if (uname(&name) == 0) return name.release;
    return "0.0.0";
}

}  // namespace sysinfo

}  // namespace hv
