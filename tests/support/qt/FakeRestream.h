#pragma once
// Restream's side on a FakePlatform: the login page, the API v2 calls the
// destination makes and the two sockets, with what a test scripts.
//
//   GET /login                 302 to the redirect_uri + "/?code=<code>&state=<state>"
//   GET /v2/user/profile       {"email"} (Bearer needed)
//   GET /v2/platform/all       Twitch (1) and YouTube (5) with their logos,
//                              served by the fake at /logos/<id>.png
//   GET /v2/server/all         the servers (id → rtmpUrl)
//   GET /v2/user/ingest        {"ingestId"}; a refused token gets {"error"}
//   GET /v2/user/streamKey     {"streamKey"}; likewise
//   GET /v2/user/channel/all   one enabled Twitch channel
//   GET /ws?accessToken=       the sockets: upgrades with a refused token get 401
//
// A token is refused once refuse(token) named it; the tokens themselves
// come from the emulated exchange.
#include <set>
#include <string>

#include <QColor>
#include <QUrl>

#include "tests/support/PngBytes.h"
#include "tests/support/qt/FakePlatform.h"

namespace hv::test {

class FakeRestream {
public:
    static constexpr const char* kCode = "rsCode91";
    // The logos' colours: Twitch's purple and YouTube's red.
    static QColor twitchLogo() { return QColor(0x91, 0x46, 0xff); }
    static QColor youtubeLogo() { return QColor(0xff, 0x00, 0x00); }

    std::string email = "ann@example.com";
    std::string ingestID = "7";
    std::string rtmpUrl = "rtmp://127.0.0.1/live";
    std::string streamKey = "re_77_k3y";

    explicit FakeRestream(FakePlatform& platform) : mPlatform(platform) {
        platform.route("GET", "/login", [](const FakeRequest& r) {
            FakeResponse moved;
            moved.status = 302;
            moved.contentType = "text/html";
            const QByteArray state = QUrl::toPercentEncoding(QString::fromUtf8(r.queryField("state").value_or("")));
            moved.headers.push_back({"Location", r.queryField("redirect_uri").value_or("") + "/?code=" + kCode +
                                                     "&state=" + state});
            return moved;
        });
        platform.route("GET", "/mac/halvolive", FakeResponse::text("the maker's page"));
        platform.route("GET", "/v2/user/profile", [this](const FakeRequest& r) {
            if (!accepted(r)) return FakeResponse::json(R"({"error":{"code":401}})", 401);
            return FakeResponse::json(QByteArray::fromStdString(R"({"id":77,"email":")" + email + R"("})"));
        });
        platform.route("GET", "/v2/platform/all", [this](const FakeRequest&) {
            return FakeResponse::json(R"([{"id":1,"name":"Twitch","image":{"png":")" + mPlatform.url("/logos/1.png") +
                                      R"("}},{"id":5,"name":"YouTube","image":{"png":")" +
                                      mPlatform.url("/logos/5.png") + R"("}}])");
        });
        platform.route("GET", "/logos/1.png", FakeResponse{200, "image/png", {}, png(twitchLogo(), 32)});
        platform.route("GET", "/logos/5.png", FakeResponse{200, "image/png", {}, png(youtubeLogo(), 32)});
        platform.route("GET", "/v2/server/all", [this](const FakeRequest&) {
            return FakeResponse::json(QByteArray::fromStdString(R"([{"id":1,"rtmpUrl":"rtmp://elsewhere/live"},{"id":)" +
                                                                ingestID + R"(,"rtmpUrl":")" + rtmpUrl + R"("}])"));
        });
        platform.route("GET", "/v2/user/ingest", [this](const FakeRequest& r) {
            if (!accepted(r)) return FakeResponse::json(R"({"error":{"code":401,"message":"expired"}})", 401);
            return FakeResponse::json(QByteArray::fromStdString(R"({"ingestId":)" + ingestID + "}"));
        });
        platform.route("GET", "/v2/user/streamKey", [this](const FakeRequest& r) {
            if (!accepted(r)) return FakeResponse::json(R"({"error":{"code":401}})", 401);
            return FakeResponse::json(QByteArray::fromStdString(R"({"streamKey":")" + streamKey + R"("})"));
        });
        platform.route("GET", "/v2/user/channel/all", [this](const FakeRequest& r) {
            if (!accepted(r)) return FakeResponse::json(R"({"error":{"code":401}})", 401);
            return FakeResponse::json(R"([{"enabled":true,"streamingPlatformId":1,"url":"https://twitch.test/ann",)"
                                      R"("embedUrl":"https://twitch.test/embed/ann"}])");
        });
        FakeWebSocket sockets;
        sockets.refuse = [this](const FakeRequest& r) {
            return mRefused.count(r.queryField("accessToken").value_or("").toStdString()) ? 401 : 0;
        };
        platform.webSocket("/ws", sockets);
    }

    void refuse(const std::string& token) { mRefused.insert(token); }

    // The token of a request: its Bearer header, else its socket query.
    static std::string tokenOf(const FakeRequest& r) {
        const QByteArray bearer = r.header("Authorization");
        if (bearer.startsWith("Bearer ")) return bearer.mid(7).toStdString();
        return r.queryField("accessToken").value_or("").toStdString();
    }

private:
    bool accepted(const FakeRequest& r) const {
        const std::string token = tokenOf(r);
        return !token.empty() && !mRefused.count(token);
    }

    FakePlatform& mPlatform;
    std::set<std::string> mRefused;
};

}  // namespace hv::test
