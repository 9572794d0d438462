#include "destinations/switchboard/HLSwitchboardDestination.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUuid>

#include "destinations/common/OAuthRedirect.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/switchboard/SwitchboardConstants.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"

namespace hv {

namespace {

constexpr const char* kUnableToLogin = "Unable to Login";
constexpr const char* kCheckWebsite = "Check the Switchboard website for errors.";

std::string jsonString(const Value& json, const char* key) {
    if (!json.is_object()) return {};
    auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A stored or represented id: text as it stands, a number as its decimal text.
std::string idOf(const Value& value) {
    if (value.is_string()) return value.get<std::string>();
    return switchboard::idText(value).value_or("");
}

const SheetSignInAccount kAccount{"Switchboard",
                                 switchboard::kUserNamePref,
                                 switchboard::kUserIDPref,
                                 switchboard::kTokenAccount,
                                 switchboard::kRefreshAccount,
                                 exchange::kSwitchboardRefreshScript};

}  // namespace

HLSwitchboardDestination::HLSwitchboardDestination(DestinationViewController* viewController,
                                                   HVPopupButton* postAsPopUp, SwitchboardHooks hooks,
                                                   UserDefaults& defaults)
    : SheetSignInDestination(viewController, kAccount, defaults), mHooks(std::move(hooks)), mPostAsPopUp(postAsPopUp) {}

HLSwitchboardDestination::~HLSwitchboardDestination() { *mAlive = false; }

bool HLSwitchboardDestination::available() { return allHostsSet(switchboard::kHosts, defaults()); }

std::string HLSwitchboardDestination::moreInfoURL() {
    const auto web = hostSetting(switchboard::HOST_SWITCHBOARD_WEB, defaults());
    return web ? httpsURL(*web, "/?afmc=halvolive") : std::string();
}

void HLSwitchboardDestination::cloud(const std::string& path, bool json, Done done) {
    const auto host = hostSetting(switchboard::HOST_SWITCHBOARD_CLOUD, defaults());
    QNetworkRequest request(QUrl(QString::fromStdString(host ? httpsURL(*host, path) : std::string())));
    request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(mAccessToken.value_or("")));
    if (json) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setTransferTimeout(30000);
    sendJsonRequest(*mNetwork, request, "GET", {}, mAlive, std::move(done));
}

// ---- Set-up and account ----

void HLSwitchboardDestination::setup() {
    vidaScript = exchange::kSwitchboardCodeScript;
    mDesc.clear();
}

void HLSwitchboardDestination::destinationSelected() {
    if (!available()) return;  // nothing is read or sent
    if (!mGotStreams) {
        setupLogin();
        setupStreamList();
    }
    if (mPostAsPopUp) mPostAsPopUp->themenu().removeAllItems();
    updateStreamsPopup();
}

void HLSwitchboardDestination::setupLogin() {
    restoreAccount();
    viewController()->setupButtonUI();
}

void HLSwitchboardDestination::deauthorize(bool full) {
    mGotStreams = false;
    forgetAccount(full);  // "last_sw" stays
    viewController()->setupButtonUI();
}

// ---- Sign-in ----

std::optional<QUrl> HLSwitchboardDestination::authorizePage(const std::string& state) const {
    const std::string nonce = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    return switchboard::authorizeURL(defaults(), state, nonce);
}

bool HLSwitchboardDestination::isSignInRedirect(const QUrl& url) const {
    const auto page = switchboard::redirectPage(defaults());
    return page && isRedirectPage(url, *page);
}

std::optional<std::string> HLSwitchboardDestination::redirectCode(const std::string& address,
                                                                  const std::string& state) const {
    // Only from our own page.
    const auto page = switchboard::redirectPage(defaults());
    return page ? hv::redirectCode(address, *page, state) : std::nullopt;
}

void HLSwitchboardDestination::getLoginName() {
    cloud(switchboard::kCustomersPath, true, [this](const JsonAnswer& answer) {
        if (!answer.replied) {
            // The sign-in ends here: the user learns it did not work and may try again.
            HalvoLog("Switchboard: the account request got no reply: %s", answer.error.c_str());
            viewController()->generalErrorHappened(kUnableToLogin, kTryAgain);
            viewController()->loginDoneOrAborted();
            return;
        }
        if (!answer.json.is_array() || answer.json.empty()) {
            HalvoLog("Switchboard: the account request gave no account (status %d)", answer.status);
            viewController()->loginDoneOrAborted();
            return;
        }
        const Value& customer = answer.json[0];
        const auto id = customer.is_object() ? switchboard::idText(customer.value("Id", Value())) : std::nullopt;
        const std::string name = jsonString(customer, "Name");
        if (id && !name.empty()) {
            mUserID = *id;
            mUserName = name;
            HalvoLog("Switchboard: signed in as customer %s", id->c_str());
            if (mHooks.displayInlineWelcomeMessage)
                mHooks.displayInlineWelcomeMessage("You're now ready to go live on Switchboard Cloud!", "Get Started");
            saveLoginInfo();
        } else {
            viewController()->generalErrorHappened(kUnableToLogin, kTryAgain);
        }
        viewController()->loginDoneOrAborted();
        setupStreamList();
        viewController()->setupButtonUI();
    });
}

void HLSwitchboardDestination::refreshToken(std::function<void(bool)> then) {
    refreshOrSignOut([this, then = std::move(then)](bool refreshed) {
        if (then) then(refreshed && mAccessToken && mRefreshToken);
    });
}

// ---- The stream list ----

void HLSwitchboardDestination::setupStreamList() {
    std::weak_ptr<bool> alive = mAlive;
    DispatchQueue::main().async([this, alive] {
        if (alive.expired()) return;
        viewController()->updateDestinationPopup();
        startStreamList();
    });
}

void HLSwitchboardDestination::startStreamList() {
    {
        std::lock_guard<std::mutex> guard(mStreamsLock);
        mBuildingMenus = true;
        mGotStreams = false;
        mStreams.clear();
    }
    if (mPostAsPopUp && viewController()->isCurrentDestination(this)) mPostAsPopUp->themenu().removeAllItems();
    mTriedRefresh = false;
    getStreams();
}

void HLSwitchboardDestination::getStreams() {
    if (mGotStreams || !mUserID || !mAccessToken) return;
    cloud(switchboard::streamsPath(*mUserID), true, [this](const JsonAnswer& answer) { streamsArrived(answer); });
}

void HLSwitchboardDestination::streamsArrived(const JsonAnswer& answer) {
    if (!answer.replied) return HalvoLog("Switchboard: the stream list got no reply: %s", answer.error.c_str());
    auto items = switchboard::streamItems(answer.json);
    if (!items) {
        HalvoLog("Switchboard: the stream list was refused (status %d)", answer.status);
        if (mTriedRefresh) return;  // the list stays in building until the next selection or sign-in
        mTriedRefresh = true;
        refreshToken([this](bool ok) {
            if (ok) getStreams();
        });
        return;
    }
    HalvoLog("Switchboard: %zu streams listed", items->size());
    {
        std::lock_guard<std::mutex> guard(mStreamsLock);
        mStreams = std::move(*items);
        mGotStreams = true;
    }
    if (viewController()->isCurrentDestination(this)) updateStreamsPopup();
}

void HLSwitchboardDestination::updateStreamsPopup() {
    if (!mPostAsPopUp) return;
    HVMenu& menu = mPostAsPopUp->themenu();
    menu.removeAllItems();
    const std::string last = idOf(viewController()->accountPrefForKey(switchboard::kLastStreamPref));
    std::vector<switchboard::StreamItem> streams;
    {
        std::lock_guard<std::mutex> guard(mStreamsLock);
        streams = mStreams;
    }
    HVMenuItem* chosen = nullptr;
    const std::size_t pick = switchboard::selectedIndex(streams, last);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        HVMenuItem item;
        item.title = HVPopupButton::attributedTitle(streams[i].title);
        item.representedObject = streams[i].id;
        item.target = this;
        item.action = "streamPicked:";
        item.handler = [this](HVMenuItem& picked) { streamPicked(picked); };
        item.toolTip = streams[i].toolTip;
        HVMenuItem* added = menu.addItem(std::move(item));
        if (i == pick) chosen = added;
    }
    if (streams.empty()) {
        HVMenuItem none;
        none.title = HVPopupButton::attributedTitle(switchboard::kNoStreamsTitle);
        none.representedObject = switchboard::kNoStreamsID;
        none.target = this;
        chosen = menu.addItem(std::move(none));
    }
    mPostAsPopUp->selectItem(chosen);
    mPostAsPopUp->updateState();
    HalvoLog("Switchboard streams in the pop-up: %zu (picked: %s)", streams.size(), chosen->title.c_str());
    mBuildingMenus = false;
    viewController()->setupButtonUI();
    // The details row (where the pop-up shows) follows the Go Vida button.
    viewController()->updateDestinationPopup();
}

void HLSwitchboardDestination::streamPicked(HVMenuItem& item) {
    if (mPostAsPopUp) mPostAsPopUp->selectItem(&item);
    viewController()->setAccountPref(item.representedObject, switchboard::kLastStreamPref);
}

// ---- Going live ----

bool HLSwitchboardDestination::startWithTitle(const std::string& /*title: none here*/, const std::string& desc,
                                              bool seamless) {
    mDesc = desc;
    startAfresh(seamless);
    return true;
}

std::string HLSwitchboardDestination::selectedStreamID() const {
    // The shared pop-up holds another destination's items until ours are built.
    const HVMenuItem* item = mPostAsPopUp ? mPostAsPopUp->selectedItem() : nullptr;
    return item && item->target == this ? idOf(item->representedObject) : std::string(switchboard::kNoStreamsID);
}

bool HLSwitchboardDestination::startNewStream(bool seamless) {
    HalvoLog("Switchboard: going to post for customer %s", mUserID.value_or("none").c_str());
    if (!mAccessToken || !mUserID) {
        stop();
        return false;
    }
    cloud(switchboard::streamKeyPath(*mUserID, selectedStreamID()), false,
          [this, seamless](const JsonAnswer& answer) { streamKeyArrived(seamless, answer); });
    return true;
}

void HLSwitchboardDestination::streamKeyArrived(bool seamless, const JsonAnswer& answer) {
    if (!answer.replied) {
        HalvoLog("Switchboard: the stream-key request got no reply: %s", answer.error.c_str());
        viewController()->generalErrorHappened(kStartTitle, answer.error);
        return stop();
    }
    remember(jsonString(answer.json, "StreamKey"));
    const auto url =
        answer.json.is_object() && !answer.json.contains("error") ? switchboard::streamURL(answer.json) : std::nullopt;
    if (!url) {
        HalvoLog("Switchboard: the stream-key request was refused (status %d)", answer.status);
        if (!mTriedRefresh) {
            mTriedRefresh = true;
            return refreshToken([this, seamless](bool ok) {
                if (ok)
                    startNewStream(seamless);
                else
                    stop();  // the refresh told the user why
            });
        }
        viewController()->hideWebViewWithError(123);
        stop();
        return viewController()->generalErrorHappened(kStartTitle, kCheckWebsite);
    }
    remember(*url);
    Value dict = Value::object();
    dict["stream_url"] = *url;
    if (mHooks.startStreamWithDict) mHooks.startStreamWithDict(dict, false, seamless);
    std::weak_ptr<bool> alive = mAlive;
    DispatchQueue::main().asyncAfter(3.0, [this, alive] {
        if (!alive.expired()) setupCopyLink();
    });
}

// ---- Copy link ----

void HLSwitchboardDestination::setupCopyLink() {
    const auto host = hostSetting(switchboard::HOST_SWITCHBOARD_CLOUD, defaults());
    const HVMenuItem* item = mPostAsPopUp ? mPostAsPopUp->selectedItem() : nullptr;
    mStreamPageURL = host && item && item->target == this
                         ? httpsURL(*host, switchboard::streamPagePath(idOf(item->representedObject)))
                         : std::string();
    if (mHooks.updateCopyLinkMenus) mHooks.updateCopyLinkMenus();
}

void HLSwitchboardDestination::copyPostURLPicked() {
    if (!mStreamPageURL.empty() && mHooks.copyToClipboard) mHooks.copyToClipboard(mStreamPageURL);
}

void HLSwitchboardDestination::viewOnWebPicked() {
    if (!mStreamPageURL.empty() && mHooks.openURL) mHooks.openURL(mStreamPageURL);
}

}  // namespace hv
