// Shell helpers: free file names, versions and system information, the data
// folders, the settings of deleted scenes, and the application's URL scheme.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "app/controller/SystemInfo.h"
#include "app/controller/ViewController.h"
#include "destinations/common/HostSettings.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/exchange/LocalExchange.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Paths.h"
#include "platform/net/OAuthSignIn.h"
#include "scenes/model/SettingsKeys.h"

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
    if (s.compare(0, 4, "http") == 0 || s.compare(0, 5, "file:") == 0)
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
    const Value tree = mDefaults->objectForKey(kScenesDefault);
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
    // Any program can hand the studio an address. A sign-in result is taken
    // only as an authorization code with the state of a sign-in this run began
    // and has not seen answered: anything else could sign the studio in to an
    // account of a stranger's choosing. The lines name no part of the address.
    const net::SignInRedirect redirect = net::readSignInRedirect(url);
    if (redirect.code) rememberSecret(*redirect.code);
    if (redirect.carriesToken) {
        HalvoLog("app url scheme: an address carrying a token; dropped (sign-ins come back as codes)");
        return;
    }
    if (!redirect.code && !redirect.state) {
        view().activateApplication();
        return;
    }
    if (!redirect.code || !redirect.state) {
        HalvoLog("app url scheme: a sign-in result without its code or state; dropped");
        return;
    }
    std::optional<net::PendingSignIn> signIn = net::OAuthSignIn::shared().take(*redirect.state);
    if (!signIn) {
        HalvoLog("app url scheme: a sign-in result that answers no pending sign-in; dropped");
        return;
    }
    HalvoLog("app url scheme: the sign-in result of %s taken", signIn->platform.c_str());
    view().activateApplication();
    if (!signIn->completion) return;
    onMain([taken = std::move(*signIn), code = *redirect.code] { taken.completion(code, taken); });
}

std::string ViewController::halvoDomain() const {
    // The user's own service, started on first use; the secondary host stays as set.
    if (!mFallbackDomain && exchange::usesLocalService(*mDefaults)) {
        const auto local = exchange::localService();
        return local ? exchange::localServiceHost(*local) : std::string();
    }
    const HostDefault& host = mFallbackDomain ? exchange::HOST_EXCHANGE_FALLBACK : exchange::HOST_EXCHANGE;
    return hostSetting(host, *mDefaults).value_or("");
}

std::string ViewController::appVersion() { return sysinfo::appVersion(); }

std::string ViewController::hardwareModel() { return sysinfo::hardwareModel(); }

std::string ViewController::systemVersionString() { return sysinfo::systemVersionString(); }

// ---- The call-recording plug-in ----

std::vector<fs::path> ViewController::voxtapeLocations() {
    const fs::path support = paths::applicationSupportDir("HalvoVida");
    return {support / "HalvoAudioLoader.plugin/Contents/Plugins/Voxtape.plugin",
            support / "HalvoVideoPlugins/Voxtape.plugin"};
}

namespace {

constexpr double kCompatibleVoxtapeVersion = 2.89;

// The version of the plug-in at `location`, 0 when none is there.
double voxtapeVersion(const fs::path& location) {
    std::error_code ec;
    if (!fs::is_directory(location, ec)) return 0;
    const double version = GetBundleVersion(location.string());
    static std::once_flag logged;
    std::call_once(logged, [version] { HalvoLog("Found Voxtape version %.5f", version); });
    return version;
}

}  // namespace

bool ViewController::hasCompatibleVX() {
    for (const fs::path& location : voxtapeLocations())
        if (voxtapeVersion(location) >= kCompatibleVoxtapeVersion - 1e-9) return true;
    return false;
}

bool ViewController::hasOldVX() {
    std::error_code ec;
    return fs::is_directory(voxtapeLocations().front(), ec) && !hasCompatibleVX();
}

}  // namespace hv
