// The fake platform the destinations' tests talk to: its routes and request
// log, its held-open event streams and their drop, its WebSockets (frames,
// upgrade headers, a refusal), certificate checks that stay on, and the
// same fake as a program of its own.
#include "tests/support/qt/FakePlatform.h"

#include <fstream>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>

#include "platform/foundation/Value.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DestinationQtApp.h"

namespace hv::test {
namespace {

class FakePlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake.ok()) << fake.error().toStdString();
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
    }
    QNetworkReply* send(const QByteArray& method, const QByteArray& url, const QByteArray& body = {}) {
        QNetworkRequest request(QUrl(QString::fromUtf8(url)));
        request.setRawHeader("X-Probe", "p1");
        request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
        return network.sendCustomRequest(request, method, body);
    }
    QByteArray finished(QNetworkReply* reply) {
        EXPECT_TRUE(pumpUntil([&] { return reply->isFinished(); }));
        reply->deleteLater();
        return reply->readAll();
    }

    QApplication& app = destinationQtApp();
    FakePlatform fake;
    QNetworkAccessManager network;
};

TEST_F(FakePlatformTest, TheLongestRouteAnswersAndEveryRequestIsLogged) {
    fake.route("*", "/v1/", FakeResponse::json(R"({"any":1})"));
    fake.route("POST", "/v1/items", [](const FakeRequest& r) { return FakeResponse::text("got " + r.body, 201); });
    FakeResponse late = FakeResponse::text("late");
    late.delayMs = 50;
    late.headers = {{"X-Extra", "yes"}};
    fake.route("GET", "/v1/late", late);

    QNetworkReply* post = send("POST", fake.url("/v1/items/7?a=1&b=x%20y"), "hello");
    EXPECT_EQ(finished(post), "got hello");
    EXPECT_EQ(post->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    EXPECT_EQ(finished(send("GET", fake.url("/v1/items"))), R"({"any":1})") << "another method";
    QNetworkReply* delayed = send("GET", fake.url("/v1/late"));
    EXPECT_EQ(finished(delayed), "late");
    EXPECT_EQ(delayed->rawHeader("X-Extra"), "yes");
    QNetworkReply* unrouted = send("GET", fake.url("/elsewhere"));
    finished(unrouted);
    EXPECT_EQ(unrouted->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

    ASSERT_EQ(fake.requests().size(), 4u);
    const FakeRequest& first = fake.requests().front();
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/v1/items/7");
    EXPECT_EQ(first.query, "a=1&b=x%20y");
    EXPECT_EQ(first.queryField("b"), "x y");
    EXPECT_EQ(first.header("x-probe"), "p1");
    EXPECT_EQ(first.body, "hello");
    EXPECT_EQ(fake.requestCount("GET", "/v1/"), 2);
    const QJsonObject line = QJsonDocument::fromJson(FakePlatform::jsonLine(first)).object();
    EXPECT_EQ(line.value("body").toString(), "hello");
    EXPECT_EQ(line.value("body_base64").toString(), "aGVsbG8=");
}

TEST_F(FakePlatformTest, AnEventStreamStaysOpenUntilItsScriptedDrop) {
    fake.eventStream("/held", {200, "text/event-stream", {"data: one\n", "\n"}, 0, false});
    fake.eventStream("/dropping", {200, "text/event-stream", {"data: a\n\n", "data: b"}, 10, true});

    QNetworkReply* held = send("GET", fake.url("/held"));
    QByteArray got;
    QObject::connect(held, &QNetworkReply::readyRead, held, [&] { got += held->readAll(); });
    ASSERT_TRUE(pumpUntil([&] { return got == "data: one\n\n"; })) << got.toStdString();
    fake.sendToEventStreams("data: two\n\n");
    ASSERT_TRUE(pumpUntil([&] { return got.endsWith("data: two\n\n"); }));
    EXPECT_FALSE(held->isFinished());
    EXPECT_EQ(fake.openEventStreams(), 1);

    QNetworkReply* dropping = send("GET", fake.url("/dropping"));
    QByteArray before;
    QObject::connect(dropping, &QNetworkReply::readyRead, dropping, [&] { before += dropping->readAll(); });
    ASSERT_TRUE(pumpUntil([&] { return dropping->isFinished(); }));
    before += dropping->readAll();
    EXPECT_EQ(before, "data: a\n\ndata: b");
    EXPECT_NE(dropping->error(), QNetworkReply::NoError) << "a drop is not an orderly end";
    held->abort();
}

TEST_F(FakePlatformTest, WebSocketsGetTheirFramesAndTheirUpgradeHeadersAreLogged) {
    fake.webSocket("/chat", {{"hello", "welcome"}, 0, false});
    fake.webSocket("/private", {{}, 401, false});

    QWebSocket client;
    std::vector<QString> frames;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& m) { frames.push_back(m); });
    QNetworkRequest request(QUrl("wss://" + QString::fromUtf8(fake.hostPort()) + "/chat"));
    request.setRawHeader("Authorization", "Bearer t-1");
    client.open(request);
    ASSERT_TRUE(pumpUntil([&] { return frames.size() == 2; }));
    EXPECT_EQ(frames, (std::vector<QString>{"hello", "welcome"}));
    client.sendTextMessage("PING");
    ASSERT_TRUE(pumpUntil([&] { return !fake.webSocketMessages().empty(); }));
    EXPECT_EQ(fake.webSocketMessages().front(), "PING");
    fake.sendToWebSockets("later");
    EXPECT_TRUE(pumpUntil([&] { return frames.size() == 3; }));
    ASSERT_FALSE(fake.requests().empty());
    EXPECT_TRUE(fake.requests().front().webSocketUpgrade);
    EXPECT_EQ(fake.requests().front().header("Authorization"), "Bearer t-1");

    QWebSocket refused;
    bool failed = false;
    QObject::connect(&refused, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), [&] { failed = true; });
    refused.open(QUrl("wss://" + QString::fromUtf8(fake.hostPort()) + "/private"));
    EXPECT_TRUE(pumpUntil([&] { return failed; }));
    EXPECT_NE(refused.state(), QAbstractSocket::ConnectedState);
}

TEST_F(FakePlatformTest, ACertificateOfAnotherAuthorityIsRefused) {
    FakePlatform foreign(FakePlatform::Options{true, true});
    ASSERT_TRUE(foreign.ok()) << foreign.error().toStdString();
    foreign.route("GET", "/", FakeResponse::text("secret page"));
    QNetworkReply* reply = send("GET", foreign.url("/"));
    EXPECT_EQ(finished(reply), "");
    EXPECT_EQ(reply->error(), QNetworkReply::SslHandshakeFailedError);
    EXPECT_TRUE(foreign.requests().empty());
}

TEST_F(FakePlatformTest, AsAProgramItServesItsScriptAndLogsJSONLines) {
    TempDir dir;
    std::ofstream(dir / "script.json") << R"({"routes": [{"method": "GET", "path": "/hello", "status": 200,
        "content_type": "text/plain", "body": "hi there", "headers": {"X-From": "script"}}]})";
    ChildProcess helper({HV_FAKE_PLATFORM_PROGRAM, (dir / "script.json").string(), (dir / "log.jsonl").string()});
    ASSERT_TRUE(helper.readUntil([](const std::string& out) { return out.find('\n') != std::string::npos; }, 30));
    const int port = std::stoi(helper.output().substr(5));
    QNetworkReply* reply = send("GET", "https://localhost:" + QByteArray::number(port) + "/hello?q=1");
    EXPECT_EQ(finished(reply), "hi there");
    EXPECT_EQ(reply->rawHeader("X-From"), "script");
    std::ifstream log(dir / "log.jsonl");
    std::string line;
    std::getline(log, line);
    const Value logged = Value::parse(line);
    EXPECT_EQ(logged.value("path", ""), "/hello");
    EXPECT_EQ(logged.value("query", ""), "q=1");
}

}  // namespace
}  // namespace hv::test
