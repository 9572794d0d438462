// The current destination, the destination pop-up, sign-in and sign-out,
// account-scoped preferences and small services for the destinations.
#include "app/controller/ViewController.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "engine/destination/HLStreamKeyDestination.h"
#include "engine/destination/HVDestination.h"
#include "foundation/HalvoLogger.h"
#include "engine/SettingsKeys.h"

namespace hv {

namespace {

// One row of the pop-up. The identifier is what the preferences store and kindForIdentifier
// matches. A separator's kind is a filler, so code that walks the table must test the title before
// it uses the kind.
struct Listed {
    const char* title;
    const char* identifier;
    DestinationKind kind;
};

// The pop-up's entries in order; a null title is a separator.
const std::vector<Listed>& listedDestinations() {
    using K = DestinationKind;
    static const std::vector<Listed> items = {
        {"Facebook", "FACEBOOK", K::Facebook},
        {"Periscope", "PERISCOPE", K::Periscope},
        {"Twitch", "TWITCH", K::Twitch},
        {"YouTube", "YOUTUBE", K::YouTube},
        {nullptr, "", K::Facebook},
        {"Restream.io", "RESTREAM", K::Restream},
        {"Switchboard Vida", "SWITCHBOARD", K::Switchboard},
        {nullptr, "", K::Facebook},
        {"Custom Stream Key", "STREAM_KEY", K::StreamKey},
        {"Record Only", "NOWHERE", K::RecordOnly},
    };
    return items;
}

// An item of the pop-up; a destination that is not available is greyed and says why.
MenuItem destinationMenuItem(const std::string& title, const std::string& identifier,
                             const std::string& unavailableName) {
    // The item keeps its identifier even when greyed, so an unavailable destination can still be
    // the checked one. An empty unavailableName means that the destination is available.
    MenuItem item = MenuItem::choice(title, identifier);
    if (unavailableName.empty()) return item;
    item.title += " \u2014 not available";
    item.enabled = false;
    item.toolTip = "No service address is set for " + unavailableName + ".";
    return item;
}

}  // namespace

// ---- The pop-up ----

DestinationMenu ViewController::destinationMenu(const std::string& lastDest,
                                                const std::function<bool(DestinationKind)>& built,
                                                const std::function<std::string(DestinationKind)>& unavailable) {
    // `unavailable` may be an empty function; every destination then counts as available.
    auto unavailableName = [&](DestinationKind kind) { return unavailable ? unavailable(kind) : std::string(); };
    DestinationMenu menu;
    MenuModel group;
    // Entries gather in `group`, and a separator goes in only between two groups that have items.
    // With just Facebook and Record Only built, the empty middle group adds nothing and the menu
    // reads Facebook, separator, Record Only, with no doubled, leading or trailing separator.
    auto flush = [&] {
        if (group.empty()) return;
        if (!menu.items.empty()) menu.items.push_back(MenuItem::separatorItem());
        menu.items.insert(menu.items.end(), group.begin(), group.end());
        group.clear();
    };
    for (const Listed& entry : listedDestinations()) {
        if (!entry.title) {
            flush();
            continue;
        }
        if (built(entry.kind)) group.push_back(destinationMenuItem(entry.title, entry.identifier, unavailableName(entry.kind)));
    }
    // The table does not end with a separator, so the last group has to be added here.
    flush();
    // The unlisted Instagram item: the button reads its title, no item is checked.
    if (lastDest == "INSTAGRAM" && built(DestinationKind::Instagram)) {
        const MenuItem instagram =
            destinationMenuItem("Instagram", lastDest, unavailableName(DestinationKind::Instagram));
        menu.buttonTitle = instagram.title;
        menu.buttonAvailable = instagram.enabled;
        return menu;
    }
    // The test for an empty identifier keeps an empty lastDest from matching an item that has
    // none.
    for (const MenuItem& item : menu.items)
        if (!item.represented.empty() && item.represented == lastDest) menu.checked = item.represented;
    if (menu.checked.empty()) {
        // Facebook's item, or the first available one when Facebook is not
        // (a test's services that make only some kinds).
        for (const MenuItem& item : menu.items)
            if (item.represented == "FACEBOOK") menu.checked = item.represented;
        // Facebook's item is taken whenever it is listed, even greyed. This loop matters only when
        // it is not, and stops assigning after the first enabled item.
        for (const MenuItem& item : menu.items)
            if (menu.checked.empty() && item.enabled && !item.represented.empty()) menu.checked = item.represented;
    }
    // The button copies the checked item, so it also shows the "not available" wording.
    for (const MenuItem& item : menu.items)
        if (item.represented == menu.checked) {
            menu.buttonTitle = item.title;
            menu.buttonAvailable = item.enabled;
        }
    return menu;
}

// Builds the menu from the saved choice, corrected to the destination in use, and from what the
// services have made.
DestinationMenu ViewController::destinationMenuModel() {
    const Value last = mDefaults->objectForKey(kLastDestKey);
    std::string checked = last.is_string() ? last.get<std::string>() : "";
    // A saved choice the services did not make (or none) leaves the studio on
    // another destination: the pop-up names the one in use, not one it does not use.
    const std::optional<DestinationKind> saved = kindForIdentifier(checked);
    // Say "TWITCH" is saved but was not made: destPicked has fallen back to recording only, so the
    // loop changes `checked` to "NOWHERE". "INSTAGRAM" needs its own test, because it is not in
    // the table and kindForIdentifier never finds it; it stands as long as its destination exists.
    if (!saved || !destination(*saved) || destination(*saved) != currentDestination())
        if (checked != "INSTAGRAM" || !destination(DestinationKind::Instagram))
            for (const Listed& entry : listedDestinations())
                if (entry.title && destination(entry.kind) && destination(entry.kind) == currentDestination())
                    checked = entry.identifier;
    return destinationMenu(
        checked, [this](DestinationKind kind) { return destination(kind) != nullptr; },
        [this](DestinationKind kind) {
            // The name serves as the flag here: empty for an available destination, otherwise the
            // text for the item's tooltip.
            HVDestination* d = destination(kind);
            return d && !d->available() ? d->destinationName() : std::string();
        });
}

void ViewController::updateDestinationPopup() { live().showDestinationMenu(destinationMenuModel()); }

// Matches the exact identifier. Separators are passed over, and an unlisted one such as
// "INSTAGRAM" gives no kind.
std::optional<DestinationKind> ViewController::kindForIdentifier(const std::string& identifier) {
    for (const Listed& entry : listedDestinations())
        if (entry.title && identifier == entry.identifier) return entry.kind;
    return std::nullopt;
}

// Switches to the picked destination. The steps run in order: leave the old destination, save the
// choice, set the new one, adjust the engine, then let destinationChanged refresh the rest.
void ViewController::destPicked(const std::string& identifier) {
    HalvoLog("destPicked: %s", identifier.c_str());
    // A destination that is not available cannot be picked (its item is greyed).
    if (auto listed = kindForIdentifier(identifier))
        if (HVDestination* picked = destination(*listed); picked && !picked->available()) return;
    hideDestinationSpinner();
    messageOkClicked(false);
    // Still the old destination at this point, so its start time is cleared before the switch.
    if (HVDestination* d = currentDestination()) d->setVidaStartTime(std::nullopt);
    // Without an address the sheet opens and nothing is saved or switched: the previous
    // destination stays current.
    if (identifier == "STREAM_KEY" && !streamKeyAddress()) {
        live().openStreamKeySheet();
        return;
    }
    // Saved as picked, even if the kind falls back below; destinationMenuModel allows for the
    // difference.
    mDefaults->setObject(kLastDestKey, identifier);
    float factor = 1.0f;
    // Instagram is not offered in the pop-up: its identifier picks Facebook.
    DestinationKind kind = kindForIdentifier(identifier).value_or(DestinationKind::Facebook);
    if (kind == DestinationKind::Periscope) factor = 0.9f;
    if (kind == DestinationKind::StreamKey) {
        setToUseStreamKey();
    } else {
        // A kind the services did not make falls back to recording only;
        // "last_dest" keeps the choice.
        if (!destination(kind)) kind = DestinationKind::RecordOnly;
        setCurrentDestination(kind);
    }
    // The profile handed back to the engine is the one it already has, so only the factor differs,
    // and it has to be set first. It is 0.9 for Periscope and 1.0 for the others.
    liveEngine().setQualityFactor(factor);
    liveEngine().changeProfileTo(liveEngine().qualityProfile(), false);
    destinationChanged();
    setupSponsorMenu();
    updateCopyLinkMenus();
}

// The cast gives null when the destination was not made or is of another type, and the icon is
// then left alone.
void ViewController::setToUseStreamKey() {
    setCurrentDestination(DestinationKind::StreamKey);
    if (auto* d = dynamic_cast<HLStreamKeyDestination*>(destination(DestinationKind::StreamKey))) d->updateFavIcon();
}

void ViewController::resetDestination() {
    setCurrentDestination(destination(DestinationKind::Facebook) ? DestinationKind::Facebook
                                                                 : DestinationKind::RecordOnly);
    const Value last = mDefaults->objectForKey(kLastDestKey);
    // Only a saved stream key is forgotten. Another choice, such as "TWITCH", stays stored while
    // the pop-up names the destination now in use.
    if (last.is_string() && last.get<std::string>() == "STREAM_KEY") mDefaults->removeObjectForKey(kLastDestKey);
    liveEngine().setQualityFactor(0.9f);
    liveEngine().changeProfileTo(liveEngine().qualityProfile(), false);
    destinationChanged();
}

// Expects the current destination to be set already, since the pop-up, the destination's own hook
// and the services all work from it.
void ViewController::destinationChanged() {
    setShowLoginButtonAfterFailure(false);
    updateDestinationPopup();
    if (HVDestination* d = currentDestination()) d->destinationSelected();
    services().destinationChanged();
    // Until setup is done the buttons are not refreshed from here.
    if (mSetup) setupButtonUI();
    resetDescriptionField();
}

void ViewController::setupSponsorMenu() {
    HVDestination* d = currentDestination();
    if (d && d->hasSponsoring()) d->setupSponsorMenu();
}

// ---- Sign-in and sign-out ----

void ViewController::doLogin() {
    // Set before the destination starts its sign-in, so that a sign-in that ends at once can still
    // clear it through loginDoneOrAborted.
    mGoLive.set(&GoLiveState::mLoggingIn, true);
    if (HVDestination* d = currentDestination()) d->doLogin();
}

// destPicked may return without switching, for an unavailable destination or a stream key with no
// address. The sign-in then concerns the destination that is still current.
void ViewController::loginAfterPicking(const std::string& identifier) {
    destPicked(identifier);
    HVDestination* d = currentDestination();
    if (d && !d->loggedIn()) loginLogout(Sender::Other);
}

void ViewController::loginDoneOrAborted() {
    // The three fields change in one step, before the buttons are set up from the new state.
    mGoLive.change([](GoLiveState& s) {
        s.mStarting = false;
        s.mLoggingIn = false;
        s.mRetriesAfterRTMPFailure = 0;
    });
    setupButtonUI();
}

void ViewController::hideWebViewWithError(int code) {
    HalvoLog("hideWebViewWithError: %d", code);
    onMain([this, code] {
        // Looked up inside the block, so it is the destination that is current when the block
        // runs.
        if (HVDestination* d = currentDestination()) d->dismissLoginView(code);
        setupButtonUI();
    });
}

// Signs out without asking; askLogout puts the question first.
void ViewController::logout() {
    stopAndEnd();
    hideWebViewWithError(0);
    if (HVDestination* d = currentDestination()) d->deauthorize();
}

void ViewController::askLogout() {
    HVDestination* d = currentDestination();
    if (!d) return;
    const std::string name = d->destinationName();
    AlertSpec alert{
        "Log out of " + name + "?", "Do you want this app to log out of " + name + "?", {"Log Out", "Cancel"}};
    view().beginSheet(AlertHost::MainWindow, alert, [this](int answer, bool) {
        // Answer 1 is the first button, "Log Out"; any other answer changes nothing.
        if (answer != 1) return;
        stopFinishingBufferWithAsyncCompletionHandler([](bool) {});
        hideWebViewWithError(0);
        // Fetched again instead of keeping `d`, because the current destination may have changed
        // while the sheet was open.
        if (HVDestination* current = currentDestination()) current->deauthorize();
    });
}

// Goes through the account destinations that exist, current or not, then selects the current one
// again. Stream key and record-only are not among them.
void ViewController::softLogout() {
    using K = DestinationKind;
    for (K kind : {K::Facebook, K::YouTube, K::Periscope, K::Restream, K::Switchboard, K::Twitch})
        if (HVDestination* d = destination(kind)) d->softLogout();
    if (HVDestination* d = currentDestination()) d->destinationSelected();
    setupButtonUI();
}

// A stored user id is enough for five of the services, even when their destination was not made.
// YouTube has no id in this list and is asked directly.
bool ViewController::somethingLoggedIn() const {
    for (const char* key :
         {"user_id", "periscope_user_id", "twitch_user_id", "restream_user_id", "switchboard_user_id"})
        if (!accountPrefForKey(key).is_null()) return true;
    HVDestination* youTube = destination(DestinationKind::YouTube);
    return youTube && youTube->loggedIn();
}

// ---- Account preferences ----

// The destinations ask from their network threads too: the reentrant lookup,
// whose answer lives in this call's own buffer.
std::string ViewController::accountID() {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r can return 0 and still find no entry, so both the result and `found` are tested.
    // pw_name points into `buffer`; the returned string copies it before the buffer goes. A
    // failure, such as a buffer too small, gives an empty name.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return "";
}

// Account values lie two levels deep: the preference "ACCOUNT_" plus the user name holds an
// object, whose "default" object holds the keys. Null stands for a missing key as well as for an
// empty key, no account or a value of another shape.
Value ViewController::accountPrefForKey(const std::string& key) const {
    if (key.empty()) {
        HalvoLog("nil account key in setAccountPref");
        return nullptr;
    }
    const std::string account = accountID();
    if (account.empty()) {
        HalvoLog("trying to get account pref %s with no account", key.c_str());
        return nullptr;
    }
    const Value prefs = mDefaults->objectForKey("ACCOUNT_" + account);
    if (!prefs.is_object() || !prefs.contains("default") || !prefs["default"].is_object()) return nullptr;
    const Value& values = prefs["default"];
    return values.contains(key) ? values[key] : Value(nullptr);
}

// A null value erases the key. The whole account object is read, changed as a copy and written
// back.
void ViewController::setAccountPref(const Value& value, const std::string& key) {
    if (key.empty()) {
        HalvoLog("nil account key in setAccountPref");
        return;
    }
    const std::string account = accountID();
    if (account.empty()) {
        HalvoLog("trying to set account pref %s with no account", key.c_str());
        return;
    }
    Value prefs = mDefaults->objectForKey("ACCOUNT_" + account);
    // A missing or wrongly shaped level is replaced by an empty object, so the write below always
    // has one to go into.
    if (!prefs.is_object()) prefs = Value::object();
    if (!prefs.contains("default") || !prefs["default"].is_object()) prefs["default"] = Value::object();
    if (value.is_null())
        prefs["default"].erase(key);
    else
        prefs["default"][key] = value;
    mDefaults->setObject("ACCOUNT_" + account, prefs);
}

// Any stored value counts, whatever it holds: "Pref Info" is looked up as "Pref Info Migrated".
bool ViewController::hasMigrated(const std::string& name) const {
    return !mDefaults->objectForKey(name + " Migrated").is_null();
}

void ViewController::setMigrated(const std::string& name) { mDefaults->setBool(name + " Migrated", true); }

// A value the account already has wins over the old one, and the old preference is left in place,
// so running this again does no harm.
void ViewController::migrate(const std::string& key) {
    const Value value = mDefaults->objectForKey(key);
    if (value.is_null() || !accountPrefForKey(key).is_null()) return;
    setAccountPref(value, key);
}

void ViewController::migrateAccountPrefs() {
    if (hasMigrated("Pref Info")) return;
    for (const char* key : {"user_id", "user_name", "twitch_user_name", "twitch_user_id", "periscope_user_name",
                            "restream_user_name", "switchboard_user_name", "periscope_user_id", "restream_user_id",
                            "switchboard_user_id", "last_page_groups", "last_place", "prefs_last_place", "last_privacy",
                            "last_schedule_Facebook", "last_schedule_YouTube", "last_youtube_privacy", "last_sw"})
        migrate(key);
    // Marked only after all the keys, so a run cut short starts over next time and passes the keys
    // already copied.
    setMigrated("Pref Info");
}

void ViewController::completeSetup() {
    // Setup may be asked for more than once. A run without YouTube leaves the flag false and the
    // next call goes through again; after a run with YouTube present, further calls return here.
    if (live().youTube() && mSetUpYouTube) return;
    // Comes before the services' setup, so that the account values are in place when they look for
    // them.
    migrateAccountPrefs();
    mSetUpYouTube = live().youTube() != nullptr;
    services().completeSetup();
}

// ---- Services for destinations ----

std::string ViewController::maskSecrets(const std::string& text) { return redactSecrets(text); }

void ViewController::logResponseData(const std::string& data) {
    // At most the first 1000 bytes are logged, and through maskSecrets, since a response may carry
    // credentials.
    std::string head = data.substr(0, std::min<std::size_t>(data.size(), 1000));
    HalvoLog("Non-JSON response was %s", maskSecrets(head).c_str());
}

void ViewController::showDestinationSpinnerAfterDelay() {
    onMain([this] {
        // Zero means that no timer is pending. A second request during the 0.6 seconds does not
        // start the wait again.
        if (mDestSpinnerTimer) return;
        mDestSpinnerTimer = after(0.6, [this] { mDestSpinnerTimer = 0; });
    });
}

void ViewController::hideDestinationSpinner() {
    onMain([this] {
        // Cancelled before the id is reset, as the id is what the run loop needs to find the
        // timer.
        if (mDestSpinnerTimer) runLoop().cancel(mDestSpinnerTimer);
        mDestSpinnerTimer = 0;
    });
}

}  // namespace hv
