#pragma once
// Restream's side on a FakePlatform, as strict as Restream's public developer
// pages describe it: the login page, the API v2 calls the destination makes
// and the two sockets, with what a test scripts.
//
//   GET /login                 needs response_type=code, the registered client id and
//                              exactly the registered redirect_uri (else 400); then
//                              302 to that URI + "?code=<code>&scope=<scopes>&state=<state>"
//                              (a new code each time, the first kCode)
//   POST /oauth/token          the client's id and secret (Basic header or form);
//                              authorization_code: a code not yet used and the
//                              registered redirect_uri; refresh_token: a refresh
//                              token of the last pair, which the new pair replaces
//   GET /v2/user/profile       {"email"}; Bearer needed, scope profile.read
//   GET /v2/platform/all       public: Twitch (1) and YouTube (5) with their logos,
//                              served by the fake at /logos/<id>.png
//   GET /v2/server/all         public: the servers (id → rtmpUrl)
//   GET /v2/user/ingest        {"ingestId"}; scope stream.read
//   GET /v2/user/streamKey     {"streamKey"}; scope stream.read
//   GET /v2/user/channel/all   one enabled Twitch channel; scope channel.read
//   GET /ws?accessToken=       the sockets: upgrades without a token or with a refused one get 401
//
// A private call without "Authorization: Bearer <token>", with a token it did
// not issue, or with one refuse(token) named, answers 401 with Restream's
// error object; one whose application lacks the call's scope (scopes are
// chosen in the application's settings, not on the login page) answers 403.
// Tokens are issued at its token endpoint, or to the maker's exchange for one
// of its codes or refresh tokens (exchangedByMaker).
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QColor>
#include <QUrl>

#include "tests/support/PngBytes.h"
#include "tests/support/qt/FakePlatform.h"

namespace hv::test {

class FakeRestream {
public:
    static constexpr const char* kCode = "rsCode91";
    static constexpr const char* kClientID = "b2d8e413-6c0a-47f9-a25b-9d3f71c08e4a";
    static constexpr const char* kClientSecret = "rs-secret-5Fh2kQ9w";
    // The logos' colours: Twitch's purple and YouTube's red.
    static QColor twitchLogo() { return QColor(0x91, 0x46, 0xff); }
    static QColor youtubeLogo() { return QColor(0xff, 0x00, 0x00); }

    std::string email = "ann@example.com";
    std::string ingestID = "7";
    std::string rtmpUrl = "rtmp://127.0.0.1/live";
    std::string streamKey = "re_77_k3y";
    // The application as registered with Restream: its client id, its redirect
    // URI (by default the maker's page on the fake's "localhost" name) and scopes.
    std::string clientID = kClientID;
    std::string clientSecret = kClientSecret;
    std::string registeredRedirect;
    std::set<std::string> scopes{"profile.read", "stream.read", "channel.read", "chat.read"};
    // Every code and token it handed out, for the log checks.
    std::vector<std::string> secrets;

    explicit FakeRestream(FakePlatform& platform)
        : registeredRedirect("https://" + platform.localhostPort().toStdString() + "/mac/halvolive"),
          mPlatform(platform) {
        platform.route("GET", "/login", [this](const FakeRequest& r) { return login(r); });
        platform.route("POST", "/oauth/token", [this](const FakeRequest& r) { return token(r); });
        platform.route("GET", "/mac/halvolive", FakeResponse::text("the maker's page"));
        platform.route("GET", "/v2/user/profile", [this](const FakeRequest& r) {
            if (auto refused = refusal(r, "profile.read")) return *refused;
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
            return FakeResponse::json(
                QByteArray::fromStdString(R"([{"id":1,"rtmpUrl":"rtmp://elsewhere/live"},{"id":)" + ingestID +
                                          R"(,"rtmpUrl":")" + rtmpUrl + R"("}])"));
        });
        platform.route("GET", "/v2/user/ingest", [this](const FakeRequest& r) {
            if (auto refused = refusal(r, "stream.read")) return *refused;
            return FakeResponse::json(QByteArray::fromStdString(R"({"ingestId":)" + ingestID + "}"));
        });
        platform.route("GET", "/v2/user/streamKey", [this](const FakeRequest& r) {
            if (auto refused = refusal(r, "stream.read")) return *refused;
            return FakeResponse::json(QByteArray::fromStdString(R"({"streamKey":")" + streamKey + R"("})"));
        });
        platform.route("GET", "/v2/user/channel/all", [this](const FakeRequest& r) {
            if (auto refused = refusal(r, "channel.read")) return *refused;
            return FakeResponse::json(R"([{"enabled":true,"streamingPlatformId":1,"url":"https://twitch.test/ann",)"
                                      R"("embedUrl":"https://twitch.test/embed/ann"}])");
        });
        FakeWebSocket sockets;
        sockets.refuse = [this](const FakeRequest& r) {
            const std::string token = r.queryField("accessToken").value_or("").toStdString();
            return token.empty() || mRefused.count(token) || !mAccess.count(token) ? 401 : 0;
        };
        platform.webSocket("/ws", sockets);
    }

    void refuse(const std::string& token) { mRefused.insert(token); }
    // The maker's exchange traded `value` (a code or refresh token issued
    // here) for `token` and `refresh`: true when Restream would have.
    bool exchangedByMaker(const std::string& value, const std::string& token, const std::string& refresh) {
        if (!mCodes.erase(value) && !replaced(value)) return false;
        mAccess[token] = refresh;
        return true;
    }

    // The token of a request: its Bearer header, else its socket query.
    static std::string tokenOf(const FakeRequest& r) {
        const QByteArray bearer = r.header("Authorization");
        if (bearer.startsWith("Bearer ")) return bearer.mid(7).toStdString();
        return r.queryField("accessToken").value_or("").toStdString();
    }

private:
    static FakeResponse error(int status, const char* name, const char* message) {
        return FakeResponse::json(QByteArray(R"({"error":{"statusCode":)") + QByteArray::number(status) +
                                      R"(,"status":)" + QByteArray::number(status) + R"(,"code":)" +
                                      QByteArray::number(status) + R"(,"message":")" + message + R"(","name":")" +
                                      name + R"("}})",
                                  status);
    }

    // A refresh token of a live pair: the pair goes (the new one replaces it).
    bool replaced(const std::string& refresh) {
        for (auto it = mAccess.begin(); it != mAccess.end(); ++it)
            if (!refresh.empty() && it->second == refresh) {
                mAccess.erase(it);
                return true;
            }
        return false;
    }
    FakeResponse token(const FakeRequest& r) {
        const auto field = [&r](const char* name) { return r.formField(name).value_or("").toStdString(); };
        std::string id = field("client_id"), secret = field("client_secret");
        if (const QByteArray basic = r.header("Authorization"); basic.startsWith("Basic ")) {
            const QByteArray pair = QByteArray::fromBase64(basic.mid(6));
            id = pair.left(pair.indexOf(':')).toStdString();
            secret = pair.mid(pair.indexOf(':') + 1).toStdString();
        }
        if (id != clientID || secret.empty() || secret != clientSecret)
            return error(401, "invalid_client", "Invalid client: client is invalid");
        const std::string grant = field("grant_type");
        if (grant == "authorization_code") {
            if (field("redirect_uri") != registeredRedirect || !mCodes.erase(field("code")))
                return error(400, "invalid_grant", "Invalid grant: authorization code is invalid");
        } else if (grant != "refresh_token" || !replaced(field("refresh_token"))) {
            return error(400, "invalid_grant", "Invalid grant: refresh token is invalid");
        }
        const std::string n = std::to_string(++mIssued);
        const std::string access = "rsAt" + n + "Vq", refresh = "rsRt" + n + "Lm";
        mAccess[access] = refresh;
        secrets.push_back(access);
        secrets.push_back(refresh);
        return FakeResponse::json(QByteArray::fromStdString(R"({"access_token":")" + access +
                                                            R"(","expires_in":3600,"refresh_token":")" + refresh +
                                                            R"(","token_type":"Bearer"})"));
    }

    FakeResponse login(const FakeRequest& r) {
        const auto field = [&r](const char* name) { return r.queryField(name).value_or("").toStdString(); };
        if (field("response_type") != "code" || field("client_id") != clientID ||
            field("redirect_uri") != registeredRedirect || !r.queryField("state"))
            return FakeResponse::text("Invalid request: the client or its redirect_uri is not registered", 400);
        const std::string code = mCodesIssued++ == 0 ? kCode : kCode + std::string("-") + std::to_string(mCodesIssued);
        mCodes.insert(code);
        secrets.push_back(code);
        QByteArray scope;
        for (const std::string& s : scopes) scope += (scope.isEmpty() ? "" : " ") + QByteArray::fromStdString(s);
        FakeResponse moved;
        moved.status = 302;
        moved.contentType = "text/html";
        moved.headers.push_back(
            {"Location", QByteArray::fromStdString(registeredRedirect) + "?code=" + QByteArray::fromStdString(code) +
                             "&scope=" + QUrl::toPercentEncoding(QString::fromUtf8(scope)) +
                             "&state=" + QUrl::toPercentEncoding(QString::fromUtf8(*r.queryField("state")))});
        return moved;
    }

    std::optional<FakeResponse> refusal(const FakeRequest& r, const std::string& scope) const {
        if (!r.header("Authorization").startsWith("Bearer ")) return error(401, "invalid_request", "Unauthorized");
        const std::string token = tokenOf(r);
        if (token.empty() || mRefused.count(token) || !mAccess.count(token))
            return error(401, "invalid_token", "Invalid token: access token is invalid");
        if (!scopes.count(scope)) return error(403, "insufficient_scope", "Insufficient scope");
        return std::nullopt;
    }

    FakePlatform& mPlatform;
    std::set<std::string> mRefused, mCodes;
    std::map<std::string, std::string> mAccess;  // issued access token -> its refresh token
    int mIssued = 0, mCodesIssued = 0;
};

}  // namespace hv::test
