/*
 * Runs the client against a real TCP server on the loopback address. StreamServer answers a
 * request with a fixed head, after which a test can write body bytes through the accepted socket.
 * Seen records what the handlers are called with, and each test pumps until the state it waits for
 * is reached before it compares. The cases cover a stream cut at every byte, answers that must be
 * refused, spellings of the content type and a close by the owner.
 */
#include "platform/net/SseClient.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <string>
#include <vector>

#include "platform/net/NetworkAccess.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/WidgetPump.h"

namespace hv::net {
namespace {

// One held-open HTTP answer at a time: the head, then body bytes as the test sends them.
struct StreamServer {
    QTcpServer server;
    // Turns null by itself once the socket is deleted; the closing test accepts that as a sign
    // that the connection is gone.
    QPointer<QTcpSocket> client;
    QByteArray head;

    explicit StreamServer(QByteArray answerHead) : head(std::move(answerHead)) {
        // No port is named, so the system picks a free one, and url() reads it back.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            client = server.nextPendingConnection();
            QObject::connect(client, &QTcpSocket::readyRead, client, [this] {
                // The blank line ends the request's head, and a GET has no body, so the answer can
                // go out now.
                if (!client->readAll().contains("\r\n\r\n")) return;
                client->write(head);
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/events").arg(server.serverPort())); }
};

struct Seen {
    std::vector<SseEvent> events;
    std::vector<std::string> errors;
    int opened = 0;
    // The handlers capture `this`: a Seen must stay where it is and outlive the client that holds
    // them.
    SseClient::Handlers handlers() {
        return {[this] { ++opened; }, [this](const SseEvent& e) { events.push_back(e); },
                [this](const std::string& why) { errors.push_back(why); }};
    }
};

// With neither a length nor chunks, the body lasts until the connection closes, which is what
// holds the stream open.
const QByteArray kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-store\r\n\r\n";

// A client of a server that answers with an event stream.
struct SseClientOnAStream : ::testing::Test {
    QApplication& application = test::offscreenQtApp();
    StreamServer server{kStreamHead};
    std::unique_ptr<QNetworkAccessManager> manager = makeNetworkAccessManager();
    // Members are destroyed in reverse order, so the client goes first, while the manager that
    // made its reply and the Seen its handlers point to still exist.
    Seen seen;
    SseClient client{*manager, seen.handlers()};
};

TEST_F(SseClientOnAStream, ReadsAHeldOpenStreamCutAtEveryByteThenReportsTheDrop) {
    EXPECT_EQ(client.readyState(), SseClient::Closed);
    client.open(server.url());
    EXPECT_EQ(client.readyState(), SseClient::Connecting);
    ASSERT_TRUE(test::pumpUntil([&] { return seen.opened == 1; }));
    EXPECT_EQ(client.readyState(), SseClient::Open);

    // One body mixes a byte-order mark, a comment, all three line ends and a three-byte character,
    // so that sending it bytewise cuts each of them.
    const QByteArray body = "\xEF\xBB\xBF: hello\r\nevent: comment\r\nid: c1\r\ndata: {\"message\":\"hi \xE2\x82\xAC\"}\r\n\r"
                            "\ndata: two\rdata: lines\r\rretry: 2500\n\n";
    for (qsizetype i = 0; i < body.size(); ++i) {
        server.client->write(body.mid(i, 1));
        // Waiting for each byte before the next is sent makes every read one byte long. The count
        // covers raw body bytes, the mark and line ends included, so after index i it is i + 1.
        ASSERT_TRUE(test::pumpUntil([&] { return client.bytesReceived() == uint64_t(i + 1); })) << "byte " << i;
    }
    // The second event has no "event" or "id" line: its type falls back to "message", while the id
    // c1 carries over.
    const std::vector<SseEvent> expected = {{"comment", "{\"message\":\"hi \xE2\x82\xAC\"}", "c1"},
                                            {"message", "two\nlines", "c1"}};
    EXPECT_EQ(seen.events, expected);
    EXPECT_EQ(client.lastEventId(), "c1");
    EXPECT_EQ(client.retryMilliseconds(), 2500u);
    EXPECT_TRUE(seen.errors.empty());

    // The server drops the stream in the middle of an event.
    server.client->write("data: half");
    // Whether or not the last bytes arrive before the abort, no blank line ends them, so the count
    // of events stays at two.
    server.client->abort();
    ASSERT_TRUE(test::pumpUntil([&] { return !seen.errors.empty(); }));
    EXPECT_EQ(client.readyState(), SseClient::Closed);
    EXPECT_EQ(seen.events.size(), 2u) << "an unended event is not handed on";
    EXPECT_EQ(seen.errors.size(), 1u);
}

TEST(SseClient, RefusesAnswersThatAreNoEventStream) {
    test::offscreenQtApp();
    struct Case {
        const char* what;
        QByteArray head;
    };
    // The first two carry the right content type, so only the status can refuse them. The last has
    // a body that would parse as an event, which shows that the body of a refused answer is not
    // read.
    const Case cases[] = {
        {"status 401", "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/event-stream\r\nContent-Length: 0\r\n\r\n"},
        {"status 204", "HTTP/1.1 204 No Content\r\nContent-Type: text/event-stream\r\n\r\n"},
        {"JSON", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"},
        {"no type", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\ndata: x\n\n"},
    };
    auto manager = makeNetworkAccessManager();
    for (const Case& c : cases) {
        StreamServer server(c.head);
        Seen seen;
        SseClient client(*manager, seen.handlers());
        client.open(server.url());
        ASSERT_TRUE(test::pumpUntil([&] { return !seen.errors.empty(); })) << c.what;
        EXPECT_EQ(client.readyState(), SseClient::Closed) << c.what;
        EXPECT_EQ(seen.opened, 0) << c.what;
        EXPECT_TRUE(seen.events.empty()) << c.what;
    }
}

TEST(SseClient, OpensOnTheEventStreamTypeWithOrWithoutParameters) {
    test::offscreenQtApp();
    auto manager = makeNetworkAccessManager();
    for (const char* type : {"text/event-stream", "Text/Event-Stream ; charset=utf-8"}) {
        StreamServer server("HTTP/1.1 200 OK\r\nContent-Type: " + QByteArray(type) + "\r\n\r\n");
        Seen seen;
        SseClient client(*manager, seen.handlers());
        client.open(server.url());
        // Also stops at an error, so that a refusal shows up in the expectations below and not as
        // a timeout.
        ASSERT_TRUE(test::pumpUntil([&] { return seen.opened == 1 || !seen.errors.empty(); })) << type;
        EXPECT_EQ(client.readyState(), SseClient::Open) << type;
        EXPECT_TRUE(seen.errors.empty()) << type;
    }
}

TEST_F(SseClientOnAStream, ClosingCallsNoHandlerAndStopsReading) {
    client.open(server.url());
    ASSERT_TRUE(test::pumpUntil([&] { return seen.opened == 1 && server.client; }));
    client.close();
    EXPECT_EQ(client.readyState(), SseClient::Closed);
    ASSERT_TRUE(test::pumpUntil([&] { return !server.client || server.client->state() != QAbstractSocket::ConnectedState; }))
        << "closing ends the connection";
    // Checked once the connection is gone, so an error caused by the abort itself would have been
    // recorded by now.
    EXPECT_TRUE(seen.errors.empty());
}

}  // namespace
}  // namespace hv::net
