// The studio's network as tests run it, in the running studio under Xvfb: a
// request of the network factory and a page of the login sheet reach an https
// server whose certificate the run's test authority signed; the same server
// with a certificate of another authority is refused by both, the refusal is
// logged and the sheet shows no page of it.
#include "tests/support/RunningStudio.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QWebEngineView>

#include "engine/destination/MyWebView.h"
#include "platform/net/NetworkAccess.h"
#include "tests/support/RtmpTestTls.h"

namespace hv::test {
namespace {

// The trusted server's page is green, the refused one's red: a refused load
// may leave the last page showing, but never shows the refused server's.
QByteArray page(const char* colour) {
    return QByteArray("<!DOCTYPE html><html><head><title>served</title></head><body style=\"margin:0;background:") +
           colour + "\"><p>served by the test server</p></body></html>";
}
const QByteArray kGreenPage = page("#00c800");
const QByteArray kRedPage = page("#c80000");

// An https server on 127.0.0.1 with the given certificate; counts the requests
// for its page that reached it (a browser also asks for an icon).
class HttpsServer {
public:
    HttpsServer(const std::string& certFile, const std::string& keyFile, QByteArray page) : mPage(std::move(page)) {
        QFile cert(QString::fromStdString(certFile)), key(QString::fromStdString(keyFile));
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) return;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(cert.readAll(), QSsl::Pem));
        const QByteArray pem = key.readAll();
        QSslKey privateKey(pem, QSsl::Rsa, QSsl::Pem);
        if (privateKey.isNull()) privateKey = QSslKey(pem, QSsl::Ec, QSsl::Pem);
        config.setPrivateKey(privateKey);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients show no certificate
        mServer.setSslConfiguration(config);
        QObject::connect(&mServer, &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* socket = mServer.nextPendingConnection()) serve(socket);
        });
        mServer.listen(QHostAddress::LocalHost);
    }
    bool listening() const { return mServer.isListening(); }
    QUrl url() const { return QUrl(QStringLiteral("https://localhost:%1/page").arg(mServer.serverPort())); }
    int requests() const { return mRequests; }

private:
    void serve(QTcpSocket* socket) {
        auto head = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
            *head += socket->readAll();
            if (!head->contains("\r\n\r\n")) return;
            if (head->startsWith("GET /page ")) ++mRequests;
            head->clear();
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                          QByteArray::number(mPage.size()) + "\r\n\r\n" + mPage);
        });
    }

    QByteArray mPage;
    QSslServer mServer;
    int mRequests = 0;
};

class StudioNetworkTest : public RunningStudio {};

TEST_F(StudioNetworkTest, TheRunsAuthorityIsTrustedAndAnotherIsRefusedByRequestsAndTheLoginSheet) {
    HV_REQUIRE_PEER("HV_TEST_TLS_CA");
    HV_REQUIRE_PEER("HV_TEST_TLS_CERT");
    HV_REQUIRE_PEER("HV_TEST_TLS_KEY");
    TempDir otherAuthority;
    RtmpTestCa stranger(otherAuthority.path());
    ASSERT_TRUE(stranger.ok()) << stranger.error();
    const RtmpTestCa::ServerCert strangers = stranger.makeServerCert("localhost", "DNS:localhost,IP:127.0.0.1");
    ASSERT_FALSE(strangers.cert.empty()) << stranger.error();
    if (!prepareHome()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";

    withStudio([&](MainWindow&, ViewController& controller) {
        HttpsServer trusted(*peerVariable("HV_TEST_TLS_CERT"), *peerVariable("HV_TEST_TLS_KEY"), kGreenPage);
        HttpsServer untrusted(strangers.cert.string(), strangers.key.string(), kRedPage);
        ASSERT_TRUE(trusted.listening() && untrusted.listening());

        // A request of the factory.
        auto network = net::makeNetworkAccessManager();
        const auto get = [&](const QUrl& url) {
            QNetworkReply* reply = network->get(QNetworkRequest(url));
            EXPECT_TRUE(pumpUntil([&] { return reply->isFinished(); }));
            reply->deleteLater();
            return std::make_pair(reply->error(), reply->readAll());
        };
        const auto [trustedError, body] = get(trusted.url());
        EXPECT_EQ(trustedError, QNetworkReply::NoError);
        EXPECT_EQ(body, kGreenPage);
        EXPECT_EQ(trusted.requests(), 1);
        EXPECT_EQ(get(untrusted.url()).first, QNetworkReply::SslHandshakeFailedError);
        EXPECT_EQ(untrusted.requests(), 0) << "nothing was sent over the refused connection";
        EXPECT_NE(studioLog().find("network: the certificate of localhost was refused"), std::string::npos);

        // A page of the login sheet, as a destination shows its sign-in page.
        MyWebView sheet(&controller);
        bool finished = false, loaded = false;
        QObject::connect(sheet.webView(), &QWebEngineView::loadFinished, [&](bool ok) {
            finished = true;
            loaded = ok;
        });
        sheet.webView()->load(trusted.url());
        sheet.show();
        ASSERT_TRUE(pumpUntil([&] { return finished; }));
        EXPECT_TRUE(loaded) << "the trusted page loads in the sheet";
        const auto shows = [&](auto isColour) {
            const QImage shot = sheet.webView()->grab().toImage();
            return countPixels(shot, shot.rect(), isColour) > shot.width() * shot.height() / 4;
        };
        const auto greenShown = [&] { return shows([](QColor c) { return c.green() > 150 && c.red() < 60 && c.blue() < 60; }); };
        const auto redShown = [&] { return shows([](QColor c) { return c.red() > 150 && c.green() < 60 && c.blue() < 60; }); };
        EXPECT_TRUE(pumpUntil(greenShown)) << "the page shows in the sheet";
        EXPECT_GE(trusted.requests(), 2) << "the sheet asked the trusted server for its page";

        finished = false;
        sheet.webView()->load(untrusted.url());
        ASSERT_TRUE(pumpUntil([&] { return finished; }));
        EXPECT_FALSE(loaded) << "the refused load reports failure";
        EXPECT_FALSE(pumpUntil(redShown, 3)) << "no page of the refused server shows";
        EXPECT_EQ(untrusted.requests(), 0) << "nothing reached the refused server";
        EXPECT_NE(studioLog().find("login sheet: the certificate of localhost was refused"), std::string::npos);
        sheet.doCancel();
    });
}

}  // namespace
}  // namespace hv::test
