/*
 * Signs the user in to Facebook and keeps what the login brings: identity, tokens by id,
 * permissions and sponsor ids. A login starts in doLogin, in the sheet or the browser; the
 * returned code goes through startExchange, either straight to the user's own service or by
 * challenge and signature through finishLogin, and ends in signedIn, which saves it. setup must
 * run first, as it creates the exchange and Graph objects; setupLogin restores a saved login.
 * Shared lists and maps have a mutex each, and work sent to other queues passes a gate that the
 * destructor closes.
 */
#include "destinations/facebook/HLFacebookDestination.h"

#include <chrono>
#include <random>

#include <QNetworkAccessManager>
#include <QPainter>

#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/exchange/OwnApplication.h"
#include "destinations/facebook/FacebookConstants.h"
#include "destinations/facebook/FacebookLogin.h"
#include "foundation/Extended.h"
#include "foundation/HalvoLogger.h"
#include "foundation/Keystash.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Redactor.h"
#include "platform/net/NetworkAccess.h"
#include "platform/net/OAuthSignIn.h"
#include "destinations/SettingsKeys.h"

namespace hv {

namespace {
constexpr const char* kPlatform = "Facebook";
// The subdomain word that tells the exchange the browser road's redirect was the maker's page.
constexpr const char* kBrowserMarker = "fblink";
constexpr const char* kBrowserPage = "/fblink.html";

// Absent preferences and values of another type come out as an empty string, so callers test for
// empty and not for null.
std::string text(const Value& v) { return v.is_string() ? v.get<std::string>() : std::string(); }
}  // namespace

// ---- What the studio calls of Facebook ----

class HLFacebookDestination::Neighbour : public AppFacebookDestination {
public:
    // Holds a plain reference: the destination owns this object through mNeighbour, so it must not
    // be handed to anything that outlives the destination. Page values given as JSON are turned
    // into plain ids on the way through.
    explicit Neighbour(HLFacebookDestination& d) : d(d) {}
    std::string groupCode() override { return ""; }
    bool groupStream() override { return d.groupStream(); }
    void handleAuthToken(const std::string& address) override { d.handleAuthToken(address); }
    std::optional<std::string> locationId() override { return d.locationId(); }
    std::optional<std::string> locationName() override { return d.locationName(); }
    void setLocation(const Value& place) override { d.setLocation(place); }
    void showMap() override { d.showMap(); }
    std::optional<std::string> loginName() override { return d.userName(); }
    void setupLogin() override { d.setupLogin(); }
    void getPages() override { d.getPages(); }
    bool loginProcessCompleted() override { return d.loginProcessCompleted(); }
    void setRequesting() override { d.setRequesting(); }
    void rerequestEvent() override { d.rerequestEvent(); }
    void rerequestForSSE() override { d.rerequestForSSE(); }
    void doLogin() override { d.doLogin(); }
    void setupPagesList() override { d.setupPagesList(); }
    void updateDescription() override { d.updateDescription(); }
    void updatePageGroupMenuFor(const Value& page) override { d.updatePageGroupMenuFor(text(page)); }
    void getCrossPostingForPage(const Value& page) override { d.getCrossPostingForPage(text(page)); }
    std::optional<std::string> getSponsorID(const Value& page) override { return d.getSponsorID(text(page)); }
    void setSponsorID(const std::optional<std::string>& sponsorID, const Value& page) override {
        d.setSponsorID(sponsorID, text(page));
    }
    void showSponsorWindow() override { d.showSponsorWindow(); }

private:
    HLFacebookDestination& d;
};

HLFacebookDestination::HLFacebookDestination(DestinationViewController* viewController, HVPopupButton* postWhere,
                                             HVPopupButton* postAs, HVPopupButton* privacy, HVPopupButton* schedule,
                                             facebook::FacebookHooks hooks, UserDefaults& defaults)
    : HVDestination(viewController, defaults),
      mHooks(std::move(hooks)),
      mPostWherePopUp(postWhere),
      mPostAsPopUp(postAs),
      mPrivacyPopUp(privacy),
      mNeighbour(std::make_unique<Neighbour>(*this)) {
    setSchedulePopUp(schedule);
    mDoneSetup = false;
}

// Work in flight on other queues ends (or is refused) before the members go;
// its Graph requests are cancelled rather than waited for.
HLFacebookDestination::~HLFacebookDestination() {
    // Cancelling comes before closing the gate, so that a worker waiting for Graph can return and
    // give up its pass. mGraph is null if setup never ran.
    if (mGraph) mGraph->cancelAll();
    mGate->close();
}

void HLFacebookDestination::onGlobal(std::function<void()> work) {
    // The block keeps its own copy of the gate, so it can ask for a pass even after the
    // destination is gone. The pass is held while work runs, which keeps the members that work
    // uses alive until it ends.
    DispatchQueue::global().async([gate = mGate, work = std::move(work)] {
        if (const WorkGate::Pass pass = WorkGate::enter(gate)) work();
    });
}

void HLFacebookDestination::onMain(std::function<void()> work) {
    DispatchQueue::main().async([gate = mGate, work = std::move(work)] {
        if (const WorkGate::Pass pass = WorkGate::enter(gate)) work();
    });
}

AppFacebookDestination& HLFacebookDestination::neighbour() { return *mNeighbour; }

double HLFacebookDestination::now() const {
    if (mNow) return mNow();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Value HLFacebookDestination::accountPref(const std::string& key) const {
    return viewController() ? viewController()->accountPrefForKey(key) : Value(nullptr);
}
void HLFacebookDestination::setAccountPref(const Value& value, const std::string& key) {
    if (viewController()) viewController()->setAccountPref(value, key);
}

// ---- Set-up ----

void HLFacebookDestination::setup() {
    vidaScript = exchange::kFacebookScript;
    setTimeoutForRequests(30, 60);
    const Value file = defaults().objectForKey(kVidaFileKey);
    if (file.is_string() && !file.get<std::string>().empty()) vidaScript = file.get<std::string>();
    // The network manager comes first because the exchange service is built on a reference to it.
    // The view controller is dereferenced here too, so it must exist by now.
    mNetwork = net::makeNetworkAccessManager();
    mExchange = std::make_unique<HVExchangeService>(*mNetwork, *viewController(), defaults());
    mGraph = std::make_unique<facebook::FacebookGraph>();
    mTitle.clear();
    mDesc.clear();
}

void HLFacebookDestination::setupLogin() {
    // Cleared first, so that unless name, id and token are all found the destination is left
    // signed out and not with half of a login.
    mUserName.reset();
    mUserID.reset();
    mAccessToken.reset();
    const std::string name = text(accountPref(kUserName));
    const std::string id = text(accountPref(kUserIDKey));
    if (!name.empty() && !id.empty()) {
        KeystashError error;
        const auto token = Keystash::passwordForService(Keystash::kAccountService, kKeychainAccount, &error);
        if (token && !token->empty() && error.code != keychain::kStatusItemNotFound) {
            rememberSecret(*token);
            mUserName = name;
            mUserID = id;
            mAccessToken = token;
            std::lock_guard<std::recursive_mutex> guard(mAccessTokensLock);
            mAccessTokens[id] = *token;
        } else {
            HalvoLog("token not found on keychain");
        }
    }
    // Set whether or not a login was found: it records that the search is over, not that someone
    // is signed in.
    mDoneSetup = true;
    if (viewController()) viewController()->setupButtonUI();
}

std::optional<std::string> HLFacebookDestination::userAccessToken() {
    std::lock_guard<std::recursive_mutex> guard(mAccessTokensLock);
    // The contains test comes before operator[], which would add a null entry for an unknown id.
    // The result can also be an empty string, as signedIn stores the token of a step even when it
    // is empty.
    if (!mUserID || !mAccessTokens.contains(*mUserID)) return std::nullopt;
    return text(mAccessTokens[*mUserID]);
}

bool HLFacebookDestination::readyToShowGoVidaButton() {
    return !mBuildingMenus && loginProcessCompleted() && !mRequesting;
}

// ---- Sign-in ----

void HLFacebookDestination::doLogin() {
    DestinationViewController* vc = viewController();
    // Checked before any page is opened, since the code could not be exchanged without the domain.
    // The failures below also end with loginDoneOrAborted, so the view controller learns that no
    // login is under way.
    if (vc->halvoDomain().empty()) {
        HalvoLog("Facebook login: no token-exchange service is set");
        vc->generalErrorHappened(HVExchangeService::kUnableTitle, HVExchangeService::kNoServiceDetails);
        vc->loginDoneOrAborted();
        return;
    }
    // Both roads register this completion, which passes the browser marker as the subdomain. The
    // sheet road gets its code through handleAuthToken, which calls startExchange itself with the
    // subdomain it read from the address.
    auto completion = [this](const std::string& code, const net::PendingSignIn&) {
        rememberSecret(code);
        startExchange(code, kBrowserMarker);
    };
    if (mHooks.altKeyHeld && mHooks.altKeyHeld()) {
        const auto maker = hostSetting(exchange::HOST_MAKER_WEB, defaults());
        if (!maker) {
            HalvoLog("Facebook login in the browser: the maker's web pages are not set");
            vc->generalErrorHappened(HVExchangeService::kUnableTitle, HVExchangeService::kNoServiceDetails);
            vc->loginDoneOrAborted();
            return;
        }
        // The sign-in is begun before the address is built because the address carries its state,
        // by which the returning redirect is matched.
        const net::PendingSignIn signIn = net::OAuthSignIn::shared().begin(kPlatform, completion);
        const auto url = facebook::authURL(defaults(), "www", httpsURL(*maker, kBrowserPage), "page", signIn.state);
        if (url && mHooks.openURL) mHooks.openURL(url->toString(QUrl::FullyEncoded).toStdString());
        vc->loginDoneOrAborted();
        return;
    }
    if (mHooks.loginSheetShowing && mHooks.loginSheetShowing()) return;
    const auto success = facebook::loginSuccessURL(defaults(), "www");
    if (!success) {
        HalvoLog("Facebook login: the Facebook web host is not set");
        vc->generalErrorHappened("Unable To Connect To Facebook", "The Facebook web host is not set.");
        vc->loginDoneOrAborted();
        return;
    }
    HalvoLog("starting Facebook login");
    clearSavedBroadcastInfo();
    const net::PendingSignIn signIn = net::OAuthSignIn::shared().begin(kPlatform, completion);
    mPendingState = signIn.state;
    const auto url = facebook::authURL(defaults(), "www", *success, "popup", signIn.state);
    if (mHooks.showLoginSheet) mHooks.showLoginSheet(*url);
    vc->setupButtonUI();
}

void HLFacebookDestination::handleAuthToken(const std::string& address) {
    // The sheet may report the same redirect twice (as a request and as the page's address).
    if (address == mLastRedirect) return;
    mLastRedirect = address;
    const auto redirect = facebook::readLoginRedirect(QUrl(QString::fromStdString(address)), defaults());
    if (redirect && redirect->code) rememberSecret(*redirect->code);
    std::optional<net::PendingSignIn> signIn;
    // A code alone is not enough: its state has to belong to a pending sign-in. A redirect without
    // code or state leaves signIn empty and takes the refusal below.
    if (redirect && redirect->code && redirect->state) signIn = net::OAuthSignIn::shared().take(*redirect->state);
    if (!signIn) {
        HalvoLog("auth token return was refused: no code, or not the state of a pending sign-in");
        viewController()->generalErrorHappened(facebook::kLoginUnsuccessful, facebook::kTryAgainDetails);
        viewController()->hideWebViewWithError(1892);
        return;
    }
    HalvoLog("authenticationCode received");
    startExchange(*redirect->code, redirect->subdomain.empty() ? "www" : redirect->subdomain);
}

void HLFacebookDestination::startExchange(const std::string& code, const std::string& subdomain) {
    if (exchange::usesOwnService(defaults())) {
        // The user's own service holds their Facebook application's secret and
        // exchanges the code in one request, with the redirect URI the dialog
        // used: Facebook binds the code to it, and may have moved the dialog
        // from www to another of its hosts.
        const std::string redirect = facebook::loginSuccessURL(defaults(), subdomain).value_or("");
        mExchange->exchangeCode(exchange::kFacebookScript, code, redirect, [this](const HVExchangeService::Reply& reply) {
            // A close code of -1 means the step succeeded and the login goes on; the challenge and
            // exchange steps below use the same sign.
            const facebook::ExchangeStep step = facebook::ownServiceStep(reply);
            if (step.closeCode != -1) {
                if (reply.status == HVExchangeService::Status::Answered) {
                    viewController()->generalErrorHappened(step.title, step.details);
                    viewController()->hideWebViewWithError(step.closeCode);
                }
                return;  // unreachable: the exchange service has shown it and closed the sheet
            }
            signedIn(step);
        });
        return;
    }
    static std::mt19937 random{std::random_device{}()};
    // Gives 0 to 1073741823: the mask leaves 31 bits and the division halves them, so the value
    // fits a 32-bit long. The lambda below carries j along because the challenge request, the
    // signature and the field "f" must all hold the same number.
    const long j = static_cast<long>((random() & 0x7fffffff) / 2);
    mExchange->facebookChallenge(vidaScript, j, [this, code, subdomain, j](const HVExchangeService::Reply& reply) {
        const facebook::ExchangeStep step = facebook::challengeStep(reply);
        if (step.closeCode != -1) {
            if (reply.status == HVExchangeService::Status::Answered) {
                viewController()->generalErrorHappened(step.title, step.details);
                viewController()->hideWebViewWithError(step.closeCode);
                if (step.stop) stop();
            }
            return;  // unreachable: the exchange service has shown it and closed the sheet
        }
        finishLogin(code, subdomain, j, step.challenge);
    });
}

void HLFacebookDestination::finishLogin(const std::string& code, const std::string& subdomain, long j,
                                        const std::string& challenge) {
    const std::string title = kPlaceholderTitle;
    // The title is signed as it stands but sent URL-encoded. The challenge is not sent back as a
    // field; it goes into the signature alone, beside the title, the code and j.
    const std::string signature =
        HVExchangeService::facebookSignature(mExchange->signingTag(), title, code, challenge, j);
    const HVExchangeService::Fields fields = {
        {"a", code}, {"t", urlencode(title)}, {"s", signature}, {"f", std::to_string(j)}, {"w", subdomain}};
    mExchange->facebookExchange(vidaScript, fields, [this](const HVExchangeService::Reply& reply) {
        const facebook::ExchangeStep step = facebook::exchangeStep(reply);
        if (step.closeCode != -1) {
            viewController()->generalErrorHappened(step.title, step.details);
            viewController()->hideWebViewWithError(step.closeCode);
            if (step.stop) stop();
            return;
        }
        signedIn(step);
    });
}

void HLFacebookDestination::signedIn(const facebook::ExchangeStep& step) {
    if (!step.token.empty()) rememberSecret(step.token);
    mUserID = step.userID.empty() ? std::nullopt : std::optional(step.userID);
    mUserName = step.userName.empty() ? std::nullopt : std::optional(step.userName);
    mAccessToken = step.token.empty() ? std::nullopt : std::optional(step.token);
    if (mUserID) {
        std::lock_guard<std::recursive_mutex> guard(mAccessTokensLock);
        mAccessTokens[*mUserID] = step.token;
    }
    // A login made to ask for more permissions, with mRequesting set, shows no welcome and goes
    // back to what needed it. For events, addAnEvent is queued and not called, so it does not run
    // inside this function.
    if (mRequesting) {
        if (mRequestingForSSE) {
            mRequesting = false;
            mRequestingForSSE = false;
        } else if (mRequestingForEvents) {
            onMain([this] { addAnEvent(); });
            mRequesting = false;
            mRequestingForEvents = false;
        }
    } else if (step.title.empty()) {
        if (mHooks.displayInlineWelcomeMessage)
            mHooks.displayInlineWelcomeMessage(facebook::kWelcomeText, facebook::kWelcomeButton);
    } else {
        viewController()->generalErrorHappened(step.title, step.details);
    }
    // Saved before the view controller hears that the login is done, so the stored login is up to
    // date by then; setupPagesList follows once the new identity and token are in place.
    saveLoginInfo();
    viewController()->loginDoneOrAborted();
    setupPagesList();
    viewController()->setupButtonUI();
}

void HLFacebookDestination::saveLoginInfo() {
    // Writes the members as they are, so it also serves signing out: absent values are stored as
    // null and an absent token deletes the keychain entry. deauthorize therefore resets the
    // members before calling it.
    setAccountPref(mUserName ? Value(*mUserName) : Value(nullptr), kUserName);
    setAccountPref(mUserID ? Value(*mUserID) : Value(nullptr), kUserIDKey);
    KeystashError error;
    bool ok = mAccessToken
                  ? Keystash::setPassword(*mAccessToken, Keystash::kAccountService, kKeychainAccount, &error)
                  : Keystash::deletePasswordForService(Keystash::kAccountService, kKeychainAccount, &error);
    HalvoLog("saveLoginInfo: keychain %s (status %d)", ok ? "ok" : "failed", error.code);
}

void HLFacebookDestination::hideWebViewWithError(int code) {
    if (viewController()) viewController()->hideWebViewWithError(code);
}

void HLFacebookDestination::dismissLoginView(int code) {
    if (mHooks.closeLoginSheet) mHooks.closeLoginSheet();
    // Code 0 just closes the sheet and leaves the login's progress alone; any other code ends the
    // attempt and drops the pending sign-in.
    if (code == 0) return;
    net::OAuthSignIn::shared().cancel(kPlatform);
    viewController()->loginDoneOrAborted();
    // Someone who was signed in before, for example while asking for more permissions, keeps the
    // account; without a user id the saved login and choices are cleared.
    if (!mUserID) deauthorize(true, false);
    mRequesting = false;
    mRequestingForEvents = false;
    mRequestingForSSE = false;
}

// A partial sign-out drops the tokens, the identity and the menus but keeps the last place, Page,
// schedule and privacy choices, so the next login finds them. With save false the stored login
// stays, and setupLogin could restore it.
void HLFacebookDestination::deauthorize(bool save, bool partial) {
    if (mHooks.deleteSignInCookies) mHooks.deleteSignInCookies(partial);
    {
        std::lock_guard<std::recursive_mutex> guard(mAccessTokensLock);
        mAccessTokens = Value::object();
    }
    if (!partial) {
        setAccountPref(nullptr, kLastPlace);
        setAccountPref(nullptr, kLastPageGroups);
        setAccountPref(nullptr, lastScheduleKey());
        setAccountPref(3, kLastPrivacy);
    }
    clearSavedBroadcastInfo();
    mUserName.reset();
    mUserID.reset();
    mAccessToken.reset();
    mGotPages = false;
    mGotGroups = false;
    {
        std::lock_guard<std::recursive_mutex> guard(mPageIDsLock);
        mPageIDs = Value::object();
    }
    if (mPostWherePopUp) mPostWherePopUp->themenu().removeAllItems();
    if (mPostAsPopUp) mPostAsPopUp->themenu().removeAllItems();
    if (save) saveLoginInfo();
    viewController()->setupButtonUI();
}

// ---- Permissions and tokens ----

void HLFacebookDestination::setPermissions(Value permissions) {
    std::lock_guard<std::mutex> guard(mPermissionsLock);
    mPermissions = permissions.is_array() ? std::move(permissions) : Value::array();
}

static bool permissionHas(const Value& list, const std::string& name, const char* status) {
    // The first entry with the name decides. A name that is not listed gives false for both
    // statuses, so a permission can be neither granted nor declined.
    for (const Value& p : list)
        if (p.is_object() && p.value("permission", "") == name) return p.value("status", "") == status;
    return false;
}

bool HLFacebookDestination::permissionGranted(const std::string& name) {
    std::lock_guard<std::mutex> guard(mPermissionsLock);
    return permissionHas(mPermissions, name, "granted");
}

bool HLFacebookDestination::permissionDenied(const std::string& name) {
    std::lock_guard<std::mutex> guard(mPermissionsLock);
    return permissionHas(mPermissions, name, "declined");
}

bool HLFacebookDestination::getPermissons() {
    // A true result does not mean that everything was granted. It is false without a login or an
    // address, after a failed read, or while user_videos is still unanswered; it is true even when
    // a missing publish_video has just led to a queued re-request.
    if (!mUserID || !mAccessToken) return false;
    const auto url = facebook::graphURL(defaults(), "/" + *mUserID + "/permissions");
    if (!url) return false;
    const facebook::PagedRead read = mGraph->getDataFromFacebook(*url, *mAccessToken);
    if (!read.items) {
        HalvoLog("permissions request returned nil %d", read.errorCode);
        return false;
    }
    HalvoLog("permissions: %s", read.items->dump().c_str());
    setPermissions(*read.items);
    if (!viewController()->isCurrentDestination(this)) return true;
    // The data-expiry check is the maker's service's; the user's own cannot answer it.
    if (!exchange::usesOwnService(defaults()) && !mCheckedDataExpiry.exchange(true)) {
        // The exchange(true) above lets one caller per object through. The token is copied because
        // the lambda runs later, when mAccessToken may have been reset.
        const std::string token = *mAccessToken;
        onMain([this, token] {
            mExchange->expCheck(token, [this](const HVExchangeService::Reply& reply) {
                // A reply without a numeric expiry counts as 0, which leaves the login alone. An
                // expiry of 1700000000 at a time of 1800000000 leads to a partial sign-out.
                const Value val = reply.json.is_object() ? reply.json.value(exchange::kExpiry, Value()) : Value();
                const long long expires = val.is_number() ? val.get<long long>() : 0;
                if (expires != 0 && expires < static_cast<long long>(now())) {
                    HalvoLog("data permission expired");
                    deauthorize(true, true);
                }
            });
        });
    }
    if (!permissionGranted(facebook::kPublishVideo)) {
        HalvoLog("publish_video not granted");
        onMain([this] {
            if (mHooks.rerequest) mHooks.rerequest();
        });
        return true;
    }
    // A declined user_videos is taken as the user's answer and not asked for again; a permission
    // with neither status leads to the request.
    if (!permissionGranted(facebook::kUserVideos) && !permissionDenied(facebook::kUserVideos)) {
        onMain([this] {
            // Tested again inside the block, since the user may have changed the destination while
            // it was queued.
            if (viewController()->isCurrentDestination(this) && mHooks.rerequestForSSE) mHooks.rerequestForSSE();
        });
        return false;
    }
    return true;
}

std::optional<std::string> HLFacebookDestination::whichAccessToken() {
    // The token belongs to the item selected in the Post Where menu, whose represented object
    // holds an id. No pop-up, no selection or an item without a string id gives none, as does an
    // id for which no token is stored.
    HVMenuItem* item = mPostWherePopUp ? mPostWherePopUp->selectedItem() : nullptr;
    if (!item || !item->representedObject.is_string()) return std::nullopt;
    std::optional<std::string> token;
    {
        std::lock_guard<std::recursive_mutex> guard(mAccessTokensLock);
        const std::string id = item->representedObject.get<std::string>();
        if (mAccessTokens.contains(id)) token = text(mAccessTokens[id]);
    }
    { std::lock_guard<std::recursive_mutex> pages(mPageIDsLock); }
    { std::lock_guard<std::recursive_mutex> groups(mGroupIDsLock); }
    return token;
}

bool HLFacebookDestination::isPreviewing() {
    const auto start = vidaStartTime();
    return start && *start > now();
}

bool HLFacebookDestination::isExpired() {
    const auto start = vidaStartTime();
    // True from just inside 600 s before the start onwards: a start 599 s ahead counts, one 900 s
    // ahead does not. Without a start time it is false. A start 5 minutes ahead makes both this
    // and isPreviewing true.
    return start && *start - now() < 600.0;
}

// ---- Sponsors ----

void HLFacebookDestination::loadSponsorIDs() {
    // Read before the lock is taken, so the view controller is not called with mSponsorLock held;
    // setSponsorID likewise saves a copy after releasing it. The mutex is not recursive, and a
    // call back into getSponsorID would deadlock.
    const Value stored = accountPref(kSponsorIDs);
    std::lock_guard<std::mutex> guard(mSponsorLock);
    mSponsorIds = stored.is_object() ? stored : Value::object();
}

std::optional<std::string> HLFacebookDestination::getSponsorID(const std::string& pageID) {
    std::lock_guard<std::mutex> guard(mSponsorLock);
    if (!mSponsorIds.contains(pageID)) return std::nullopt;
    return text(mSponsorIds[pageID]);
}

void HLFacebookDestination::setSponsorID(const std::optional<std::string>& sponsorID, const std::string& pageID) {
    if (pageID.empty()) return;
    Value all;
    {
        std::lock_guard<std::mutex> guard(mSponsorLock);
        if (sponsorID)
            mSponsorIds[pageID] = *sponsorID;
        else
            mSponsorIds.erase(pageID);
        all = mSponsorIds;
    }
    setAccountPref(all, kSponsorIDs);
}

// In memory only: the preferences write the IDs when their field is saved.
void HLFacebookDestination::removeSponsorIDForPage(const std::string& pageID) {
    std::lock_guard<std::mutex> guard(mSponsorLock);
    mSponsorIds.erase(pageID);
}

void HLFacebookDestination::setSponsors() {
    const bool running = mHooks.running && mHooks.running();
    HalvoLog("setSponsors: %s", running ? "updating the live video" : "not running");
    if (running) updateVideo(false);
}

void HLFacebookDestination::showSponsorWindow() {
    const std::string pageID = mHooks.prefsPageID ? mHooks.prefsPageID() : std::string();
    if (pageID.empty() || !mHooks.showSponsorWindow) return;
    const Value pages = pageIDs();
    // A Page whose name is not known is shown by its id.
    mHooks.showSponsorWindow(pageID, pages.contains(pageID) ? text(pages[pageID]) : pageID);
}

// ---- Names ----

std::string HLFacebookDestination::streamName() {
    // The id is looked up as the user, then among the Pages, then the groups, with the user name
    // as the last resort. The Page lock is held while the group lock is taken; code that needs
    // both must keep this order or risk a deadlock.
    const std::string id = whichID();
    if (mUserID && id == *mUserID) return mUserName.value_or("");
    {
        std::lock_guard<std::recursive_mutex> pages(mPageIDsLock);
        if (mPageIDs.contains(id)) return text(mPageIDs[id]);
        std::lock_guard<std::recursive_mutex> groups(mGroupIDsLock);
        if (mGroupIDs.contains(id)) return text(mGroupIDs[id]);
    }
    return mUserName.value_or("");
}

std::string HLFacebookDestination::streamNameForEndMessage() {
    if (mUserID && whichID() == *mUserID) return "your Profile";
    return streamName();
}

QImage HLFacebookDestination::startButtonIcon() {
    // A white "f" on Facebook's blue, drawn once.
    static const QImage icon = [] {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so without this the corners outside the circle
        // would show garbage.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(24, 119, 242));
        p.setPen(Qt::NoPen);
        p.drawEllipse(0, 0, 64, 64);
        QFont font;
        font.setBold(true);
        font.setPixelSize(44);
        p.setFont(font);
        p.setPen(Qt::white);
        // The rectangle is as large as the circle but lies 6 pixels lower, which puts the centre
        // of the text line at about 38 instead of 32.
        p.drawText(QRect(0, 6, 64, 64), Qt::AlignHCenter | Qt::AlignVCenter, "f");
        return image;
    }();
    return icon;
}

}  // namespace hv
