#include "foundation/BundleVersion.h"

#include <cmath>
#include <cstdio>
#include <regex>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/BoundedValue.h"
#include "platform/foundation/Value.h"

namespace hv {

namespace {

std::string bundleVersionText(const std::string& path) {
    const std::string plist = readWholeFile(path + "/Contents/Info.plist");
    if (!plist.empty()) {
        static const std::regex key(R"(<key>\s*CFBundleVersion\s*</key>\s*<string>([^<]*)</string>)");
        std::smatch match;
        if (std::regex_search(plist, match, key)) return match[1];
    }
    const std::string json = readWholeFile(path + "/Info.json");
    if (!json.empty()) {
        const Value info = parseBoundedJson(json, kLocalMessageLimits, "A bundle's Info.json");
        if (info.is_object() && info.contains("CFBundleVersion") && info["CFBundleVersion"].is_string())
            return info["CFBundleVersion"].get<std::string>();
        if (info.is_discarded() || info.is_object()) return {};
    }
    return {};
}

}  // namespace

double bundleVersionNumber(const std::string& version) {
    // Rounded to the fourth decimal, so 2.8.9 compares equal to 2.89.
    auto exact = [](double v) { return std::round(v * 10000) / 10000; };
    const std::string text = version.substr(0, 100);
    int a = 0, b = 0, c = 0, d = 0;
    const int n = std::sscanf(text.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d);
    switch (n) {
    case 4:
        return exact(a + b * 0.1 + c * 0.01 + d * 0.0001);
    case 3:
        return exact(a + b * 0.1 + c * 0.01);
    case 2:
        return exact(a + b * 0.1);
    case 1:
        return a;
    default:
        return 0;
    }
}

double GetBundleVersion(const std::string& path) {
    if (path.empty()) {
        HalvoLog("GetBundleVersion null path string");
        return 0;
    }
    if (readWholeFile(path + "/Contents/Info.plist").empty() && readWholeFile(path + "/Info.json").empty()) {
        HalvoLog("GetBundleVersion null dictionary");
        return 0;
    }
    const std::string version = bundleVersionText(path);
    if (version.empty()) {
        HalvoLog("GetBundleVersion null CFBundleVersion");
        return 0;
    }
    return bundleVersionNumber(version);
}

}  // namespace hv
