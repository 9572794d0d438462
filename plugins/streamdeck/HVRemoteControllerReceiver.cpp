#include "plugins/streamdeck/HVRemoteControllerReceiver.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <atomic>

#include "foundation/HalvoLogger.h"
#include "helpers/remote/BridgeRoutes.h"
#include "platform/foundation/BoundedValue.h"

namespace hv::streamdeck {
namespace {

constexpr int kJSONFailuresLogged = 5;
std::atomic<int> gJSONFailuresToLog{kJSONFailuresLogged};

std::string baseURL(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace

void HVRemoteControllerReceiver::resetJSONFailureLog() { gJSONFailuresToLog = kJSONFailuresLogged; }

HVRemoteControllerReceiver::HVRemoteControllerReceiver(Options options, std::function<void()> resolved)
    : mOptions(std::move(options)), mDelegateResolved(std::move(resolved)) {
    // Straight to loopback: a proxy from the environment would see the token.
    mLoader.setProxy(QNetworkProxy::NoProxy);
    mLoader.setCookieJar(nullptr);
    mSearchTimer.setInterval(mOptions.searchIntervalMs);
    connect(&mSearchTimer, &QTimer::timeout, this, [this] { trySearch(); });
}

HVRemoteControllerReceiver::~HVRemoteControllerReceiver() = default;

// ---- Finding the bridge ----

void HVRemoteControllerReceiver::searchForService() {
    HalvoLog("searchForService");
    mSearching = true;
    mServiceBrowser.reset();
    mAnnounced.reset();
    mDaemon.reset();
    if (mOptions.useAvahi) {
        RemoteServiceBrowser::Handlers handlers;
        handlers.resolved = [this](const FoundService& service) {
            if (!service.local) {
                HalvoLog("host didn't match names");
                return;
            }
            mAnnounced = service.port;
            trySearch();
        };
        handlers.daemonChanged = [this](bool daemon) {
            mDaemon = daemon;
            trySearch();
        };
        mServiceBrowser = std::make_unique<RemoteServiceBrowser>(this, std::move(handlers));
        mServiceBrowser->start();
    } else {
        mDaemon = false;
    }
    mSearchTimer.start();
    trySearch();
}

void HVRemoteControllerReceiver::trySearch() {
    if (!mSearching || mConfirming || !mDaemon) return;
    const std::optional<remote::BridgeAccess> access = remote::readAccessFile(mOptions.accessFile);
    if (!access) return;  // no bridge yet: tried again on the next tick
    // With a daemon the port is the one this host announced; without one the file's.
    if (*mDaemon && !mAnnounced) return;
    confirm(*mDaemon ? *mAnnounced : access->port, access->token);
}

// The port counts once the studio behind it answers.
void HVRemoteControllerReceiver::confirm(std::uint16_t port, const std::string& token) {
    mConfirming = true;
    const std::string base = baseURL(port);
    sendRequest(base + "/getButtonLabel", token, [this, base, token](const std::optional<Value>& reply) {
        mConfirming = false;
        if (!mSearching || !reply || !reply->is_array()) return;
        mSearching = false;
        mSearchTimer.stop();
        mAddressString = base;
        mToken = token;
        HalvoLog("Client Address: %s", mAddressString.c_str());
        resolved();
    });
}

void HVRemoteControllerReceiver::resolved() {
    HalvoLog("RESOLVED");
    mConnected = true;
    if (mDelegateResolved) mDelegateResolved();
}

// ---- Requests ----

void HVRemoteControllerReceiver::makeRequest(const std::string& command, Reply reply) {
    if (mAddressString.empty()) {
        if (reply) reply(std::nullopt);
        return;
    }
    sendRequest(mAddressString + "/" + command, mToken, [this, reply](const std::optional<Value>& result) {
        if (!result && !mAddressString.empty()) {
            mAddressString.clear();
            mToken.clear();
            mConnected = false;
            searchForService();
        }
        if (reply) reply(result);
    });
}

void HVRemoteControllerReceiver::sendRequest(const std::string& url, const std::string& token, Reply reply) {
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setRawHeader("X-Halvo-Token", QByteArray::fromStdString(token));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(mOptions.transferTimeoutMs);
    QNetworkReply* pending = mLoader.get(request);
    connect(pending, &QNetworkReply::finished, this, [this, pending, reply] {
        pending->deleteLater();
        const int status = pending->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool failed = pending->error() != QNetworkReply::NoError;
        const QByteArray data = pending->readAll();
        const std::optional<Value> decoded = result(status, failed, pending->errorString(), data);
        if (reply) reply(decoded);
    });
}

std::optional<Value> HVRemoteControllerReceiver::result(int status, bool failed, const QString& error,
                                                        const QByteArray& data) {
    if (failed || status != 200) {
        if (!data.isEmpty())
            HalvoLog("!returnedData is not nil but err: %s", error.toUtf8().constData());
        else
            HalvoLog("!returnedData is nil, err: %s", error.toUtf8().constData());
        return std::nullopt;
    }
    // Like the platform's JSON reader without options: an array or an object.
    Value parsed = parseBoundedJson({data.constData(), std::size_t(data.size())}, kLocalMessageLimits,
                                    "The remote bridge's answer");
    if (!parsed.is_discarded() && (parsed.is_array() || parsed.is_object())) return parsed;
    if (gJSONFailuresToLog > 0) {
        HalvoLog("NSJSONSerialization err: %s for %s", "not a JSON array or object",
                 QString::fromUtf8(data).toUtf8().constData());
        if (--gJSONFailuresToLog == 0) HalvoLog("No more logging NSJSONSerialization err");
    }
    return Value(kNotJSON);
}

}  // namespace hv::streamdeck
