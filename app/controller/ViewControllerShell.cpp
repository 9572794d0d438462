// Shell helpers: free file names, versions and system information, the data
// folders, the settings of deleted scenes, and the application's URL scheme.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/controller/SystemInfo.h"
#include "app/controller/ViewController.h"
#include "destinations/common/HostSettings.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Paths.h"

namespace hv {

namespace fs = std::filesystem;

std::string ViewController::createUniqueNameForFile(const std::string& name, const std::optional<std::string>& folder) {
    std::string cleaned;
    for (char c : name) {
        if (c == ':') continue;
        cleaned.push_back(c == '/' ? '_' : c);
    }
    const std::size_t dot = cleaned.rfind('.');
    std::string base = dot == std::string::npos ? cleaned : cleaned.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : cleaned.substr(dot + 1);
    const std::size_t first = base.find_first_not_of('.');
    base = first == std::string::npos ? "" : base.substr(first, base.find_last_not_of('.') - first + 1);
    const std::string result = extension.empty() ? base : base + "." + extension;
    if (!folder) return result;
    std::string candidate;
    for (int n = 0; n < 10000; ++n) {
        candidate = base + (n > 0 ? "-" + std::to_string(n) : "") + (extension.empty() ? "" : "." + extension);
        std::error_code error;
        if (!fs::exists(fs::path(*folder) / candidate, error)) return candidate;
    }
    return candidate;
}

void ViewController::gotowebpage(const char* urlOrPath) {
    if (!urlOrPath) return;
    const std::string s = urlOrPath;
    if (s.compare(0, 4, "http") == 0)
        view().openURL(s);
    else
        view().openFile(s);
}

void ViewController::relocateDataDirectory() {
    relocateDataDirectoryFor("Overlays");
    relocateDataDirectoryFor("Scenes");
}

void ViewController::relocateDataDirectoryFor(const std::string& folder) {
    const fs::path from = paths::cachesDir() / "HalvoVida" / folder;
    const fs::path to = paths::applicationSupportDir("HalvoVida") / folder;
    std::error_code error;
    if (!fs::exists(from, error) || fs::exists(to, error)) return;
    fs::create_directories(to.parent_path(), error);
    fs::rename(from, to, error);
    if (!error) HalvoLog("Moved %s to app support", folder.c_str());
}

std::vector<std::string> ViewController::_getSceneIDsFor(const Value& records) {
    std::vector<std::string> keys;
    if (!records.is_array()) return keys;
    for (const Value& record : records) {
        if (!record.is_object()) continue;
        if (record.contains("Group")) {
            if (record.contains("Children")) {
                auto children = _getSceneIDsFor(record["Children"]);
                keys.insert(keys.end(), children.begin(), children.end());
            }
        } else if (record.contains("UUID") && record["UUID"].is_string()) {
            keys.push_back("SCENE_" + record["UUID"].get<std::string>());
        }
    }
    return keys;
}

void ViewController::cleanupSceneData() {
    // Without a readable scene tree nothing is known to be deleted: removing
    // every scene's settings then would lose them all.
    const Value tree = mDefaults->objectForKey("SCENES");
    if (!tree.is_array()) {
        if (!tree.is_null()) HalvoLog("cleanupSceneData: SCENES is not a list; nothing removed");
        return;
    }
    const std::vector<std::string> ids = _getSceneIDsFor(tree);
    const std::set<std::string> keep(ids.begin(), ids.end());
    for (const std::string& key : mDefaults->storedKeys())
        if (key.rfind("SCENE_", 0) == 0 && !keep.count(key)) mDefaults->removeObjectForKey(key);
}

void ViewController::getUrl(const std::string& url) {
    HalvoLog("app url scheme arrived");
    const std::string marker = "access_token=";
    const std::size_t at = url.find(marker);
    if (at == std::string::npos) {
        view().activateApplication();
        return;
    }
    // A sign-in result is only taken while a sign-in this run started waits
    // for it; anything else could sign the studio in to a stranger's account.
    if (!mFacebookSignInPending.exchange(false)) {
        HalvoLog("app url scheme: a sign-in result arrived with no sign-in pending; dropped");
        return;
    }
    std::string rest = url.substr(at + marker.size());
    const std::size_t next = rest.find(marker);
    if (next != std::string::npos) rest = rest.substr(0, next);
    services().handleFacebookAuthToken(std::string("https://") + halvoDomain() + "/connect/login_success.html#" + rest);
}

std::string ViewController::halvoDomain() const {
    const HostDefault& host = mFallbackDomain ? exchange::HOST_EXCHANGE_FALLBACK : exchange::HOST_EXCHANGE;
    return hostSetting(host, *mDefaults).value_or("");
}

std::string ViewController::appVersion() { return sysinfo::appVersion(); }

std::string ViewController::hardwareModel() { return sysinfo::hardwareModel(); }

std::string ViewController::systemVersionString() { return sysinfo::systemVersionString(); }

}  // namespace hv
