/*
 * Runs one streaming GET at a time and turns its body into handler calls. open() ties three
 * signals of the reply to started(), read() and ended(), which share the reply, the parser and the
 * state. started() checks the answer's head once, and the other two run it before they read, so
 * the parser gets no bytes of an unchecked answer. Every failure goes through failWith(), which
 * closes the client and then reports.
 */
#include "platform/net/SseClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "platform/foundation/PlatformLog.h"

namespace hv::net {

SseClient::SseClient(QNetworkAccessManager& manager, Handlers handlers)
    : mManager(manager), mHandlers(std::move(handlers)) {}

SseClient::~SseClient() { close(); }

void SseClient::open(const QUrl& url, QNetworkRequest request) {
    close();
    request.setUrl(url);
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Cache-Control", "no-store");
    if (!mParser.lastEventId().empty())
        request.setRawHeader("Last-Event-ID", QByteArray::fromStdString(mParser.lastEventId()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(0);  // a held-open stream has long quiet stretches
    // Copied, since lastEventId() returns a reference into the parser that the next line replaces.
    const std::string keptId = mParser.lastEventId();
    mParser = SseParser();
    if (!keptId.empty()) {
        // The id survives a new stream: the parser learns it back from a line of its own.
        std::vector<SseEvent> none;
        // An "id" line with no blank line after it completes no event, so `none` stays empty.
        mParser.feed("id: " + keptId + "\n", none);
    }
    mState = Connecting;
    mChecked = false;
    mBytesReceived = 0;
    mContext = std::make_unique<QObject>();
    mReply = mManager.get(request);
    QObject::connect(mReply, &QNetworkReply::metaDataChanged, mContext.get(), [this] { started(); });
    QObject::connect(mReply, &QNetworkReply::readyRead, mContext.get(), [this] { read(); });
    QObject::connect(mReply, &QNetworkReply::finished, mContext.get(), [this] { ended(); });
}

void SseClient::close() {
    // The connections go before the abort: abort() makes the reply emit finished, which would
    // reach ended() and report an error for a wanted close. The reply is deleted later because
    // close() may run inside one of its signals.
    mContext.reset();
    if (mReply) {
        QNetworkReply* reply = mReply;
        mReply.clear();
        reply->abort();
        reply->deleteLater();
    }
    mState = Closed;
}

void SseClient::started() {
    if (mChecked || !mReply || mState == Closed) return;
    const QVariant status = mReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;  // no answer yet
    mChecked = true;
    if (status.toInt() != 200) {
        failWith("the event stream was answered with status " + std::to_string(status.toInt()));
        return;
    }
    const QByteArray type = mReply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    const qsizetype parameters = type.indexOf(';');
    // "Text/Event-Stream ; charset=utf-8" becomes "text/event-stream".
    const QByteArray mediaType = (parameters < 0 ? type : type.left(parameters)).trimmed().toLower();
    if (mediaType != "text/event-stream") {
        failWith("the event stream was answered with another content type");
        return;
    }
    mState = Open;
    if (mHandlers.opened) mHandlers.opened();
}

void SseClient::read() {
    started();
    if (!mReply || mState != Open) return;
    const QByteArray bytes = mReply->readAll();
    mBytesReceived += uint64_t(bytes.size());
    std::vector<SseEvent> events;
    const bool fine = mParser.feed(std::string_view(bytes.constData(), size_t(bytes.size())), events);
    for (const SseEvent& event : events) {
        if (mState != Open) return;  // a handler closed the client
        if (mHandlers.event) mHandlers.event(event);
    }
    // Events completed ahead of the bad bytes are handed on before the error.
    if (!fine && mState == Open) failWith(mParser.error());
}

void SseClient::ended() {
    if (!mReply || mState == Closed) return;
    // An answer without a body gives nothing to read, so its head may be checked here first. If
    // that or read() fails, the state is Closed and the returns keep a second error from
    // following.
    started();
    if (mState == Closed) return;
    read();
    if (mState == Closed) return;
    const bool networkError = mReply && mReply->error() != QNetworkReply::NoError;
    failWith(networkError ? "the event stream broke off" : "the event stream ended");
}

void SseClient::failWith(const std::string& why) {
    platformLog("event stream: %s", why.c_str());
    close();
    if (mHandlers.error) mHandlers.error(why);
}

}  // namespace hv::net
