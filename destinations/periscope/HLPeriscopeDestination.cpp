/*
 * Runs a Periscope account and its broadcasts through JSON requests and hooks into the rest of the
 * program. Sign-in goes from doLogin through the redirect in handleAuthToken to the code exchange,
 * whose token authorises later requests. A new broadcast is a chain in which each reply starts the
 * next request: region, create, publish; a saved one takes the stream address from the keychain
 * instead. The ID and address kept there also let checkLives find a broadcast that is still
 * running. Replies arrive later, so delayed work tests mAlive before it touches the object.
 */
#include "destinations/periscope/HLPeriscopeDestination.h"

#include <cmath>

#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include "destinations/common/OAuthRedirect.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/periscope/PeriscopeChat.h"
#include "destinations/periscope/PeriscopeConstants.h"
#include "destinations/periscope/PeriscopeRules.h"
#include "engine/SettingsKeys.h"
#include "neighbours/SettingsKeys.h"
#include "foundation/HalvoLogger.h"
#include "foundation/Keystash.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Redactor.h"
#include "platform/net/NetworkAccess.h"
#include "platform/net/OAuthSignIn.h"

namespace hv {

namespace {

constexpr const char* kPlatform = "Periscope";
constexpr const char* kTryAgain = "Please try again and contact support if the problem continues.";
constexpr const char* kNoPermission =
    "Halvo Vida does not have permission to post to Periscope. Try logging in again and contact support if the "
    "problem continues.";
constexpr const char* kCreateError =
    "Unable to start streaming because an error occurred creating a Periscope broadcast.";
constexpr const char* kTryLoggingIn = "Try logging in again and contact support if the problem continues.";
constexpr const char* kPublishError =
    "Unable to start streaming because an error occurred publishing the Periscope broadcast.";

// A missing key, a value of another type and a reply that is no object all give an empty string,
// so callers test for empty only.
std::string jsonString(const Value& json, const char* key) {
    if (!json.is_object()) return {};
    auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<std::string> keychainItem(const char* account) {
    return Keystash::passwordForService(Keystash::kAccountService, account);
}

// doLogin sends this address and isSignInRedirect and handleAuthToken compare against it; building
// it in one place keeps the three in agreement.
std::optional<std::string> redirectPage(const UserDefaults& defaults) {
    const auto maker = hostSetting(exchange::HOST_MAKER_WEB, defaults);
    if (!maker) return std::nullopt;
    return httpsURL(*maker, periscope::kRedirectPath);
}

}  // namespace

// The exchange service is built on *mNetwork, so the network manager has to be initialised before
// it.
HLPeriscopeDestination::HLPeriscopeDestination(DestinationViewController* viewController, PeriscopeHooks hooks,
                                               UserDefaults& defaults)
    : HVDestination(viewController, defaults),
      mHooks(std::move(hooks)),
      mNetwork(net::makeNetworkAccessManager()),
      mExchange(std::make_unique<HVExchangeService>(*mNetwork, *viewController, defaults)),
      mComments(viewController, [this](const std::string& authorID) { return avatars().image(authorID); }) {}

// Marks the object as gone for holders of the shared flag, which api hands over with each request.
HLPeriscopeDestination::~HLPeriscopeDestination() { *mAlive = false; }

bool HLPeriscopeDestination::available() { return allHostsSet(periscope::kHosts, defaults()); }

void HLPeriscopeDestination::api(const QByteArray& verb, const std::string& path, const Value& body, Done done) {
    // Without a host the request is made with an empty address instead of being held back here, so
    // the outcome still reaches `done` by way of sendJsonRequest.
    const auto host = hostSetting(periscope::HOST_PERISCOPE_API, defaults());
    QNetworkRequest request(QUrl(QString::fromStdString(host ? httpsURL(*host, path) : std::string())));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(mAccessToken.value_or("")));
    request.setTransferTimeout(30000);
    // A null body means no bytes at all, not the text "null"; the GET requests rely on this.
    const QByteArray bytes = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
    sendJsonRequest(*mNetwork, request, verb, bytes, mAlive, std::move(done));
}

// Missing and empty values are skipped, so callers can pass on whatever the keychain or a redirect
// gave them.
void HLPeriscopeDestination::remember(const std::optional<std::string>& secret) {
    if (secret && !secret->empty()) rememberSecret(*secret);
}

// ---- Set-up and account ----

void HLPeriscopeDestination::setup() {
    vidaScript = exchange::kPeriscopeCodeScript;
    mDesc.clear();
}

// The login is read before the check for running broadcasts, because that check gives up without a
// token.
void HLPeriscopeDestination::destinationSelected() {
    if (!available()) return;
    if (mHooks.setFieldMaxLength) mHooks.setFieldMaxLength(100);
    setupLogin();
    checkLives();
}

void HLPeriscopeDestination::setupLogin() {
    // Everything is cleared first, so a failed read leaves no part of an earlier account.
    // Afterwards the name, ID and token are either all set or all empty.
    mUserName.reset();
    mUserID.reset();
    mAccessToken.reset();
    const Value name = viewController()->accountPrefForKey(periscope::kUserNamePref);
    const Value id = viewController()->accountPrefForKey(periscope::kUserIDPref);
    if (name.is_string() && id.is_string()) {
        mAccessToken = keychainItem(periscope::kTokenAccount);
        remember(mAccessToken);
        // The name and ID are taken over only once the token is found: without it they would show
        // an account that can send nothing.
        if (mAccessToken) {
            mUserName = name.get<std::string>();
            mUserID = id.get<std::string>();
        } else {
            HalvoLog("Periscope: token not found on keychain");
        }
    }
    mDoneSetup = true;
    if (mAccessToken) getProfilePhoto();
    viewController()->setupButtonUI();
}

// Writes whatever the members hold now. With the members reset it passes null preferences and
// deletes the token, so the same method serves for signing in and for signing out.
void HLPeriscopeDestination::saveLoginInfo() {
    viewController()->setAccountPref(mUserName ? Value(*mUserName) : Value(), periscope::kUserNamePref);
    viewController()->setAccountPref(mUserID ? Value(*mUserID) : Value(), periscope::kUserIDPref);
    const bool done = mAccessToken
                          ? Keystash::setPassword(*mAccessToken, Keystash::kAccountService, periscope::kTokenAccount)
                          : Keystash::deletePasswordForService(Keystash::kAccountService, periscope::kTokenAccount);
    HalvoLog("Periscope: keychain token %s: %s", mAccessToken ? "stored" : "deleted", done ? "yes" : "no");
}

void HLPeriscopeDestination::getProfilePhoto() {
    api("GET", periscope::kMePath, nullptr, [this](const JsonAnswer& answer) {
        // A missing picture is only logged: it never stops a broadcast.
        if (!answer.replied) return HalvoLog("Periscope: the profile request got no reply");
        const Value urls = answer.json.is_object() ? answer.json.value("profile_image_urls", Value()) : Value();
        // mUserID is tested again because the account may have been signed out while the request
        // was under way, and the picture is filed under that ID.
        if (!urls.is_array() || urls.empty() || !mUserID) return HalvoLog("Periscope: the profile has no picture");
        // The last entry of the list is the one used; the test above for an empty list is what
        // makes back() valid.
        const std::string url = jsonString(urls.back(), "ssl_url");
        avatars().fetch(*mUserID, QUrl(QString::fromStdString(url)), [](const QImage& image) {
            if (image.isNull()) HalvoLog("Periscope: Didn't get me image");
        });
    });
}

// Signs out in memory and drops the saved broadcast. Only `full` also clears the stored account,
// and saveLoginInfo must come after the resets, as it stores what the members hold.
void HLPeriscopeDestination::deauthorize(bool full) {
    if (mHooks.deleteSignInCookies) mHooks.deleteSignInCookies();
    mUserName.reset();
    mUserID.reset();
    mAccessToken.reset();
    clearSavedBroadcastInfo();
    if (full) saveLoginInfo();
    viewController()->setupButtonUI();
}

// ---- Sign-in ----

void HLPeriscopeDestination::doLogin() {
    if (!available()) return;
    // A second call while the sheet is up is ignored; it would replace mState, and the redirect of
    // the page already open would no longer match.
    if (mHooks.loginSheetShowing && mHooks.loginSheetShowing()) return;
    const auto redirect = redirectPage(defaults());
    const auto web = hostSetting(periscope::HOST_PERISCOPE_WEB, defaults());
    if (!redirect || !web) {
        HalvoLog("Periscope login: the maker's pages are not set");
        viewController()->generalErrorHappened(HVExchangeService::kUnableTitle, HVExchangeService::kNoServiceDetails);
        return viewController()->loginDoneOrAborted();
    }
    HalvoLog("starting Periscope login");
    clearSavedBroadcastInfo();
    // The state ties the coming redirect to this sign-in: it goes out in the page's address, and
    // handleAuthToken accepts only a redirect that brings it back.
    mState = net::OAuthSignIn::shared().begin(kPlatform).state;
    std::string clientID = defaults().stringForKey(periscope::PERISCOPE_CLIENT_ID);
    if (clientID.empty()) clientID = periscope::kDefaultClientID;
    const auto encoded = [](const std::string& text) {
        return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
    };
    QUrl page(QString::fromStdString(httpsURL(*web, periscope::kAuthorizePath)));
    page.setQuery(QString::fromStdString("client_id=" + encoded(clientID) + "&scope=chat&redirect_uri=" +
                                         encoded(*redirect) + "&state=" + encoded(mState)),
                  QUrl::StrictMode);
    // Forgetting the last address lets this sign-in handle a redirect even if it equals one seen
    // before.
    mLastRedirect.clear();
    if (mHooks.showLoginSheet) mHooks.showLoginSheet(page);
    viewController()->setupButtonUI();
}

bool HLPeriscopeDestination::isSignInRedirect(const QUrl& url) const {
    const auto page = redirectPage(defaults());
    if (!page) return false;
    const QUrl expected(QString::fromStdString(*page));
    // The query is left out since it carries the code and the state. With 443 as the default, an
    // address without a port equals the same one with :443.
    return url.scheme() == expected.scheme() && url.host().compare(expected.host(), Qt::CaseInsensitive) == 0 &&
           url.port(443) == expected.port(443) && url.path() == expected.path();
}

void HLPeriscopeDestination::handleAuthToken(const std::string& address) {
    // The same address can be reported more than once. A repeat is dropped here, because the state
    // is used up by then and the user would be told of a failure after a good sign-in.
    if (address == mLastRedirect) return;
    mLastRedirect = address;
    const auto page = redirectPage(defaults());
    const std::optional<std::string> code = page ? redirectCode(address, *page, mState) : std::nullopt;
    remember(code);
    // The order counts: take is called only once a code has been found, so a redirect without one
    // does not use up the pending state.
    if (!code || !net::OAuthSignIn::shared().take(mState)) {
        HalvoLog("Periscope login: the redirect carried no code or another state");
        viewController()->generalErrorHappened("Login Unsuccessful", kTryAgain);
        viewController()->hideWebViewWithError(1892);
        return;
    }
    mState.clear();
    HalvoLog("Periscope login: a code arrived");
    std::weak_ptr<bool> alive = mAlive;
    // The answer may come after this object is gone, so the weak pointer is tested before `this`
    // is used.
    mExchange->exchangeCode(vidaScript, *code, [this, alive](const HVExchangeService::Reply& reply) {
        if (!alive.expired()) exchanged(reply);
    });
}

void HLPeriscopeDestination::exchanged(const HVExchangeService::Reply& reply) {
    if (reply.status != HVExchangeService::Status::Answered) return;  // the exchange service told the user
    if (!reply.json.is_object() || reply.json.contains(exchange::kError)) {
        HalvoLog("Periscope login: the exchange answered with an error");
        return hideWebViewWithError(890);
    }
    const std::string id = jsonString(reply.json, exchange::kUserID);
    const std::string name = jsonString(reply.json, exchange::kUserName);
    const std::string token = jsonString(reply.json, exchange::kToken);
    // An empty token is turned into no token, so that a set mAccessToken elsewhere means there is
    // text to send.
    mAccessToken = token.empty() ? std::nullopt : std::optional(token);
    remember(mAccessToken);
    // The account is stored only when the ID, name and token all arrived; setupLogin would not
    // accept less at the next start.
    if (!id.empty() && !name.empty() && mAccessToken) {
        mUserID = id;
        mUserName = name;
        if (mHooks.displayInlineWelcomeMessage)
            mHooks.displayInlineWelcomeMessage("You're now ready to go live on Periscope!", "Get Started");
        saveLoginInfo();
    } else {
        viewController()->generalErrorHappened("Unable to Login", kTryAgain);
    }
    // Runs after success and failure alike, since whoever waits for the sign-in has to hear of its
    // end either way.
    viewController()->loginDoneOrAborted();
    if (mAccessToken) getProfilePhoto();
    viewController()->updateDestinationPopup();
    viewController()->setupButtonUI();
}

// Code 0 only closes the sheet. Any other code also cancels the pending sign-in, so a redirect
// that comes late finds nothing to complete.
void HLPeriscopeDestination::dismissLoginView(int code) {
    if (mHooks.closeLoginSheet) mHooks.closeLoginSheet();
    if (code == 0) return;
    net::OAuthSignIn::shared().cancel(kPlatform);
    viewController()->loginDoneOrAborted();
    // Giving up a new sign-in leaves an account that is already signed in untouched; the stored
    // data is wiped only when there is no user.
    if (!mUserID) deauthorize(true);
}

void HLPeriscopeDestination::hideWebViewWithError(int code) { viewController()->hideWebViewWithError(code); }

// ---- Going live ----

bool HLPeriscopeDestination::startWithTitle(const std::string& /*title: the description is the title*/,
                                            const std::string& desc, bool seamless) {
    mDesc = desc;
    // A seamless start carries on with the same comments, so they are kept.
    if (!seamless) clearComments();
    // A broadcast ID saved in the user defaults decides the way: with one the old broadcast is
    // continued, without one a new one is created.
    if (const auto saved = savedBroadcastID()) {
        resumeStream(*saved, true, seamless);
    } else if (!startNewStream()) {
        viewController()->hideWebViewWithError(5891);
        stop();
    }
    // True is returned even when nothing could be started; failures are reported through the view
    // controller and stop().
    return true;
}

// The common end for failed steps of a start: the user is told first, then the stream is stopped.
void HLPeriscopeDestination::startFailed(const std::string& details) {
    viewController()->generalErrorHappened(kStartTitle, details);
    stop();
}

bool HLPeriscopeDestination::startNewStream() {
    HalvoLog("Periscope: going to post for %s", mUserID.value_or("nobody").c_str());
    if (!mAccessToken) {
        stop();
        return false;
    }
    // Only the first request of the chain is sent here, so true means that it is under way and not
    // that a broadcast exists.
    api("GET", periscope::kRegionPath, nullptr, [this](const JsonAnswer& answer) { regionArrived(answer); });
    return true;
}

void HLPeriscopeDestination::regionArrived(const JsonAnswer& answer) {
    if (!answer.replied) return startFailed(answer.error);
    const std::string region = jsonString(answer.json, "region");
    if (region.empty()) {
        HalvoLog("Periscope: no region (status %d)", answer.status);
        // A refusal of access concerns the account and not this one broadcast, so the user is
        // logged out and told to sign in again.
        if (jsonString(answer.json, "error") == "access_denied") {
            if (mHooks.logout) mHooks.logout();
            return viewController()->generalErrorHappened(kStartTitle, kNoPermission);
        }
        return startFailed(kCreateError);
    }
    // A setting that is missing or no number is passed on as nullopt, leaving that case to
    // createBody.
    const Value aspect = defaults().objectForKey(kAspectRatioKey);
    const Value body =
        periscope::createBody(region, aspect.is_number() ? std::optional(aspect.get<double>()) : std::nullopt);
    HalvoLog("Periscope: create %s", body.dump().c_str());
    api("POST", periscope::kCreatePath, body, [this](const JsonAnswer& created) { createArrived(created); });
}

void HLPeriscopeDestination::createArrived(const JsonAnswer& answer) {
    if (!answer.replied) return startFailed(answer.error);
    // A reply that is no object, one with an "error" member and one that readCreateReply cannot
    // use all end as nullopt and share one failure path.
    const auto created =
        answer.json.is_object() && !answer.json.contains("error")
            ? periscope::readCreateReply(answer.json, defaults().boolForKey(periscope::USE_SSL_PERISCOPE))
            : std::nullopt;
    if (!created) {
        HalvoLog("Periscope: the broadcast was not created (status %d)", answer.status);
        viewController()->hideWebViewWithError(123);
        return startFailed(kTryLoggingIn);
    }
    // The address is registered as a secret before it is handed on or stored, since whoever has it
    // can send video to the broadcast.
    rememberSecret(created->streamURL);
    mBroadcastID = created->broadcastID;
    setupCopyLink(created->broadcastID);
    Value dict = Value::object();
    dict["stream_url"] = created->streamURL;
    // Streaming begins before the publish request goes out. If publishing then fails, startFailed
    // stops the stream again.
    if (mHooks.startStreamWithDict) mHooks.startStreamWithDict(dict, false, false);
    // The ID and the address are stored as a pair: resumeStream checks the first before it uses
    // the second, and _checkLives needs both.
    Keystash::setPassword(created->broadcastID, Keystash::kAccountService, periscope::kLastStreamIDAccount);
    Keystash::setPassword(created->streamURL, Keystash::kAccountService, periscope::kLastStreamURLAccount);
    const Value body = periscope::publishBody(created->broadcastID, mDesc, defaults().boolOrDefault(kTweetItKey));
    HalvoLog("Periscope: publish broadcast %s", created->broadcastID.c_str());
    api("POST", periscope::kPublishPath, body, [this](const JsonAnswer& published) {
        if (!published.replied) return startFailed(published.error);
        if (published.json.is_object() && published.json.contains("error")) return startFailed(kPublishError);
        HalvoLog("Periscope: published (status %d)", published.status);
    });
}

void HLPeriscopeDestination::resumeStream(const std::string& broadcastID, bool resuming, bool seamless) {
    if (!mAccessToken) return stop();
    // The stored address belongs to the stored ID. With another ID the video would go to the wrong
    // broadcast, so the attempt ends here; a missing ID counts as different too.
    if (keychainItem(periscope::kLastStreamIDAccount) != broadcastID) {
        HalvoLog("Periscope: resume but IDs didn't match");
        viewController()->generalErrorHappened("Unable to Continue",
                                               "Streaming could not continue because of an error.");
        return stop();
    }
    const auto url = keychainItem(periscope::kLastStreamURLAccount);
    if (!url) return startFailed("Streaming could not continue because of an error.");
    remember(url);
    mBroadcastID = broadcastID;
    setupCopyLink(broadcastID);
    Value dict = Value::object();
    dict["stream_url"] = *url;
    if (mHooks.startStreamWithDict) mHooks.startStreamWithDict(dict, resuming, seamless);
}

void HLPeriscopeDestination::updateVideo(bool end) {
    if (!end) return;
    std::weak_ptr<bool> alive = mAlive;
    DispatchQueue::main().async([this, alive] {
        // Tested when the block runs and not when it is queued, because a sign-out or the end of
        // this object may come in between.
        if (alive.expired() || !mBroadcastID || !mAccessToken) return;
        // The saved data goes before the request is sent, so an ended broadcast is not offered for
        // resuming even if no reply comes. mBroadcastID stays, as the body below and
        // deleteLastVida use it.
        clearSavedBroadcastInfo();
        Value body = Value::object();
        body["broadcast_id"] = *mBroadcastID;
        api("POST", periscope::kStopPath, body, [this](const JsonAnswer& answer) {
            if (!answer.replied) {
                HalvoLog("Periscope: the end request got no reply");
                return stop();
            }
            HalvoLog("Periscope: end request %s (status %d)",
                     answer.json.is_object() && answer.json.contains("error") ? "returned an error" : "succeeded",
                     answer.status);
            checkLives();
        });
    });
}

// ---- Saved broadcast ----

std::optional<std::string> HLPeriscopeDestination::savedBroadcastID() {
    const std::string saved = defaults().stringForKey(periscope::kCurrentBroadcast);
    return saved.empty() ? std::nullopt : std::optional(saved);
}

void HLPeriscopeDestination::saveBroadcastID() {
    // The aspect ratio is kept beside the ID, so that savedBroadcastIDAspectMatchedCurrentAspect
    // can later tell whether the picture still has the same shape.
    defaults().setObject(periscope::kCurrentBroadcastAspect, defaults().objectForKey(kAspectRatioKey));
    if (mBroadcastID) saveBroadcastID(*mBroadcastID);
}

void HLPeriscopeDestination::saveBroadcastID(const std::string& broadcastID) {
    defaults().setString(periscope::kCurrentBroadcast, broadcastID);
}

bool HLPeriscopeDestination::savedBroadcastIDAspectMatchedCurrentAspect() {
    const Value saved = defaults().objectForKey(periscope::kCurrentBroadcastAspect);
    const Value now = defaults().objectForKey(kAspectRatioKey);
    // A missing ratio counts as 0, so two missing ones match, while a missing one and 1.778 do
    // not. The tolerance absorbs rounding: 1.7777 and 1.7781 differ by 0.0004 and match, 1.778 and
    // 1.333 do not.
    const double a = saved.is_number() ? saved.get<double>() : 0, b = now.is_number() ? now.get<double>() : 0;
    return std::abs(a - b) < 0.001;
}

// Removes the user default as well, the one that makes startWithTitle resume; clearSavedDetails
// alone leaves it in place.
void HLPeriscopeDestination::clearSavedBroadcastInfo() {
    defaults().removeObjectForKey(periscope::kCurrentBroadcast);
    clearSavedDetails();
}

void HLPeriscopeDestination::clearSavedDetails() {
    mInProgressID.reset();
    mInProgressStreamURL.reset();
    Keystash::deletePasswordForService(Keystash::kAccountService, periscope::kLastStreamIDAccount);
    Keystash::deletePasswordForService(Keystash::kAccountService, periscope::kLastStreamURLAccount);
}

// Gives the ID found by the last check, or a null value when that check found nothing running.
Value HLPeriscopeDestination::theresAVidaInProgress() {
    return mInProgressID ? Value(*mInProgressID) : Value();
}

void HLPeriscopeDestination::checkLives() {
    // Asked on the main queue; the request itself does not wait.
    std::weak_ptr<bool> alive = mAlive;
    DispatchQueue::main().async([this, alive] {
        if (!alive.expired()) _checkLives();
    });
}

void HLPeriscopeDestination::_checkLives() {
    const auto broadcastID = keychainItem(periscope::kLastStreamIDAccount);
    const auto streamURL = keychainItem(periscope::kLastStreamURLAccount);
    DestinationViewController* vc = viewController();
    // A hook that is not set counts as not busy. While a stream runs, starts or stops, the check
    // is skipped, since the stored pair may belong to that very stream.
    const bool busy = (mHooks.running && mHooks.running()) || (mHooks.startingOrStopping && mHooks.startingOrStopping());
    if (!broadcastID || !streamURL || !mAccessToken || !available() || busy || vc->usingStreamKey() || vc->recordOnly())
        return;
    if (mCheckingLives) return;  // the check under way answers for this one too
    mCheckingLives = true;
    remember(streamURL);
    HalvoLog("periscope _checkLives");
    // The ID and address are copied into the callback, so the reply is matched with the pair it
    // was asked about even if the keychain changes meanwhile.
    api("GET", periscope::broadcastQueryPath(*broadcastID), nullptr,
        [this, id = *broadcastID, url = *streamURL](const JsonAnswer& answer) { liveChecked(id, url, answer); });
}

void HLPeriscopeDestination::liveChecked(const std::string& broadcastID, const std::string& streamURL,
                                         const JsonAnswer& answer) {
    // Reset before anything else because the paths below return early; if it stayed set,
    // _checkLives would send no further request.
    mCheckingLives = false;
    mInProgressID.reset();
    mInProgressStreamURL.reset();
    if (!answer.replied) {
        HalvoLog("Periscope: get broadcast request returned nil in check lives");
        return clearSavedDetails();
    }
    if (!answer.json.is_object() || answer.json.contains("error")) {
        HalvoLog("Periscope: get broadcast request error in check lives (status %d)", answer.status);
        return clearSavedDetails();
    }
    const std::string state = jsonString(answer.json, "state");
    // Only "running" can be resumed. Any other state, a missing one included, makes the stored
    // pair useless and it is deleted.
    if (state != "running") {
        HalvoLog("Periscope: broadcast %s state was %s", broadcastID.c_str(), state.c_str());
        return clearSavedDetails();
    }
    HalvoLog("Periscope: broadcast %s is running", broadcastID.c_str());
    // Set before the test below, so theresAVidaInProgress can report the broadcast even when the
    // user is not asked.
    mInProgressID = broadcastID;
    mInProgressStreamURL = streamURL;
    if (!viewController()->isCurrentDestination(this) || mAskedAboutResuming) return;
    // Set before the hook runs, so that a further check started from there does not ask a second
    // time.
    mAskedAboutResuming = true;
    if (mHooks.askAboutResuming) mHooks.askAboutResuming(true, false);
}

// ---- Delete ----

void HLPeriscopeDestination::deleteLastVida() {
    if (mBroadcastID) deletePostWithID(*mBroadcastID);
}

void HLPeriscopeDestination::deletePostWithID(const std::string& broadcastID) {
    Value body = Value::object();
    body["broadcast_id"] = broadcastID;
    api("POST", periscope::kDeletePath, body, [this](const JsonAnswer& answer) {
        if (!answer.replied || (answer.json.is_object() && answer.json.contains("error")))
            HalvoLog("Periscope: delete error (status %d)", answer.status);
        // Runs after a failed deletion as well: the error is only logged, and the message is
        // closed and the link withdrawn either way.
        if (mHooks.messageOkClicked) mHooks.messageOkClicked();
        setupCopyLink(std::nullopt);
    });
}

image::Color HLPeriscopeDestination::colorWithHexColorString(const std::optional<std::string>& text) {
    return periscope::colorWithHexColorString(text);
}

// ---- Copy link ----

void HLPeriscopeDestination::setupCopyLink(const std::optional<std::string>& broadcastID) {
    const auto host = hostSetting(periscope::HOST_PERISCOPE_SHORT, defaults());
    // Without a host or an ID the address becomes empty, which is how the link is withdrawn. The
    // menus are updated after the change, so they can go by the new value.
    mStreamPageURL = host && broadcastID ? httpsURL(*host, periscope::broadcastPagePath(*broadcastID)) : std::string();
    if (mHooks.updateCopyLinkMenus) mHooks.updateCopyLinkMenus();
}

void HLPeriscopeDestination::copyPostURLPicked() {
    // An empty address means there is no page to offer, so nothing is copied and the clipboard
    // keeps what it held.
    if (!mStreamPageURL.empty() && mHooks.copyToClipboard) mHooks.copyToClipboard(mStreamPageURL);
}

void HLPeriscopeDestination::viewOnWebPicked() {
    if (!mStreamPageURL.empty() && mHooks.openURL) mHooks.openURL(mStreamPageURL);
}

}  // namespace hv
