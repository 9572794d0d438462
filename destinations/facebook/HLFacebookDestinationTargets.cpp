// The Facebook destination's post targets: the Pages read with their tokens,
// the events added by id, the two menus built from them, the picks, the
// questions about the selection and the cross-posting Pages.
//
// Reads run on global queues, the menus on the main queue. Locks, when more
// than one is held: Pages, then groups, then tokens.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <QCollator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QLocale>

#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/facebook/FacebookConstants.h"
#include "destinations/facebook/FacebookTargets.h"
#include "destinations/facebook/HLFacebookDestination.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"

namespace hv {

namespace {
// Marks the profile's row in the first menu. The rows of the target menu use their tags for
// something else, the privacy values 1, 3 and 4 that groupPicked saves.
constexpr int kProfileTag = 1;
// The two defaults keys under which the ids added by hand are stored, each as an array of strings.
// Names and owners are not stored with them, so they have to be read again from Facebook.
constexpr const char* kEvents = "events";
constexpr const char* kCustomGroups = "custom_groups";
constexpr const char* kPostAsKey = "POST_AS";
// Compared with std::string::size(), so it counts bytes: a name with accented letters gets its
// tooltip at fewer than 50 visible characters.
constexpr std::size_t kToolTipLength = 50;

// Anything but a string gives "", which callers treat as no id. A null preference or a row without
// an id thus needs no check of its own and doesn't throw.
std::string idOf(const Value& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// For hooks without arguments. An unset std::function would throw when called, so each hook is
// optional; hooks that take arguments are tested where they are called.
void call(const std::function<void()>& hook) {
    if (hook) hook();
}

// A disabled line of a menu (a header or a note).
HVMenuItem note(const std::string& title) {
    HVMenuItem item;
    item.title = HVPopupButton::attributedTitle(title, true);
    item.enabled = false;
    return item;
}

// (id, name) pairs sorted by name, case-insensitively in the user's locale.
std::vector<std::pair<std::string, std::string>> sortedByName(const Value& table) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& [id, name] : table.items()) rows.emplace_back(id, idOf(name));
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The sort is stable, so names that compare equal keep the table's own order and don't change
    // places between two builds of the same menu.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        return collator.compare(QString::fromStdString(a.second), QString::fromStdString(b.second)) < 0;
    });
    return rows;
}

// A menu's titles for the log: "A | --- | B".
std::string joinedTitles(const HVMenu& menu) {
    std::string all;
    for (const std::string& title : menu.titles()) all += (all.empty() ? "" : " | ") + title;
    return all;
}
}  // namespace

// ---- Loading ----

void HLFacebookDestination::setupPagesList() {
    // Menus belong to the main queue, so the whole reset goes there; only the reads started at its
    // end leave it.
    onMain([this] {
        viewController()->updateDestinationPopup();
        _setupPagesList();
    });
}

// Forgets what was read and starts over. Both "got" flags must fall before getPages runs: with
// mGotPages still true getPagesOnThread would skip the Pages, and with mGotGroups still true
// getGroups would stop without building a menu. The tables are emptied together under both locks,
// Pages first, so a reader holding both doesn't see half of the reset.
void HLFacebookDestination::_setupPagesList() {
    {
        std::lock_guard<std::recursive_mutex> pages(mPageIDsLock);
        std::lock_guard<std::recursive_mutex> groups(mGroupIDsLock);
        // Stays true until the menus are built or the Pages read gives up. Meanwhile
        // destinationSelected starts no second read and friendsStream answers false.
        mBuildingMenus = true;
        if (mPostWherePopUp) mPostWherePopUp->themenu().removeAllItems();
        mGotPages = false;
        mGotGroups = false;
        mPageIDs = Value::object();
        mGroupIDs = Value::object();
        mPageGroupIDs = Value::object();
        mOwnedGroupIDs = Value::array();
        mEventIDs = Value::object();
        mEventOwners = Value::object();
        mPageLocations = Value::object();
    }
    // Called once the locks are released, as the read takes them again from another thread.
    getPages();
}

// The two jobs don't wait for each other: a slow or failed check-in has no effect on the Pages
// read.
void HLFacebookDestination::getPages() {
    onMain([this] { checkIn(); });
    onGlobal([this] { getPagesOnThread(); });
}

// Once per run, the maker's web site hears that the studio is in use (its
// answer is not read). Nothing goes out while HOST_MAKER_WEB is not set.
namespace {
// Shared by all instances in the process, hence atomic: the first exchange(true) gets false back
// and sends, later ones get true and stop.
std::atomic<bool> gCheckedIn{false};
}

void HLFacebookDestination::startNewRunForCheckIn() { gCheckedIn = false; }

void HLFacebookDestination::checkIn() {
    const auto maker = hostSetting(exchange::HOST_MAKER_WEB, defaults());
    // The exchange stands last on purpose. With no host or no network manager the test ends before
    // it, the flag stays false, and a later call can still check in.
    if (!maker || !mNetwork || gCheckedIn.exchange(true)) return;
    QUrl url(QString::fromStdString(httpsURL(*maker, kCheckInPath)));
    const std::string version = mHooks.appVersion ? mHooks.appVersion() : "";
    // Encoding the version keeps its reserved characters inside the value: "1.2+3" goes out as
    // "v=1.2%2B3", where a bare "+" could be read as a space.
    url.setQuery(QStringLiteral("v=") + QUrl::toPercentEncoding(QString::fromStdString(version)));
    QNetworkRequest request(url);
    // A cached answer would mean that no request leaves the machine, which would defeat the
    // check-in.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(3000);
    QNetworkReply* reply = mNetwork->get(request);
    // The reply frees itself here, after success, failure or the 3 second timeout alike, since
    // finished is emitted for each. Without an HTTP answer the status attribute is empty and 0 is
    // logged.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        HalvoLog("check-in answered %d", reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        reply->deleteLater();
    });
}

// Blocks on the network, so it must not run on the main queue. A good read fills the page, token
// and location tables and goes on to getGroups; a failed one is sorted by facebook::pagesFailure
// into a retry, a sign-out, a message or silence.
void HLFacebookDestination::getPagesOnThread() {
    // Pages already read, or no sign-in to read them with: getGroups tests the sign-in again
    // itself and, if nothing is left to do, hides the spinner.
    if (mGotPages || !mUserID || !mAccessToken || !mGraph) {
        getGroups();
        return;
    }
    // Counts the reads since the last good one, this one included, so a first failure is judged
    // with 1. Only a good read sets it back to 0.
    const int attempts = ++mPagesAttempts;
    call(mHooks.showDestinationSpinner);
    HalvoLog("getPages userID: %s", mUserID->c_str());
    const auto url = facebook::graphURL(defaults(), "/" + *mUserID + "/accounts", {{"fields", facebook::kPagesFields}});
    const facebook::PagedRead read = url ? mGraph->getDataFromFacebook(*url, *mAccessToken) : facebook::PagedRead{};
    if (read.items) {
        mPagesAttempts = 0;
        std::vector<std::string> leftOut;
        const std::vector<facebook::PageEntry> entries = facebook::pagesFromItems(*read.items, &leftOut);
        for (const std::string& id : leftOut) HalvoLog("pages response missing something for page ID: %s", id.c_str());
        {
            std::lock_guard<std::recursive_mutex> pages(mPageIDsLock);
            for (const facebook::PageEntry& page : entries) {
                rememberSecret(page.token);
                {
                    // The tokens' lock is taken inside the Pages' lock, which is the order the
                    // file keeps; taking them the other way round elsewhere could deadlock.
                    std::lock_guard<std::recursive_mutex> tokens(mAccessTokensLock);
                    mAccessTokens[page.id] = page.token;
                }
                mPageIDs[page.id] = page.name;
                // Only real locations are stored, so placeToShow can take the mere presence of a
                // Page's id as proof that there is a place to show.
                if (!page.location.is_null()) mPageLocations[page.id] = page.location;
            }
            HalvoLog("mPageIDs: %s", mPageIDs.dump().c_str());
        }
        // Set only after the tables are filled. From here on a further call skips the read and
        // goes straight to getGroups.
        mGotPages = true;
        mRequesting = false;
        mRequestingForEvents = false;
        getGroups();
        return;
    }
    // The user has gone to another destination during the read, so its failure causes no sign-out
    // and no message. Clearing the flag lets a later destinationSelected start a new read.
    if (!viewController()->isCurrentDestination(this)) {
        mBuildingMenus = false;
        return;
    }
    const facebook::PagesFailure failure = facebook::pagesFailure(read, attempts);
    // No menus come of a read that gave up: picking Facebook again reads anew.
    if (failure != facebook::PagesFailure::Retry) mBuildingMenus = false;
    switch (failure) {
    case facebook::PagesFailure::Retry:
        // Holds this worker thread for half a second and then calls itself. The new call tests
        // user and token again, so a sign-out in between ends the retries; the growing count goes
        // to pagesFailure, which decides whether to go on. mBuildingMenus stays true all the
        // while.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        HalvoLog("Trying account again after transient error: %s", read.graphError.dump().c_str());
        getPagesOnThread();
        return;
    case facebook::PagesFailure::SignOutSilently:
        // This code runs on a global queue, while signing out is handed to the main one.
        onMain([this] { deauthorize(true); });
        break;
    case facebook::PagesFailure::SignOutWithMessage:
        HalvoLog("accounts response contained error: %s", read.graphError.dump().c_str());
        onMain([this] { deauthorize(true); });
        viewController()->generalErrorHappened("Something Went Wrong",
                                               "Please try again and contact support if the problem continues.");
        break;
    case facebook::PagesFailure::Malformed:
        HalvoLog("accounts response malformed");
        onMain([this] { deauthorize(true); });
        viewController()->generalErrorHappened("Something Went Wrong",
                                               "Try again and contact support if the problem continues.");
        break;
    case facebook::PagesFailure::NoConnection:
    case facebook::PagesFailure::Other:
        HalvoLog("pages request returned nil %d", read.errorCode);
        call(mHooks.showLoginButtonAfterFailure);
        viewController()->setupButtonUI();
        if (facebook::networkAway(read.errorCode) && mHooks.internetErrorHappened)
            mHooks.internetErrorHappened(attempts < 3);
        break;
    case facebook::PagesFailure::Quiet:
        break;
    }
    // Reached by the failures that end the read. A good read and a retry have returned above, and
    // there getGroups hides the spinner.
    call(mHooks.hideDestinationSpinner);
}

// Second step of the sign-in. The permissions are asked for here, on the worker, and only the
// answer is carried to the main queue, where the menus are built and the event read is started.
void HLFacebookDestination::getGroups() {
    if (mGotGroups || !mUserID || !mAccessToken) {
        call(mHooks.hideDestinationSpinner);
        return;
    }
    const bool permitted = getPermissons();
    call(mHooks.hideDestinationSpinner);
    onMain([this, permitted] {
        const bool current = viewController()->isCurrentDestination(this);
        // Without the permissions no menu is built for the current destination, and the
        // preferences are not told either.
        if (current && !permitted) return;
        if (current) {
            // The order matters: updatePagesPopup selects the identity, and setupPageGroups builds
            // the target menu and reads the events for whichever identity is then selected.
            updatePagesPopup();
            setupPageGroups();
        } else {
            // With another destination in front only the preferences' list of Pages is refreshed;
            // this destination's own menus are left as they are.
            updatePrefsPages();
        }
        call(mHooks.updateFBPrefs);
    });
}

void HLFacebookDestination::getPageGroups() {
    // The identity is taken here, on the caller's thread, and not inside the job. The popup is
    // thus not touched from a worker, and a pick made meanwhile doesn't change whose events this
    // read lists.
    onGlobal([this, identity = whichIdentity()] { getPageGroupsOnThread(identity); });
}

// Facebook ended its groups interface: no group list is read. The step still
// loads the stored events and completes the sign-in's group part.
void HLFacebookDestination::getPageGroupsOnThread(const std::string& identity) {
    // Up to one request per stored event, so it is done before any lock is taken; the main queue
    // would otherwise wait for the network as soon as it asked for a Page.
    const Value events = getCustomGroups(true, identity);
    {
        std::lock_guard<std::recursive_mutex> pages(mPageIDsLock);
        std::lock_guard<std::recursive_mutex> groups(mGroupIDsLock);
        mEventIDs = Value::object();
        mEventOwners = Value::object();
        for (const Value& event : events) {
            const std::string id = event.value("id", "");
            std::string name = event.value("name", "");
            // An event without a name would give an empty title, so it is left out of the tables.
            // Its id stays stored.
            if (name.empty()) {
                HalvoLog("Name missing in event id: %s", id.c_str());
                continue;
            }
            if (event.contains("owner") && event["owner"].is_object()) {
                const std::string owner = event["owner"].value("id", "");
                // Only an owner among the user's own Pages is shown and remembered: an event "Open
                // Day" owned by the Page "Bakery" is listed as "Open Day (Bakery)". Events of
                // other owners keep their plain name.
                if (mPageIDs.contains(owner)) {
                    name += " (" + event["owner"].value("name", "") + ")";
                    mEventOwners[id] = event["owner"];
                }
            }
            mEventIDs[id] = name;
            // Events get the user's token under their own id, so a token can be looked up by
            // target id for an event just as for a Page.
            if (const auto token = userAccessToken()) {
                std::lock_guard<std::recursive_mutex> tokens(mAccessTokensLock);
                mAccessTokens[id] = *token;
            }
        }
        HalvoLog("mEventIDs: %s", mEventIDs.dump().c_str());
    }
    // Set even if no event was found: it says that the step is done, not that it found something.
    // friendsStream answers false until then.
    mGotGroups = true;
    onMain([this] {
        // Page menu first, because the target menu is built from its selection.
        updatePagesPopup();
        updatePageGroupMenu();
    });
}

// ---- Stored events and groups ----

std::optional<Value> HLFacebookDestination::getGroupInfo(const std::string& id, bool event, bool* unanswered) {
    // A group counts as answered, not as unanswered: getCustomGroups then drops the stored id and
    // doesn't keep it for another try.
    if (!event) {  // Facebook removed its Groups API: nothing to ask, and nothing a group id would find
        if (unanswered) *unanswered = false;
        HalvoLog("group %s not read: %s %s", id.c_str(), facebook::kGroupsUnavailable[0], facebook::kGroupsUnavailable[1]);
        return std::nullopt;
    }
    // Starts from "no answer", so the early returns below, for a missing sign-in or URL, count as
    // unanswered too. Otherwise events would be deleted from the list just because nobody was
    // signed in.
    if (unanswered) *unanswered = true;
    const auto token = userAccessToken();
    if (!mUserID || !token || !mGraph) return std::nullopt;
    const std::string fields = event ? facebook::kEventFields : "id,name,privacy,owner";
    const auto url = facebook::graphURL(defaults(), "/" + id, {{"fields", fields}});
    if (!url) return std::nullopt;
    const facebook::PagedRead read = mGraph->getDataFromFacebook(*url, *token);
    // An error reported by Graph itself is an answer, so the caller may forget the id; any other
    // failed read leaves the question open.
    if (unanswered) *unanswered = !read.items && read.errorCode != facebook::PagedRead::kGraphErrorCode;
    if (!read.items) {
        HalvoLog("group id request returned nil %s", id.c_str());
        return std::nullopt;
    }
    // Facebook answered, but with nothing usable. unanswered is already false here, so
    // getCustomGroups removes the id.
    if (read.items->empty() || !(*read.items)[0].is_object() || !(*read.items)[0].contains("id")) {
        HalvoLog("group not found: %s", id.c_str());
        return std::nullopt;
    }
    return (*read.items)[0];
}

// Reads the stored ids one by one and tidies the list on the way: unanswered ids are kept, unknown
// and expired ones removed. The loop walks its own copy, so removeGroup can rewrite the stored
// list meanwhile. With events false each id is dropped, as getGroupInfo finds no group.
Value HLFacebookDestination::getCustomGroups(bool events, const std::string& identity) {
    const Value stored = defaults().objectForKey(events ? kEvents : kCustomGroups);
    Value found = Value::array();
    if (!stored.is_array()) return found;
    for (const Value& entry : stored) {
        const std::string id = idOf(entry);
        bool unanswered = false;
        const auto info = getGroupInfo(id, events, &unanswered);
        if (!info && unanswered) {  // no answer (the network, a timeout): kept for the next read
            HalvoLog("%s %s not read; kept", events ? "event" : "group", id.c_str());
            continue;
        }
        if (!info) {
            HalvoLog("%s %s not found", events ? "event" : "group", id.c_str());
            removeGroup(id, events);
            continue;
        }
        if (!events) {
            found.push_back(*info);
            continue;
        }
        // Expired events are removed for good, whichever identity is selected, so the list doesn't
        // grow with each past event.
        if (facebook::eventExpired(*info, now())) {
            HalvoLog("old event %s getting removed!", id.c_str());
            removeGroup(id, events);
            continue;
        }
        // An event that isn't listed for this identity is only left out of the result. It stays
        // stored and can appear once another identity is picked.
        if (facebook::eventListedFor(*info, identity, mUserID.value_or(""))) found.push_back(*info);
    }
    return found;
}

// Removes each entry equal to the id, duplicates included. The filtered list is written back in
// any case, so a missing or malformed value becomes an empty array.
void HLFacebookDestination::removeGroup(const std::string& id, bool event) {
    const char* key = event ? kEvents : kCustomGroups;
    const Value stored = defaults().objectForKey(key);
    Value kept = Value::array();
    if (stored.is_array())
        for (const Value& v : stored)
            if (idOf(v) != id) kept.push_back(v);
    defaults().setObject(key, kept);
}

// Appends at the end and does nothing if the id is already there. A stored value that isn't an
// array is replaced by a new list.
void HLFacebookDestination::addGroupToList(const std::string& id, const std::string& key) {
    Value list = defaults().objectForKey(key);
    if (!list.is_array()) list = Value::array();
    for (const Value& v : list)
        if (idOf(v) == id) return;
    list.push_back(id);
    defaults().setObject(key, list);
}

// False means that nothing was stored, whether Facebook didn't know the id or didn't answer. For a
// group it is the only result, since getGroupInfo finds none.
bool HLFacebookDestination::validateAndAddGroup(const std::string& id, bool event) {
    const auto info = getGroupInfo(id, event);
    if (!info) return false;
    HalvoLog("info: %s", info->dump().c_str());
    addGroupToList(id, event ? kEvents : kCustomGroups);
    Value saved = accountPref(kLastPageGroups);
    if (!saved.is_object()) saved = Value::object();
    // The new id becomes the saved target of the identity now selected; the targets saved for
    // other identities stay in the same object.
    saved[whichIdentity()] = id;
    setAccountPref(saved, kLastPageGroups);
    // setupPageGroups reads the events again without looking at mGotGroups, so the new event gets
    // into the tables even after the sign-in is complete.
    onMain([this] { setupPageGroups(); });
    return true;
}

// No list is not the same as an empty list: optedIn takes nullopt as a yes, while an empty list
// would refuse each id.
std::optional<std::vector<std::string>> HLFacebookDestination::optedInList(const std::string& ids) {
    // Facebook ended posting to Groups: no group is asked about, none is opted in.
    HalvoLog("nil optedin response for %zu characters of ids", ids.size());
    return std::nullopt;
}

// Refuses only if there is a list and the id isn't in it. As optedInList gives none, the answer is
// true for each id; it is groupsUnavailableFor that turns group posts away.
bool HLFacebookDestination::optedIn(const std::string& id) {
    const auto list = optedInList(id);
    return !list || std::find(list->begin(), list->end(), id) != list->end();
}

void HLFacebookDestination::showOptInError() {
    HVMenuItem* item = mPostAsPopUp ? mPostAsPopUp->selectedItem() : nullptr;
    const std::string title = item ? item->title : "";
    if (mHooks.linkErrorHappened)
        mHooks.linkErrorHappened("Enable Halvo Vida For This Group",
                                 "The Group \"" + title +
                                     "\" needs to be enabled for use with Halvo Vida. Add the app using the Group's "
                                     "settings screen on the Facebook website.",
                                 "Go To Group Settings",
                                 webBase() + "/groups/" + whichID() + "/edit/?launch_popover=app_detail&app_id=" +
                                     facebook::appID(defaults()));
}

void HLFacebookDestination::getGroupCode(const Value& /*post*/) {
    // Only an owned group asks for a code, and no group is read any more.
    HVMenuItem* item = mPostAsPopUp ? mPostAsPopUp->selectedItem() : nullptr;
    HalvoLog("getting Group code for %s", item ? item->title.c_str() : "");
}

// ---- Questions about the selection ----

std::string HLFacebookDestination::whichIdentity() {
    // The id of the selected row of the first menu: the user's for the profile, the Page's for a
    // Page. It is "" without a popup, without a selection, or for a row that carries no id.
    HVMenuItem* item = mPostWherePopUp ? mPostWherePopUp->selectedItem() : nullptr;
    return item ? idOf(item->representedObject) : "";
}

std::string HLFacebookDestination::whichID() {
    // The same question for the target menu. For a timeline the answer is the identity's own id,
    // so it can equal whichIdentity.
    HVMenuItem* item = mPostAsPopUp ? mPostAsPopUp->selectedItem() : nullptr;
    return item ? idOf(item->representedObject) : "";
}

// True only for an id that was read as a Page, so it answers false until getPagesOnThread has
// filled the table.
bool HLFacebookDestination::isPage() {
    const std::string identity = whichIdentity();
    std::lock_guard<std::recursive_mutex> guard(mPageIDsLock);
    return !identity.empty() && identity != mUserID.value_or("") && mPageIDs.contains(identity);
}

bool HLFacebookDestination::privateStream() {
    const Value privacy = accountPref(kLastPrivacy);
    // 4 is the tag of the "Timeline (Only Me)" row, stored by groupPicked.
    return profileStream() && privacy.is_number() && privacy.get<int>() == 4;
}

bool HLFacebookDestination::friendsStream() {
    const Value privacy = accountPref(kLastPrivacy);
    const int p = privacy.is_number() ? privacy.get<int>() : 0;
    // 3 is the "Just Friends" row, and 2 counts as the same, as it does in updatePageGroupMenu.
    // While the menus are being built, or before the events are done, the selection isn't settled
    // and the answer is false.
    return profileStream() && (p == 2 || p == 3) && !mBuildingMenus && mGotGroups;
}

// Despite its name it is true for events as well as groups. All three tables are tested under the
// groups' lock.
bool HLFacebookDestination::groupStream() {
    const std::string id = whichID();
    std::lock_guard<std::recursive_mutex> guard(mGroupIDsLock);
    return !id.empty() && (mPageGroupIDs.contains(id) || mGroupIDs.contains(id) || mEventIDs.contains(id));
}

bool HLFacebookDestination::groupsUnavailableFor(const std::string& id) {
    std::lock_guard<std::recursive_mutex> guard(mGroupIDsLock);
    // mEventIDs is left out of this test on purpose of the result: an event id returns false here,
    // so posting to events goes on while groups are refused with a message.
    if (id.empty() || !(mPageGroupIDs.contains(id) || mGroupIDs.contains(id))) return false;
    HalvoLog("not posting to group %s: groups are not available", id.c_str());
    showError("Groups Are Not Available", facebook::kGroupsUnavailable[1]);
    return true;
}

bool HLFacebookDestination::userIsInGroup(const std::string&) {
    const std::string id = whichID();
    std::lock_guard<std::recursive_mutex> guard(mGroupIDsLock);
    return !id.empty() && mGroupIDs.contains(id);
}

bool HLFacebookDestination::ownedGroupStream() {
    const std::string id = whichID();
    std::lock_guard<std::recursive_mutex> guard(mGroupIDsLock);
    for (const Value& v : mOwnedGroupIDs)
        if (idOf(v) == id) return true;
    return false;
}

// The owners are kept by event id while this asks by identity id: as laid
// down, it answers none.
std::optional<std::string> HLFacebookDestination::pageEvent() {
    const std::string identity = whichIdentity();
    std::lock_guard<std::recursive_mutex> pages(mPageIDsLock);
    std::lock_guard<std::recursive_mutex> groups(mGroupIDsLock);
    if (!mEventOwners.contains(identity)) return std::nullopt;
    return mEventOwners[identity].value("name", "");
}

std::optional<std::string> HLFacebookDestination::pageEventId() {
    const std::string identity = whichIdentity();
    std::lock_guard<std::recursive_mutex> pages(mPageIDsLock);
    std::lock_guard<std::recursive_mutex> groups(mGroupIDsLock);
    if (!mEventOwners.contains(identity)) return std::nullopt;
    return mEventOwners[identity].value("id", "");
}

// Null when nothing was saved for the group, which callers can tell from a stored value.
Value HLFacebookDestination::getPostAsForGroup(const std::string& groupID) {
    const Value all = defaults().objectForKey(kPostAsKey);
    return all.is_object() && all.contains(groupID) ? all[groupID] : Value();
}

// Reads the whole object, changes one entry and writes it back, so the choices for other groups
// survive.
void HLFacebookDestination::setPostAs(const Value& value, const std::string& groupID) {
    Value all = defaults().objectForKey(kPostAsKey);
    if (!all.is_object()) all = Value::object();
    all[groupID] = value;
    defaults().setObject(kPostAsKey, all);
}

void HLFacebookDestination::setLocation(const Value& place) {
    {
        std::lock_guard<std::mutex> guard(mLocationLock);
        // A place that isn't an object clears the tag, and so does an empty id or name. Id and
        // name are judged separately: one can be set without the other.
        const std::string id = place.is_object() ? place.value("id", "") : "";
        const std::string name = place.is_object() ? place.value("name", "") : "";
        mLocationId = id.empty() ? std::nullopt : std::optional(id);
        mLocationName = name.empty() ? std::nullopt : std::optional(name);
    }
    // Outside the lock's scope, because mLocationLock is a plain mutex: code that asks
    // locationId() or locationName() on the same thread while it is held would hang.
    viewController()->resetDescriptionField();
}

std::optional<std::string> HLFacebookDestination::locationId() const {
    std::lock_guard<std::mutex> guard(mLocationLock);
    return mLocationId;
}

std::optional<std::string> HLFacebookDestination::locationName() const {
    std::lock_guard<std::mutex> guard(mLocationLock);
    return mLocationName;
}

std::optional<std::string> HLFacebookDestination::placeToShow() {
    // A tagged place wins. Failing that, a Page that has a location of its own is shown by the
    // Page's id, while the profile and an empty selection give none.
    if (std::optional<std::string> tagged = locationId()) return tagged;
    const std::string identity = whichIdentity();
    if (identity.empty() || identity == mUserID.value_or("")) return std::nullopt;
    std::lock_guard<std::recursive_mutex> guard(mPageIDsLock);
    if (mPageLocations.contains(identity)) return identity;
    return std::nullopt;
}

void HLFacebookDestination::showMap() {
    if (mHooks.showMap) mHooks.showMap(placeToShow());
}

Value HLFacebookDestination::pageIDs() {
    std::lock_guard<std::recursive_mutex> guard(mPageIDsLock);
    // The copy is made while the lock is held, so the caller can walk it without a lock while a
    // new read fills the table.
    return mPageIDs;
}

Value HLFacebookDestination::eventIDs() {
    std::lock_guard<std::recursive_mutex> guard(mGroupIDsLock);
    return mEventIDs;
}

// ---- The menus ----

void HLFacebookDestination::updatePagesPopup() {
    // Rebuilds the first menu from the tables and selects the saved place in it. It reads nothing
    // from Facebook, so it can be run again at each step of the loading.
    if (!mPostWherePopUp) return;
    HVMenu& menu = mPostWherePopUp->themenu();
    menu.removeAllItems();
    // Comes before the sign-in test, so the preferences' list is refreshed even when this menu
    // stays empty.
    updatePrefsPages();
    if (!mUserID || !mUserName) return;
    if (viewController()->usingStreamKey()) {
        // With a stream key there is nothing to pick: the menu stays empty and counts as finished,
        // or the building flag would stay up.
        mBuildingMenus = false;
        viewController()->setupButtonUI();
        return;
    }
    const Value last = accountPref(kLastPlace);
    // The profile is the default until a place has been picked.
    const std::string toSelect = last.is_string() ? last.get<std::string>() : *mUserID;
    const auto picked = [this](HVMenuItem& item) { pagePicked(item); };

    HVMenuItem profile;
    profile.title = HVPopupButton::attributedTitle(*mUserName);
    profile.representedObject = *mUserID;
    profile.tag = kProfileTag;
    profile.target = this;
    profile.action = "pagePicked:";
    profile.handler = picked;
    // profileItem is used again after more rows are added, as is selection, so HVMenu must keep
    // its items in place while it grows.
    HVMenuItem* profileItem = menu.addItem(std::move(profile));
    HVMenuItem* selection = *mUserID == toSelect ? profileItem : nullptr;

    // Both permissions are needed: Pages that could be listed but not posted to would be targets
    // that fail.
    const bool pagesListed =
        permissionGranted(facebook::kPagesShowList) && permissionGranted(facebook::kPagesManagePosts);
    {
        std::lock_guard<std::recursive_mutex> guard(mPageIDsLock);
        if (pagesListed) {
            if (!mPageIDs.empty()) {
                menu.addSeparator();
                menu.addItem(note(facebook::firstName(*mUserName) + "'s Business Pages"));
            }
            for (const auto& [id, name] : sortedByName(mPageIDs)) {
                HVMenuItem page;
                page.title = HVPopupButton::attributedTitle(name);
                // A Page with exactly the user's name would give two equal rows, so both titles
                // are changed: one gets "(Business Page)", the other "(Your Profile)".
                if (name == *mUserName) {
                    page.title = HVPopupButton::attributedTitle(name + " (Business Page)");
                    profileItem->title = HVPopupButton::attributedTitle(*mUserName + " (Your Profile)");
                }
                if (name.size() > kToolTipLength) page.toolTip = name;
                page.representedObject = id;
                page.target = this;
                page.action = "pagePicked:";
                page.handler = picked;
                HVMenuItem* added = menu.addItem(std::move(page));
                if (id == toSelect) selection = added;
            }
        } else {
            // Facebook ended group posting, so only the Pages' permission can be asked for.
            menu.addSeparator();
            menu.addItem(note("Halvo doesn't have permission"));
            menu.addItem(note("to publish to your Pages."));
            HVMenuItem request;
            request.title = HVPopupButton::attributedTitle("Request Pages Permission");
            request.action = "rerequest:";
            request.handler = [this](HVMenuItem&) { call(mHooks.rerequest); };
            menu.addItem(std::move(request));
        }
    }
    // If the saved Page is no longer listed, the profile is selected. kLastPlace isn't rewritten
    // here, so the Page is selected again once it comes back.
    mPostWherePopUp->selectItem(selection ? selection : profileItem);
    mPostWherePopUp->updateState();
    HalvoLog("Post as menu: %s", joinedTitles(menu).c_str());
    // Cleared before setupButtonUI, so questions that depend on the flag, such as friendsStream,
    // are no longer held back by it when the buttons are set.
    mBuildingMenus = false;
    viewController()->setupButtonUI();
}

void HLFacebookDestination::updatePageGroupMenu() {
    if (!mPostAsPopUp) return;
    HVMenu& menu = mPostAsPopUp->themenu();
    menu.removeAllItems();
    // The whole menu depends on this selection, so updatePagesPopup must have run first. With no
    // identity the menu stays empty and the building flag isn't changed.
    const std::string identity = whichIdentity();
    if (identity.empty() || !mUserID) return;
    const bool profile = identity == *mUserID;
    const Value saved = accountPref(kLastPageGroups);
    // The preference maps each identity's id to the target last picked for it; an identity without
    // an entry gives "".
    const std::string savedTarget = saved.is_object() && saved.contains(identity) ? idOf(saved[identity]) : "";
    const Value privacy = accountPref(kLastPrivacy);
    const int lastPrivacy = privacy.is_number() ? privacy.get<int>() : 0;
    const auto picked = [this](HVMenuItem& item) { groupPicked(item); };

    HVMenuItem* first = nullptr;
    HVMenuItem* privacyItem = nullptr;
    HVMenuItem* savedItem = nullptr;
    if (profile) {
        // The header carries the user's id although it can't be picked, which is why privacyPicked
        // tests enabled as well.
        HVMenuItem header = note(facebook::firstName(mUserName.value_or("")) + "'s Profile");
        header.representedObject = *mUserID;
        first = menu.addItem(std::move(header));
        // The tags are the privacy values themselves. groupPicked saves them as kLastPrivacy, and
        // privateStream and friendsStream compare against the same numbers.
        for (const auto& [title, tag] :
             {std::pair{"Timeline (Public)", 1}, {"Timeline (Just Friends)", 3}, {"Timeline (Only Me)", 4}}) {
            HVMenuItem item;
            item.title = HVPopupButton::attributedTitle(title);
            item.representedObject = *mUserID;
            item.tag = tag;
            item.target = this;
            item.action = "groupPicked:";
            item.handler = picked;
            HVMenuItem* added = menu.addItem(std::move(item));
            // No row has the tag 2, so a saved 2 selects "Timeline (Just Friends)", tag 3. A saved
            // 4 stays 4 and selects "Timeline (Only Me)".
            const int wanted = lastPrivacy == 2 ? 3 : lastPrivacy;
            if (tag == wanted) privacyItem = added;
        }
    } else {
        HVMenuItem timeline;
        // The title depends on the cross-posting choice, so getCrossPostingPagesOnThread compares
        // it later and has the menu rebuilt if it has changed.
        timeline.title = HVPopupButton::attributedTitle(pageTimelineTitle(identity));
        timeline.representedObject = identity;
        timeline.target = this;
        timeline.action = "groupPicked:";
        timeline.handler = picked;
        first = menu.addItem(std::move(timeline));
        if (savedTarget == identity) savedItem = first;
    }
    // Where the groups were listed, the note that Facebook ended them.
    menu.addSeparator();
    for (const char* line : facebook::kGroupsUnavailable) menu.addItem(note(line));

    // For the profile it is the saved privacy that decides, not the first row, which is only the
    // disabled header. privacyItem is null if the saved value matches no row; destinationSelected
    // saves a 3 beforehand when there is none.
    if (savedItem)
        mPostAsPopUp->selectItem(savedItem);
    else if (profile)
        mPostAsPopUp->selectItem(privacyItem);
    else
        mPostAsPopUp->selectItem(first);
    mPostAsPopUp->updateState();
    HalvoLog("target menu: %s (picked: %s)", joinedTitles(menu).c_str(),
             mPostAsPopUp->selectedItem() ? mPostAsPopUp->selectedItem()->title.c_str() : "none");
    _updateScheduleMenu();
    checkLives();
    mBuildingMenus = false;
    // A code belongs to one target, so it is dropped whenever the target may have changed;
    // groupPicked does the same.
    mGroupCode.clear();
    viewController()->setupButtonUI();
    // Queued, so it runs after the current work on the main queue. The job holds the view
    // controller and not this destination.
    DispatchQueue::main().async([vc = viewController()] { vc->updateDestinationPopup(); });
}

void HLFacebookDestination::updatePageGroupMenuFor(const std::string& pageID) {
    // The menu shows only the selected identity, so a change to any other Page needs no rebuild.
    if (whichIdentity() == pageID) updatePageGroupMenu();
}

// Starts the target menu for a newly selected identity. The menu is built at once, without waiting
// for the network, and again when getPageGroupsOnThread has read the events.
void HLFacebookDestination::setupPageGroups() {
    {
        std::lock_guard<std::recursive_mutex> guard(mGroupIDsLock);
        mPageGroupIDs = Value::object();
        mOwnedGroupIDs = Value::array();
        mEventIDs = Value::object();
    }
    updatePageGroupMenu();
    getPageGroups();
}

void HLFacebookDestination::pagePicked(HVMenuItem& item) {
    HalvoLog("Post as picked: %s", item.title.c_str());
    // Selected before setupPageGroups, which finds the new identity through whichIdentity. The
    // item stays valid there, since that call empties only the other menu.
    mPostWherePopUp->selectItem(&item);
    setAccountPref(item.representedObject, kLastPlace);
    setupPageGroups();
    checkLives();
    viewController()->setupButtonUI();
    call(mHooks.updateFBPrefs);
}

void HLFacebookDestination::groupPicked(HVMenuItem& item) {
    HalvoLog("target picked: %s", item.title.c_str());
    mPostAsPopUp->selectItem(&item);
    Value saved = accountPref(kLastPageGroups);
    if (!saved.is_object()) saved = Value::object();
    // Saved under the identity, so that going back to a Page or to the profile finds the target
    // picked there.
    saved[whichIdentity()] = item.representedObject;
    setAccountPref(saved, kLastPageGroups);
    // Only the profile's rows have a privacy. "Timeline (Only Me)" saves 4 and privateStream
    // becomes true; a Page's timeline carries the Page's id and leaves the saved privacy alone.
    if (mUserID && idOf(item.representedObject) == *mUserID) setAccountPref(item.tag, kLastPrivacy);
    checkLives();
    mGroupCode.clear();
    viewController()->setupButtonUI();
}

// Picks the target row with this privacy as if it had been clicked, so saving and buttons go the
// same way through groupPicked. A value without a row, such as 2, changes nothing.
void HLFacebookDestination::privacyPicked(int privacy) {
    for (std::size_t i = 0; mPostAsPopUp && i < mPostAsPopUp->themenu().numberOfItems(); ++i) {
        HVMenuItem* item = mPostAsPopUp->themenu().itemAtIndex(i);
        if (item->enabled && item->tag == privacy && idOf(item->representedObject) == mUserID.value_or("")) {
            groupPicked(*item);
            return;
        }
    }
}

// No control sends this: how a group post's identity is picked was never settled.
void HLFacebookDestination::postAsPicked(HVMenuItem& item) {
    mPostAsPopUp->selectItem(&item);
    setPostAs(item.representedObject, whichIdentity());
    checkLives();
    viewController()->setupButtonUI();
}

void HLFacebookDestination::updatePrefsPages() {
    if (!mHooks.setPrefsPageMenu) return;
    // The preferences keep a last place of their own; until one is set they follow the main
    // menu's.
    Value last = accountPref("prefs_last_place");
    if (!last.is_string()) last = accountPref(kLastPlace);
    std::vector<std::pair<std::string, std::string>> pages;
    {
        // The rows are copied under the lock and the hook is called after it is released, so the
        // preferences can take their time or ask back.
        std::lock_guard<std::recursive_mutex> guard(mPageIDsLock);
        pages = sortedByName(mPageIDs);
    }
    std::optional<std::string> selected;
    if (last.is_string())
        for (const auto& [id, name] : pages)
            if (id == last.get<std::string>()) selected = id;
    // Added after the search for the selection, so the placeholder with its empty id can't become
    // the selected Page.
    if (pages.empty()) pages.emplace_back("", "No Business Pages");
    mHooks.setPrefsPageMenu(pages, selected);
}

void HLFacebookDestination::destinationSelected() {
    // 3 is "Timeline (Just Friends)": a first use doesn't start with a public post, and the target
    // menu has a row to select.
    if (accountPref(kLastPrivacy).is_null()) setAccountPref(3, kLastPrivacy);
    loadSponsorIDs();
    // A read of the Pages already under way is not started again: a second
    // one would rebuild the menus under a Go Vida pressed meanwhile.
    if (!loginProcessCompleted() && !mBuildingMenus) {
        setupLogin();
        if (loggedIn()) setupPagesList();
    }
    if (mPostWherePopUp) mPostWherePopUp->themenu().removeAllItems();
    // Shows at once what the tables hold now; if a read was started above, the menus are built
    // again when it is done. The page menu comes first, as the target menu needs its selection.
    updatePagesPopup();
    updatePageGroupMenu();
}

// The flag tells the sheet what kind of id it asks for: false for a group, true for an event.
void HLFacebookDestination::addAGroup() { if (mHooks.showAddByIDSheet) mHooks.showAddByIDSheet(false); }
void HLFacebookDestination::addAnEvent() { if (mHooks.showAddByIDSheet) mHooks.showAddByIDSheet(true); }

// ---- Cross-posting ----

int HLFacebookDestination::crossPostingForID(const std::string& pageID) {
    // The choice is read before the lock is taken, which keeps the time under mCrossPostingLock
    // short. The key carries the Page's id, so each Page has its own choice.
    const Value chosen = accountPref("CROSS_" + pageID);
    std::lock_guard<std::mutex> guard(mCrossPostingLock);
    return facebook::crossPostingCount(mCrossPosting, chosen);
}

std::string HLFacebookDestination::pageTimelineTitle(const std::string& pageID) {
    // One chosen Page is enough: a count of 1 gives "Page Timeline + Crosspost", 0 gives "Business
    // Page Timeline".
    return crossPostingForID(pageID) >= 1 ? "Page Timeline + Crosspost" : "Business Page Timeline";
}

void HLFacebookDestination::getCrossPostingForPage(const std::string& pageID) {
    onGlobal([this, pageID] { getCrossPostingPagesOnThread(pageID); });
}

// Blocks on the network and must stay off the main queue. It reads the Pages that this Page may
// cross-post to and replaces mCrossPosting as a whole, so that field holds the list of one Page at
// a time.
void HLFacebookDestination::getCrossPostingPagesOnThread(const std::string& pageID) {
    if (pageID.empty() || !mGraph) return;
    std::string token;
    {
        // The Page's own token is used, not the user's. It is copied so that the lock isn't held
        // during the request; a Page without a token isn't asked about.
        std::lock_guard<std::recursive_mutex> guard(mAccessTokensLock);
        if (mAccessTokens.contains(pageID)) token = idOf(mAccessTokens[pageID]);
    }
    const auto url = facebook::graphURL(defaults(), "/" + pageID + "/crosspost_whitelisted_pages",
                                        {{"fields", facebook::kCrossPostingFields}});
    if (!url || token.empty()) return;
    const facebook::PagedRead read = mGraph->getDataFromFacebook(*url, token);
    if (!read.items) {
        if (read.errorCode == facebook::PagedRead::kGraphErrorCode)
            HalvoLog("crossposted pages for page %s request contained error %d", pageID.c_str(), read.errorCode);
        else
            HalvoLog("crossposted pages for page %s request returned nil %d", pageID.c_str(), read.errorCode);
        // A failed read leaves mCrossPosting as it was.
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mCrossPostingLock);
        mCrossPosting = facebook::crossPostingEntries(*read.items, pageID, accountPref("CROSS_" + pageID));
    }
    onMain([this, pageID] {
        // A list read after the target menu was built (at a start, where the
        // preferences read it later) may change the Page timeline's title.
        if (whichIdentity() == pageID && mPostAsPopUp && mPostAsPopUp->themenu().numberOfItems() > 0 &&
            mPostAsPopUp->themenu().itemAtIndex(0)->title != HVPopupButton::attributedTitle(pageTimelineTitle(pageID)))
            updatePageGroupMenu();
        // The preferences may have gone to another Page during the read; its list must not be
        // replaced with this Page's.
        if (!mHooks.prefsPageID || mHooks.prefsPageID() != pageID || !mHooks.setPrefsCrossPostingPages) return;
        Value copy;
        {
            // The hook gets a copy, outside the lock. The mutex isn't recursive, so a hook that
            // called crossPostingForID while it was held would hang.
            std::lock_guard<std::mutex> guard(mCrossPostingLock);
            copy = mCrossPosting;
        }
        mHooks.setPrefsCrossPostingPages(pageID, copy);
    });
}

Value HLFacebookDestination::crossPostingActionsFor(const std::string& pageID) {
    const Value chosen = accountPref("CROSS_" + pageID);
    // Nothing chosen for this Page: null is returned and no request is made.
    if (!chosen.is_array() || chosen.empty()) return Value();
    // Read in place, on the caller's thread, because mCrossPosting may hold another Page's list.
    // The lock is taken only afterwards, since the read takes the same mutex itself.
    getCrossPostingPagesOnThread(pageID);
    std::lock_guard<std::mutex> guard(mCrossPostingLock);
    return facebook::crossPostingActions(mCrossPosting, chosen);
}

}  // namespace hv
