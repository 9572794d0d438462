#include "platform/net/NetworkAccess.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>

#include "platform/foundation/PlatformLog.h"
#include "platform/net/LoopbackGuard.h"

namespace hv::net {

namespace {

// The answer to a request the guard refused: no bytes, an error, finished.
class RefusedReply : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request, QObject* parent)
        : QNetworkReply(parent) {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        setOpenMode(QIODevice::ReadOnly);
        const QString text = QStringLiteral("loopback guard refused %1://%2").arg(request.url().scheme(), request.url().host());
        setError(QNetworkReply::ConnectionRefusedError, text);
        QTimer::singleShot(0, this, [this] {
            setFinished(true);
            emit errorOccurred(QNetworkReply::ConnectionRefusedError);
            emit finished();
        });
    }
    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

class GuardedNetworkAccessManager : public QNetworkAccessManager {
public:
    explicit GuardedNetworkAccessManager(QObject* parent = nullptr) : QNetworkAccessManager(parent) {
        // A certificate that does not verify ends the request: never ignored, only logged.
        connect(this, &QNetworkAccessManager::sslErrors, this, [](QNetworkReply* reply, const QList<QSslError>& errors) {
            const QString why = errors.isEmpty() ? QStringLiteral("unknown") : errors.first().errorString();
            platformLog("network: the certificate of %s was refused: %s", reply->url().host().toStdString().c_str(),
                        why.toStdString().c_str());
        });
    }

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& original,
                                 QIODevice* outgoingData) override {
        QNetworkReply* reply = guardedRequest(operation, original, outgoingData);
        releaseHandlersOnceFinished(reply);
        return reply;
    }

private:
    QNetworkReply* guardedRequest(Operation operation, const QNetworkRequest& original, QIODevice* outgoingData) {
        if (!guardAllows(original.url())) return new RefusedReply(operation, original, this);
        if (carriesBody(operation, outgoingData)) return withoutRedirects(operation, original, outgoingData);
        if (!LoopbackGuard::enabled()) return QNetworkAccessManager::createRequest(operation, original, outgoingData);
        return guardedRedirects(operation, original, outgoingData);
    }

    // Once a reply has finished and every handler of its end has run, its
    // handlers are let go on the reply's own thread. Kept until the reply
    // ends, Qt may free them on its HTTP thread instead, as its helper object
    // there ends at the same moment, under locks of its own: a handler's
    // captures would then end on that thread, and ThreadSanitizer, which
    // cannot see those locks, takes the hand-over for a race.
    static void releaseHandlersOnceFinished(QNetworkReply* reply) {
        connect(
            reply, &QNetworkReply::finished, reply,
            [reply] { QMetaObject::invokeMethod(reply, [reply] { releaseHandlers(reply); }, Qt::QueuedConnection); },
            Qt::SingleShotConnection);
    }
    static void releaseHandlers(QNetworkReply* reply) {
        QObject::disconnect(reply, &QNetworkReply::finished, nullptr, nullptr);
        QObject::disconnect(reply, &QNetworkReply::redirected, nullptr, nullptr);
        QObject::disconnect(reply, &QNetworkReply::redirectAllowed, nullptr, nullptr);
        QObject::disconnect(reply, &QNetworkReply::metaDataChanged, nullptr, nullptr);
        QObject::disconnect(reply, &QNetworkReply::errorOccurred, nullptr, nullptr);
        QObject::disconnect(reply, &QNetworkReply::sslErrors, nullptr, nullptr);
        QObject::disconnect(reply, &QNetworkReply::encrypted, nullptr, nullptr);
        QObject::disconnect(reply, &QNetworkReply::downloadProgress, nullptr, nullptr);
        QObject::disconnect(reply, &QNetworkReply::uploadProgress, nullptr, nullptr);
        QObject::disconnect(reply, &QIODevice::readyRead, nullptr, nullptr);
    }

    static bool carriesBody(Operation operation, QIODevice* outgoingData) {
        if (operation == PostOperation || operation == PutOperation) return true;
        return outgoingData && (outgoingData->isSequential() || outgoingData->size() > 0);
    }

    // A request with a body follows no redirect: the reply ends with the
    // redirect's own status, which its caller takes for a failure. The peers
    // the studio sends bodies to answer them where they were sent; and Qt 6.4,
    // following a redirect of a request with a body while the same manager
    // has other requests under way, may read the body it has already dropped
    // and crash.
    QNetworkReply* withoutRedirects(Operation operation, const QNetworkRequest& original, QIODevice* outgoingData) {
        QNetworkRequest request(original);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, request, outgoingData);
        connect(reply, &QNetworkReply::finished, reply, [answered = reply] {
            const int status = answered->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status >= 300 && status < 400 &&
                answered->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
                platformLog(
                    "network: a request with a body to %s was answered with a redirect (HTTP %d), "
                    "which it does not follow",
                    answered->url().host().toStdString().c_str(), status);
        });
        return reply;
    }

    // While the guard is on, redirects the manager would follow are shown to
    // the guard first; the caller's rule for them still holds.
    QNetworkReply* guardedRedirects(Operation operation, const QNetworkRequest& original, QIODevice* outgoingData) {
        const auto policy = QNetworkRequest::RedirectPolicy(
            original.attribute(QNetworkRequest::RedirectPolicyAttribute, int(redirectPolicy())).toInt());
        if (policy == QNetworkRequest::ManualRedirectPolicy || policy == QNetworkRequest::UserVerifiedRedirectPolicy)
            return QNetworkAccessManager::createRequest(operation, original, outgoingData);
        QNetworkRequest request(original);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, request, outgoingData);
        // The reply is the connection's context: the check runs only while the
        // reply lives, on its thread. It holds nothing that needs letting go,
        // since Qt may drop the connection on one of its network threads.
        connect(reply, &QNetworkReply::redirected, reply, [guarded = reply, policy](const QUrl& target) {
            const QUrl from = guarded->url();
            const bool lessSafe = from.scheme() == "https" && target.scheme() == "http";
            const bool sameOrigin = from.scheme() == target.scheme() && from.host() == target.host() &&
                                    from.port() == target.port();
            bool allowed = guardAllows(target);
            if (policy == QNetworkRequest::NoLessSafeRedirectPolicy) allowed = allowed && !lessSafe;
            if (policy == QNetworkRequest::SameOriginRedirectPolicy) allowed = allowed && sameOrigin;
            if (allowed)
                emit guarded->redirectAllowed();
            else
                guarded->abort();
        });
        return reply;
    }
};

}  // namespace

bool guardAllows(const QUrl& url) {
    if (url.host().isEmpty()) return true;
    return LoopbackGuard::allows(url.scheme().toStdString(), url.host().toStdString());
}

QNetworkAccessManager* createNetworkAccessManager(QObject* parent) { return new GuardedNetworkAccessManager(parent); }

std::unique_ptr<QNetworkAccessManager> makeNetworkAccessManager() {
    return std::make_unique<GuardedNetworkAccessManager>();
}

bool openWebSocket(QWebSocket& socket, const QNetworkRequest& request) {
    if (guardAllows(request.url())) {
        socket.open(request);
        return true;
    }
    QPointer<QWebSocket> refused(&socket);
    QTimer::singleShot(0, &socket, [refused] {
        if (!refused) return;
        emit refused->error(QAbstractSocket::ConnectionRefusedError);
        emit refused->disconnected();
    });
    return false;
}

}  // namespace hv::net
