/*
 * Drives a WebSocketClient against a fake server over wss and checks what it reports. The
 * fixture's client writes what its handlers receive into a Reports, and the tests pump the event
 * loop until a count there or in the fake reaches the value they wait for. They then pump a little
 * longer, so that a second end would show up in the counts. The last test needs no connection and
 * checks refusedUpgradeStatus on fixed texts.
 */
#include "platform/net/WebSocketClient.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/foundation/PlatformLog.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/WidgetPump.h"
#include "tests/support/qt/FakePlatform.h"

namespace hv::net {
namespace {

using test::FakePlatform;
using test::pumpUntil;

// What one client reported, in order.
struct Reports {
    int opened = 0;
    std::vector<QString> texts;
    std::vector<WebSocketFailure> failures;
    std::vector<WebSocketClose> closes;
    // Failures and closes are summed, so a test can wait for either kind of end and then see
    // whether a second one followed.
    int ends() const { return int(failures.size() + closes.size()); }
    // The handlers hold this object's address, so it must stay in place and outlive the client
    // that gets them. Assigning an empty Reports resets the counts and leaves the handlers valid.
    WebSocketClient::Handlers handlers() {
        return {[this] { ++opened; }, [this](const QString& t) { texts.push_back(t); },
                [this](const WebSocketFailure& f) { failures.push_back(f); },
                [this](const WebSocketClose& c) { closes.push_back(c); }};
    }
};

// Member order matters: the application exists before anything that uses Qt's event loop, and the
// client comes after the reports, so it is destroyed first and its handlers cannot reach dead
// reports.
struct WebSocketClientTest : ::testing::Test {
    QApplication& application = test::offscreenQtApp();
    bool trusted = FakePlatform::trustInThisProcess();
    FakePlatform fake;
    Reports reports;
    WebSocketClient client{reports.handlers()};

    QNetworkRequest request(const char* path) const {
        return QNetworkRequest(QUrl("wss://" + QString::fromUtf8(fake.hostPort()) + path));
    }
    // Waits for both sides, since the client and the fake may see the connection at different
    // moments. The count must be exactly 1, so a test that connects again has to reset the reports
    // first.
    void openAndWait(const char* path) {
        client.open(request(path));
        ASSERT_TRUE(pumpUntil([&] { return reports.opened == 1 && fake.openWebSockets() == 1; }));
    }
    // A little longer for a second end that must not come.
    void settle() { test::pumpFor(0.3); }
};

TEST_F(WebSocketClientTest, OpensWithTheRequestsHeadersAndCarriesTextBothWays) {
    ASSERT_TRUE(trusted && fake.ok()) << fake.error().toStdString();
    fake.webSocket("/chat", {{"one", "two"}, 0, false});
    QNetworkRequest r = request("/chat");
    r.setRawHeader("Client-Id", "c-9");
    client.open(r);
    // No event has been processed since open(), so the connection cannot be up yet.
    EXPECT_FALSE(client.sendText("early")) << "nothing is sent before the connection opens";
    ASSERT_TRUE(pumpUntil([&] { return reports.texts.size() == 2; }));
    EXPECT_EQ(reports.opened, 1);
    EXPECT_TRUE(client.isOpen());
    EXPECT_EQ(reports.texts, (std::vector<QString>{"one", "two"}));
    EXPECT_EQ(fake.requests().back().header("Client-Id"), "c-9");

    EXPECT_TRUE(client.sendText("PING :x"));
    ASSERT_TRUE(pumpUntil([&] { return fake.webSocketMessages().size() == 1; }));
    EXPECT_EQ(fake.webSocketMessages().front(), "PING :x");

    // Closed from our side: the peer sees the close, no handler is called.
    client.close();
    // Only the fake can show that the close arrived, because the client reports nothing for its
    // own close.
    ASSERT_TRUE(pumpUntil([&] { return fake.openWebSockets() == 0; }));
    settle();
    EXPECT_EQ(reports.ends(), 0);
    EXPECT_FALSE(client.sendText("late"));
}

TEST_F(WebSocketClientTest, APeersCloseFrameIsACloseAndADropIsAFailureEachReportedOnce) {
    ASSERT_TRUE(trusted && fake.ok());
    fake.webSocket("/chat", {});
    openAndWait("/chat");
    fake.closeWebSockets(4001, "going away for a while");
    ASSERT_TRUE(pumpUntil([&] { return reports.ends() > 0; }));
    settle();
    ASSERT_EQ(reports.closes.size(), 1u);
    EXPECT_TRUE(reports.failures.empty());
    EXPECT_EQ(reports.closes[0].code, 4001);
    EXPECT_EQ(reports.closes[0].reason, "going away for a while");
    EXPECT_TRUE(reports.closes[0].clean);
    EXPECT_FALSE(client.isOpen());

    // Clears the first connection's counts while the client keeps its handlers, which point at
    // this same object.
    reports = {};
    openAndWait("/chat");
    fake.dropWebSockets();
    ASSERT_TRUE(pumpUntil([&] { return reports.ends() > 0; }));
    settle();
    EXPECT_EQ(reports.failures.size(), 1u);
    EXPECT_TRUE(reports.closes.empty());
    EXPECT_EQ(reports.failures[0].httpStatus, 0);
}

// Runs two connections on one client, because the log line is due once per connection and not once
// per client.
TEST_F(WebSocketClientTest, BinaryMessagesAreNeverTextAndTheFirstOfEachConnectionIsLogged) {
    ASSERT_TRUE(trusted && fake.ok());
    // The socket's log lines while the test runs.
    struct Captured {
        std::vector<std::string> lines;
        Captured() {
            setPlatformLogSink([this](const std::string& line) {
                if (line.rfind("websocket:", 0) == 0) lines.push_back(line);
            });
        }
        // Removes the sink even when a failed assertion leaves the test early; otherwise it would
        // go on pointing at a dead object.
        ~Captured() { setPlatformLogSink(nullptr); }
    } log;
    std::vector<std::string>& lines = log.lines;
    fake.webSocket("/chat", {});
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        reports = {};
        lines.clear();
        openAndWait("/chat");
        fake.sendToWebSockets("one");
        // The length is given because the data holds a zero byte, where a plain C string would
        // end: 12 letters, the zero and one more byte make 14.
        fake.sendBinaryToWebSockets(QByteArray("secret-bytes\0\x01", 14));
        fake.sendBinaryToWebSockets("two?");
        // This text follows both binary messages on the same connection, so its arrival shows that
        // they have been handled.
        fake.sendToWebSockets("two");
        ASSERT_TRUE(pumpUntil([&] { return reports.texts.size() == 2; }));
        settle();
        EXPECT_EQ(reports.texts, (std::vector<QString>{"one", "two"}));
        ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
        EXPECT_NE(lines[0].find("binary message of 14 bytes from 127.0.0.1"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("secret-bytes"), std::string::npos) << "the bytes themselves are never logged";
        EXPECT_EQ(reports.ends(), 0) << "a binary message does not end the connection";
        client.close();
        ASSERT_TRUE(pumpUntil([&] { return fake.openWebSockets() == 0; }));
    }
}

TEST_F(WebSocketClientTest, ARefusedUpgradeFailsOnceWithItsStatus) {
    ASSERT_TRUE(trusted && fake.ok());
    for (int status : {401, 403, 500}) {
        // Each status gets its own server, reports and client, so that no count carries over from
        // the round before.
        FakePlatform refusing;
        refusing.webSocket("/ws", {{}, status, false});
        Reports seen;
        WebSocketClient refused(seen.handlers());
        refused.open(QNetworkRequest(QUrl("wss://" + QString::fromUtf8(refusing.hostPort()) + "/ws")));
        ASSERT_TRUE(pumpUntil([&] { return seen.ends() > 0; })) << status;
        settle();
        ASSERT_EQ(seen.failures.size(), 1u) << status;
        EXPECT_EQ(seen.failures[0].httpStatus, status) << seen.failures[0].description.toStdString();
        EXPECT_EQ(seen.opened, 0) << status;
        EXPECT_TRUE(seen.closes.empty()) << status;
    }
    // Nothing listening: a failure without a status.
    const QUrl nowhere("wss://" + QString::fromUtf8(fake.hostPort()) + "/ws");
    // The URL was built while the fake was still listening, so it now names a port that has just
    // been given up.
    fake.close();
    client.open(QNetworkRequest(nowhere));
    ASSERT_TRUE(pumpUntil([&] { return reports.ends() > 0; }));
    settle();
    ASSERT_EQ(reports.failures.size(), 1u);
    EXPECT_EQ(reports.failures[0].httpStatus, 0);
}

TEST_F(WebSocketClientTest, AFailureHandlerMayOpenAgainAndOnlyTheNewConnectionReports) {
    ASSERT_TRUE(trusted && fake.ok());
    fake.webSocket("/chat", {{"hello again"}, 0, false});
    int failures = 0;
    std::vector<QString> texts;
    // The failure handler needs the client's address before the client exists, so it captures this
    // pointer, which is set before the first open().
    WebSocketClient* self = nullptr;
    WebSocketClient reopening({{}, [&](const QString& t) { texts.push_back(t); },
                               [&](const WebSocketFailure&) {
                                   // Only the first failure opens again. A repeated report for the
                                   // old connection would raise the count to 2 instead of starting
                                   // another round.
                                   if (++failures == 1) self->open(request("/chat"));
                               },
                               {}});
    self = &reopening;
    reopening.open(QNetworkRequest(QUrl("wss://" + QString::fromUtf8(fake.hostPort()) + "/nothing-here")));
    ASSERT_TRUE(pumpUntil([&] { return texts.size() == 1; }));
    settle();
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(texts.front(), "hello again");
}

TEST(RefusedUpgradeStatus, ReadsTheStatusOnlyFromARefusedUpgradesText) {
    struct Case {
        const char* text;
        int status;
    };
    // The prefix alone is not enough: the text ending in the two digits 40 gives 0.
    const Case cases[] = {
        {"QWebSocketPrivate::processHandshake: Unhandled http status code: 401 (Unauthorized).", 401},
        {"QWebSocketPrivate::processHandshake: Unhandled http status code: 503 (Service Unavailable).", 503},
        {"The remote host closed the connection", 0},
        {"Unhandled http status code: 40", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(refusedUpgradeStatus(c.text), c.status) << c.text;
}

}  // namespace
}  // namespace hv::net
