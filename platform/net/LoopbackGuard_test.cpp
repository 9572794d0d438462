#include "platform/net/LoopbackGuard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Process.h"
#include "platform/net/NetworkAccess.h"
#include "platform/rtmp/RtmpConnection.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/WidgetPump.h"

namespace hv::net {
namespace {

// Asked to, the guard names every connection it lets through (tests that
// prove nothing leaves the studio read these lines).
TEST(LoopbackGuard, TracesAllowedConnectionsOnlyWhenAsked) {
    std::vector<std::string> lines;
    setPlatformLogSink([&](const std::string& line) { lines.push_back(line); });
    const bool wasEnabled = LoopbackGuard::enabled();
    LoopbackGuard::setEnabled(true);
    EXPECT_TRUE(LoopbackGuard::allows("https", "127.0.0.1"));
    setenv("HV_TEST_TRACE_CONNECTIONS", "1", 1);
    EXPECT_TRUE(LoopbackGuard::allows("WSS", "localhost"));
    unsetenv("HV_TEST_TRACE_CONNECTIONS");
    LoopbackGuard::setEnabled(wasEnabled);
    setPlatformLogSink(nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"loopback guard allowed wss://localhost"});
}

TEST(LoopbackGuard, KnowsTheLoopbackHosts) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},       {"127.255.3.4", true},     {"::1", true},           {"[::1]", true},
        {"localhost", true},       {"LocalHost.", true},      {"www.localhost", true}, {"m.web.localhost", true},
        {"::ffff:127.0.0.9", true}, {"128.0.0.1", false},     {"10.0.0.1", false},     {"192.0.2.2", false},
        {"::2", false},            {"localhost.example", false}, {"notlocalhost", false}, {"example.com", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(LoopbackGuard::isLoopbackHost(c.host), c.loopback) << c.host;
}

// An address of this machine that is not loopback, or none.
QHostAddress outsideAddressOfThisMachine() {
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol) return address;
    return {};
}

// True once `request` holds an HTTP request's head and as many bytes of body
// as its Content-Length names.
bool wholeRequest(const QByteArray& request) {
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    if (headEnd < 0) return false;
    qsizetype length = 0;
    for (const QByteArray& line : request.left(headEnd).split('\n')) {
        const QByteArray field = line.trimmed();
        if (field.toLower().startsWith("content-length:")) length = field.mid(15).trimmed().toLongLong();
    }
    return request.size() - (headEnd + 4) >= length;
}

// A listener on every address of this machine that counts the connections
// it accepts and answers each with `answer`.
struct CountingListener {
    QTcpServer server;
    std::vector<quint16> peers;  // the peer ports it accepted, in order
    QByteArray answer;

    explicit CountingListener(QByteArray reply = {}) : answer(std::move(reply)) {
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                peers.push_back(s->peerPort());
                if (!answer.isEmpty()) {
                    // It answers once it holds the whole request, body and all.
                    auto request = std::make_shared<QByteArray>();
                    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, request] {
                        request->append(s->readAll());
                        if (!wholeRequest(*request)) return;
                        s->write(answer);
                        s->disconnectFromHost();
                    });
                }
            }
        });
    }
};

// After the refusal, a connection of the test's own must be the first and
// only one the listener ever accepted.
void expectNoConnectionReached(CountingListener& listener, const QHostAddress& address) {
    QTcpSocket probe;
    probe.connectToHost(address, listener.server.serverPort());
    ASSERT_TRUE(test::pumpUntil([&] { return probe.state() == QAbstractSocket::ConnectedState; }));
    ASSERT_TRUE(test::pumpUntil([&] { return !listener.peers.empty() && listener.peers.back() == probe.localPort(); }));
    EXPECT_EQ(listener.peers.size(), 1u) << "the refused connection reached the listener";
}

TEST(LoopbackGuard, RefusesEveryRoadToAnotherAddressOfThisMachineBeforeASocketOpens) {
    test::offscreenQtApp();
    ASSERT_TRUE(LoopbackGuard::enabled()) << "test programs run with the guard on";
    const QHostAddress outside = outsideAddressOfThisMachine();
    if (outside.isNull()) GTEST_SKIP() << "this machine has no address outside loopback";
    const QString outsideHost = outside.toString();

    struct Road {
        const char* name;
        std::function<bool(quint16 port)> refusedAtOnce;  // true when the road reported the refusal
    };
    auto manager = makeNetworkAccessManager();
    CountingListener redirector("HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: http://" + outsideHost.toUtf8() +
                                ":%PORT%/elsewhere\r\n\r\n");
    ASSERT_TRUE(redirector.server.listen(QHostAddress::LocalHost));

    const Road roads[] = {
        {"GET", [&](quint16 port) {
             QNetworkReply* reply = manager->get(QNetworkRequest(QUrl(QStringLiteral("http://%1:%2/").arg(outsideHost).arg(port))));
             const bool done = test::pumpUntil([&] { return reply->isFinished(); });
             const bool refused = done && reply->error() == QNetworkReply::ConnectionRefusedError;
             reply->deleteLater();
             return refused;
         }},
        {"redirect", [&](quint16 port) {
             redirector.answer.replace("%PORT%", QByteArray::number(port));
             const QUrl start(QStringLiteral("http://127.0.0.1:%1/start").arg(redirector.server.serverPort()));
             QNetworkReply* reply = manager->get(QNetworkRequest(start));
             const bool done = test::pumpUntil([&] { return reply->isFinished(); });
             reply->deleteLater();
             return done && reply->error() != QNetworkReply::NoError && redirector.peers.size() == 1;
         }},
        {"WebSocket", [&](quint16 port) {
             QWebSocket socket;
             bool failed = false;
             QObject::connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), [&](QAbstractSocket::SocketError e) {
                 failed = e == QAbstractSocket::ConnectionRefusedError;
             });
             QNetworkRequest request(QUrl(QStringLiteral("ws://%1:%2/socket").arg(outsideHost).arg(port)));
             const bool opened = openWebSocket(socket, request);
             return !opened && test::pumpUntil([&] { return failed; });
         }},
        {"RTMP", [&](quint16 port) {
             rtmp::RtmpConnection connection;
             if (!connection.setupUrl("rtmp://" + outsideHost.toStdString() + ":" + std::to_string(port) + "/live"))
                 return false;
             connection.addStream("guarded");
             connection.setTimeout(5);
             return !connection.connect() && connection.lastErrorCode() == rtmp::ErrorCode::ConnectionFailed;
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        CountingListener listener;
        ASSERT_TRUE(listener.server.listen(QHostAddress::Any));
        const quint16 port = listener.server.serverPort();
        EXPECT_TRUE(road.refusedAtOnce(port));
        const std::vector<std::string> refusals = LoopbackGuard::takeRefusals();
        const std::string scheme = road.name == std::string("WebSocket") ? "ws" : road.name == std::string("RTMP") ? "rtmp" : "http";
        EXPECT_EQ(refusals, std::vector<std::string>{scheme + "://" + outsideHost.toStdString()});
        expectNoConnectionReached(listener, outside);
    }
}

TEST(LoopbackGuard, LetsLoopbackRequestsThrough) {
    test::offscreenQtApp();
    CountingListener listener("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_TRUE(listener.server.listen(QHostAddress::LocalHost));
    auto manager = makeNetworkAccessManager();
    for (const char* host : {"127.0.0.1", "localhost"}) {
        QNetworkReply* reply =
            manager->get(QNetworkRequest(QUrl(QStringLiteral("http://%1:%2/").arg(host).arg(listener.server.serverPort()))));
        ASSERT_TRUE(test::pumpUntil([&] { return reply->isFinished(); }));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << host << reply->errorString().toStdString();
        EXPECT_EQ(reply->readAll(), "ok");
        reply->deleteLater();
    }
    EXPECT_TRUE(LoopbackGuard::takeRefusals().empty());
}

// The destinations keep their managers on network threads of their own and
// let each reply go there once it has answered: the guard's check of a
// redirect rides on every reply and goes with it, however Qt's network
// threads hand the reply's connections back. (The thread is joined, and the
// counts are atomics: nothing of the test itself crosses threads through
// Qt's queues.) Each request is sent once the one before has answered: Qt
// 6.4, following a redirect while the same manager has other requests under
// way, loses the objects of one of them for good (found as a leak at exit in
// one run of twenty; never with the requests one after another, nor without
// a redirect).
TEST(LoopbackGuard, ARedirectCheckedOnAManagersOwnThreadGoesWithItsReply) {
    test::offscreenQtApp();
    CountingListener target("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_TRUE(target.server.listen(QHostAddress::LocalHost));
    CountingListener redirector("HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: http://127.0.0.1:" +
                                QByteArray::number(target.server.serverPort()) + "/there\r\n\r\n");
    ASSERT_TRUE(redirector.server.listen(QHostAddress::LocalHost));
    const QUrl start(QStringLiteral("http://127.0.0.1:%1/here").arg(redirector.server.serverPort()));

    constexpr int kRequests = 8;
    std::atomic<int> followed{0}, answered{0};
    std::atomic<bool> done{false};
    std::thread network([&] {
        QNetworkAccessManager* manager = createNetworkAccessManager(nullptr);
        QEventLoop loop;
        int finished = 0;
        std::function<void()> send = [&] {
            QNetworkRequest request(start);
            request.setTransferTimeout(30000);
            QNetworkReply* reply = manager->get(request);
            QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
                if (reply->url().path() == "/there") ++followed;
                if (reply->error() == QNetworkReply::NoError && reply->readAll() == "ok") ++answered;
                reply->deleteLater();
                if (++finished == kRequests)
                    loop.quit();
                else
                    send();
            });
        };
        send();
        loop.exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete manager;
        done = true;
    });
    const bool ended = test::pumpUntil([&] { return done.load(); });
    network.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(followed, kRequests);
    EXPECT_EQ(answered, kRequests);
    EXPECT_TRUE(LoopbackGuard::takeRefusals().empty());
}

// A request with a body follows no redirect, with the guard on (test builds)
// or off (the shipped studio): Qt 6.4, following a redirected POST while the
// same manager has other requests under way, may read the body it has dropped
// and crash. Each ends with the redirect's own status, nothing reaches the
// place it names, and the log says why; a GET beside them still follows.
TEST(NetworkAccess, RequestsWithABodyFollowNoRedirect) {
    test::offscreenQtApp();
    std::vector<std::string> lines;
    setPlatformLogSink([&](const std::string& line) { lines.push_back(line); });
    CountingListener target("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_TRUE(target.server.listen(QHostAddress::LocalHost));
    CountingListener redirector("HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: http://127.0.0.1:" +
                                QByteArray::number(target.server.serverPort()) + "/there\r\n\r\n");
    ASSERT_TRUE(redirector.server.listen(QHostAddress::LocalHost));
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/here").arg(redirector.server.serverPort())));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    for (const bool guarded : {true, false}) {
        SCOPED_TRACE(guarded ? "guard on" : "guard off");
        LoopbackGuard::setEnabled(guarded);
        target.peers.clear();
        lines.clear();
        auto manager = makeNetworkAccessManager();
        std::vector<QNetworkReply*> withBodies;
        for (int i = 0; i < 8; ++i) withBodies.push_back(manager->post(request, QByteArray(20000, 'x')));
        withBodies.push_back(manager->put(request, QByteArray("put")));
        withBodies.push_back(manager->sendCustomRequest(request, "PATCH", QByteArray("{}")));
        QNetworkReply* get = manager->get(request);
        const bool finished = test::pumpUntil([&] {
            return get->isFinished() && std::all_of(withBodies.begin(), withBodies.end(),
                                                    [](QNetworkReply* reply) { return reply->isFinished(); });
        });
        LoopbackGuard::setEnabled(true);
        ASSERT_TRUE(finished);
        for (QNetworkReply* reply : withBodies) {
            EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
            EXPECT_EQ(reply->url().path().toStdString(), "/here");
            reply->deleteLater();
        }
        EXPECT_EQ(get->url().path().toStdString(), "/there");
        EXPECT_EQ(get->readAll(), "ok");
        get->deleteLater();
        EXPECT_EQ(target.peers.size(), 1u) << "only the GET reached the place the redirects name";
        const std::string said =
            "network: a request with a body to 127.0.0.1 was answered with a redirect (HTTP 302), "
            "which it does not follow";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), said), std::ptrdiff_t(withBodies.size()));
    }
    setPlatformLogSink(nullptr);
    EXPECT_TRUE(LoopbackGuard::takeRefusals().empty());
}

// A finished reply lets its handlers go on its own thread once every handler
// of its end has run, before the reply itself ends; refused or answered alike.
TEST(NetworkAccess, AFinishedReplyLetsItsHandlersGoOnItsOwnThread) {
    test::offscreenQtApp();
    CountingListener server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_TRUE(server.server.listen(QHostAddress::LocalHost));
    // Ends when the last copy of the handler that holds it ends, and tells where.
    struct Held {
        Held(std::atomic<bool>* r, std::thread::id* w) : released(r), where(w) {}
        Held(const Held&) = delete;
        std::atomic<bool>* released;
        std::thread::id* where;
        ~Held() {
            *where = std::this_thread::get_id();
            released->store(true);
        }
    };
    auto manager = makeNetworkAccessManager();
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("192.0.2.1")}) {
        SCOPED_TRACE(host.toStdString());
        std::atomic<bool> released{false};
        std::thread::id where;
        QNetworkReply* reply = manager->get(QNetworkRequest(QUrl(QStringLiteral("http://%1:%2/x").arg(host).arg(server.server.serverPort()))));
        auto held = std::make_shared<Held>(&released, &where);
        bool ended = false;
        QObject::connect(reply, &QNetworkReply::finished, reply, [held, &ended] { ended = true; });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [held](qint64, qint64) {});
        held.reset();
        ASSERT_TRUE(test::pumpUntil([&] { return ended; }));
        ASSERT_TRUE(test::pumpUntil([&] { return released.load(); })) << "the handlers were kept by the finished reply";
        EXPECT_EQ(where, std::this_thread::get_id());
        reply->deleteLater();
    }
    LoopbackGuard::takeRefusals();
}

// Run only by the test below, in a process of its own: it leaves a refusal behind.
TEST(LoopbackGuard, DISABLED_LeavesARefusalBehind) { LoopbackGuard::allows("https", "example.com"); }

TEST(LoopbackGuard, ARefusalLeftBehindFailsItsTest) {
    const ProcessResult run = runProcess({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                          "--gtest_filter=LoopbackGuard.DISABLED_LeavesARefusalBehind"},
                                         {.timeoutSeconds = test::kGenerousSeconds});
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_NE(run.standardOutput.find("loopback guard refused https://example.com"), std::string::npos)
        << run.standardOutput;
    EXPECT_NE(run.standardOutput.find("[  FAILED  ] LoopbackGuard.DISABLED_LeavesARefusalBehind"), std::string::npos)
        << run.standardOutput;
}

}  // namespace
}  // namespace hv::net
