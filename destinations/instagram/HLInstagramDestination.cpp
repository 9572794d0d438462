/*
 * Goes live by sending encrypted credentials to a start service and passing the stream address in
 * its answer to the studio's hook. A start runs from startWithTitle to startNewStream, which
 * reloads the credentials and sends them, then to started, which reads the answer and keeps the
 * broadcast id. updateVideo takes that id out again, and after a delay endAfterDelay sends a
 * second request with the id added. The id sits behind a lock because updateVideo may run off the
 * main thread.
 */
#include "destinations/instagram/HLInstagramDestination.h"

#include <QNetworkAccessManager>

#include "destinations/instagram/InstagramConstants.h"
#include "destinations/instagram/InstagramKey.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Redactor.h"
#include "platform/net/NetworkAccess.h"

namespace hv {

namespace {

constexpr const char* kNoAnswer = "The start service did not answer.";

// A key setting that is unset or not a string reads as empty text, so callers need no separate
// check for it.
std::string keyText(const UserDefaults& defaults) {
    const Value key = defaults.objectForKey(instagram::INSTAGRAM_PUBLIC_KEY);
    return key.is_string() ? key.get<std::string>() : std::string();
}

}  // namespace

// The exchange service is built on *mNetwork, so mNetwork must stay declared before mExchange.
// viewController is dereferenced here and must not be null.
HLInstagramDestination::HLInstagramDestination(DestinationViewController* viewController, InstagramHooks hooks,
                                               UserDefaults& defaults)
    : HVDestination(viewController, defaults),
      mHooks(std::move(hooks)),
      mNetwork(net::makeNetworkAccessManager()),
      mExchange(std::make_unique<HVExchangeService>(*mNetwork, *viewController, defaults)),
      mCredentials(defaults),
      mUserPassWindow(defaults) {}

// Pending callbacks hold a weak_ptr to mAlive and test whether it has expired. mAlive is declared
// after mExchange and mNetwork, so it is gone before either of them is torn down.
HLInstagramDestination::~HLInstagramDestination() { *mAlive = false; }

bool HLInstagramDestination::available() {
    return allHostsSet(instagram::kHosts, defaults()) && instagram::publicKeyReadable(keyText(defaults()));
}

// ---- Credentials ----

void HLInstagramDestination::doLogin() {
    if (!available()) return;
    // The sheet saves before it calls back, so setupLogin finds the new credentials, and
    // loginName() is already right when the controller hears of the login.
    mUserPassWindow.showUserPassSheet(viewController()->mainWindow(), [this] {
        setupLogin();
        viewController()->loginDoneOrAborted();
        viewController()->setupButtonUI();
    });
}

void HLInstagramDestination::destinationSelected() {
    if (mUserID.empty() && available()) setupLogin();
}

void HLInstagramDestination::setupLogin() {
    // Cleared first, so that credentials loaded for an earlier host do not linger when the current
    // host has none.
    mUserID.clear();
    mPass.clear();
    if (const auto credentials = mCredentials.forCurrentHost()) {
        mUserID = credentials->user;
        mPass = credentials->password;
        rememberSecret(mPass);
    }
    // Set even when no credentials were found: setup means the lookup was made, not that it
    // succeeded.
    mDoneSetup = true;
    viewController()->setupButtonUI();
}

// Asks the store each time instead of looking at mUserID, so a changed host setting counts as
// signed out at once.
bool HLInstagramDestination::loggedIn() { return mCredentials.forCurrentHost().has_value(); }

void HLInstagramDestination::deauthorize() {
    mUserID.clear();
    mPass.clear();
    mCredentials.forget();
    HalvoLog("Instagram: signed out");
    viewController()->setupButtonUI();
}

// Reads the key setting on each call, so a new key applies from the next request. On nullopt the
// callers send nothing.
std::optional<std::string> HLInstagramDestination::encrypted(const std::string& plaintext) const {
    return instagram::encryptedForService(keyText(defaults()), plaintext);
}

// ---- Going live ----

bool HLInstagramDestination::startWithTitle(const std::string& /*title*/, const std::string& desc, bool seamless) {
    mDesc = desc;
    // A seamless restart carries on the same show, so its comments stay.
    if (!seamless) clearComments();
    startNewStream(seamless);
    return true;
}

// Returns true once the request is handed over; whether the broadcast began is known only when
// started() runs.
bool HLInstagramDestination::startNewStream(bool seamless) {
    setupLogin();
    if (!loggedIn()) {
        // No credentials for the service set now: ask for them before anything is sent.
        HalvoLog("Instagram: no credentials for the start service set now; nothing sent");
        stop();
        doLogin();
        return false;
    }
    HalvoLog("Instagram: starting for %s", mUserID.c_str());
    // User and password on two lines, as in "user\npass". The end request adds the broadcast id as
    // a third line.
    const std::optional<std::string> body = encrypted(mUserID + "\n" + mPass);
    if (!body) {
        HalvoLog("Instagram: the credentials could not be encrypted; nothing sent");
        viewController()->generalErrorHappened(kStartTitle, kCheckLogin);
        stop();
        return false;
    }
    std::weak_ptr<bool> alive = mAlive;
    mExchange->instagramRegistration(QByteArray::fromStdString(*body),
                                     [this, alive, seamless](const HVExchangeService::Reply& reply) {
                                         if (!alive.expired()) started(seamless, reply);
                                     });
    return true;
}

void HLInstagramDestination::started(bool seamless, const HVExchangeService::Reply& reply) {
    if (reply.status != HVExchangeService::Status::Answered) {
        viewController()->generalErrorHappened(kStartTitle, kNoAnswer);
        return stop();
    }
    const instagram::StartReply start = instagram::readStartReply(reply.body.toStdString());
    if (!start.started) {
        HalvoLog("Instagram: the start service refused (status %d)", reply.httpStatus);
        viewController()->hideWebViewWithError(123);
        stop();
        return viewController()->generalErrorHappened(kStartTitle, start.details);
    }
    rememberSecret(start.streamURL);
    {
        // The id is stored before the hook below runs, so an end that follows at once finds it.
        // The lock is released first, since the mutex is not recursive and the hook may lead back
        // to inProgressID() or updateVideo().
        std::lock_guard<std::mutex> guard(mLock);
        mInProgressID = start.broadcastID;
    }
    HalvoLog("Instagram: broadcast %s started", start.broadcastID.c_str());
    Value dict = Value::object();
    dict["stream_url"] = start.streamURL;
    if (mHooks.startStreamWithDict) mHooks.startStreamWithDict(dict, false, seamless);
    std::weak_ptr<bool> alive = mAlive;
    // mDelayScale shortens this wait as well as the one before the end request.
    DispatchQueue::main().asyncAfter(3.0 * mDelayScale, [this, alive] {
        if (!alive.expired()) setupCopyLink();
    });
}

std::optional<std::string> HLInstagramDestination::inProgressID() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mInProgressID;
}

void HLInstagramDestination::updateVideo(bool end) {
    if (!end) return;
    std::optional<std::string> broadcastID;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Swapping takes the id and leaves nothing behind in one locked step, so of two end calls
        // in a row the second finds no id and returns.
        broadcastID.swap(mInProgressID);
    }
    if (!broadcastID) return;
    std::weak_ptr<bool> alive = mAlive;
    // The id travels by copy, because a new start within the delay may already have put another
    // one in mInProgressID.
    DispatchQueue::main().asyncAfter(kEndDelaySeconds * mDelayScale, [this, alive, id = *broadcastID] {
        if (!alive.expired()) endAfterDelay(id);
    });
}

void HLInstagramDestination::endAfterDelay(const std::string& broadcastID) {
    HalvoLog("going to end Instagram");
    // Credentials are looked up again now instead of taken from mUserID and mPass, so they belong
    // to the host that is set when the request goes out.
    const auto credentials = mCredentials.forCurrentHost();
    const std::optional<std::string> body =
        credentials ? encrypted(credentials->user + "\n" + credentials->password + "\n" + broadcastID) : std::nullopt;
    if (!body) return HalvoLog("Instagram: the end request could not be made; nothing sent");
    // This callback only logs and captures nothing, so it needs no mAlive check.
    mExchange->instagramRegistration(QByteArray::fromStdString(*body), [](const HVExchangeService::Reply& reply) {
        if (reply.status == HVExchangeService::Status::Answered)
            HalvoLog("Instagram: end returned status %d", reply.httpStatus);
        else
            HalvoLog("Instagram: the end request got no reply");
    });
}

// ---- Copy link ----

void HLInstagramDestination::setupCopyLink() {
    const std::string page = defaults().stringForKey(instagram::INSTAGRAM_STREAM_PAGE);
    mStreamPageURL = page.rfind("https://", 0) == 0 ? page : std::string();
    if (mHooks.updateCopyLinkMenus) mHooks.updateCopyLinkMenus();
}

void HLInstagramDestination::copyPostURLPicked() {
    if (!mStreamPageURL.empty() && mHooks.copyToClipboard) mHooks.copyToClipboard(mStreamPageURL);
}

void HLInstagramDestination::viewOnWebPicked() {
    if (!mStreamPageURL.empty() && mHooks.openURL) mHooks.openURL(mStreamPageURL);
}

}  // namespace hv
