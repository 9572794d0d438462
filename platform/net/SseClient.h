#pragma once
// An event-stream client on one held-open request: it asks with
// "Accept: text/event-stream" (and the last event id it saw, if any), feeds
// what arrives to an SseParser and hands each event on. A status other than
// 200, a content type other than text/event-stream, a reader error or the
// end of the stream is an error, and the client is closed: it never connects
// again by itself; its owner decides whether and when.
#include <QNetworkRequest>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "platform/net/SseParser.h"

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

namespace hv::net {

class SseClient {
public:
    enum ReadyState { Connecting = 0, Open = 1, Closed = 2 };

    struct Handlers {
        std::function<void()> opened;
        std::function<void(const SseEvent&)> event;
        std::function<void(const std::string& why)> error;  // the client is closed when it is called
    };

    // Requests go through `manager` (made by the network factory).
    SseClient(QNetworkAccessManager& manager, Handlers handlers);
    ~SseClient();
    SseClient(const SseClient&) = delete;
    SseClient& operator=(const SseClient&) = delete;

    // Opens the stream (closing one still open first).
    void open(const QUrl& url, QNetworkRequest request = QNetworkRequest());
    // Closes the stream; no handler is called for it.
    void close();

    ReadyState readyState() const { return mState; }
    const std::string& lastEventId() const { return mParser.lastEventId(); }
    // Bytes of the stream's body read so far.
    uint64_t bytesReceived() const { return mBytesReceived; }
    std::optional<uint64_t> retryMilliseconds() const { return mParser.retryMilliseconds(); }

private:
    void started();
    void read();
    void ended();
    void failWith(const std::string& why);

    QNetworkAccessManager& mManager;
    Handlers mHandlers;
    QPointer<QNetworkReply> mReply;
    std::unique_ptr<QObject> mContext;  // owns the connections to the reply
    SseParser mParser;
    ReadyState mState = Closed;
    bool mChecked = false;  // status and content type were checked
    uint64_t mBytesReceived = 0;
};

}  // namespace hv::net
