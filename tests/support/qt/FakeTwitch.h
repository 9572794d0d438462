#pragma once
// Twitch's side on a FakePlatform, as strict as Twitch's public developer
// pages describe it: the identity service, Helix, the ingest list and the
// chat (IRC over a WebSocket), for one account.
//
//   GET  /oauth2/authorize  needs the registered client id, exactly the registered
//                           redirect_uri, response_type=code, known scopes and a
//                           state (else 400); then 302 to that URI + "?code=&scope=&state="
//   POST /oauth2/token      form: client_id, client_secret (always), and for a code
//                           grant_type=authorization_code, code (once) and the
//                           registered redirect_uri; for a refresh
//                           grant_type=refresh_token, refresh_token. 400 otherwise.
//   POST /oauth2/revoke     form: client_id and token; the token stops working
//   GET  /oauth2/validate   "Authorization: OAuth <token>": 200 {client_id, login,
//                           scopes, user_id, expires_in}, else 401 "invalid access token"
//   /helix/…                "Client-Id" of the token's application and "Authorization:
//                           Bearer <token>" on every call (401 otherwise); per call:
//     GET   /helix/users[?login=]           the account, or the login's user
//     GET   /helix/streams/key?broadcaster_id=   scope channel:read:stream_key, own id only
//     PATCH /helix/channels?broadcaster_id=      scope channel:manage:broadcast, a JSON
//                                                body with a non-empty title → 204
//     GET   /helix/streams?user_id=        the viewer count while live
//   GET  /ingests            the ingest list (ingestTemplate / secureIngestTemplate)
//   WSS  /                   IRC: only lines ended by "\r\n" count; CAP REQ is
//                            acknowledged; PASS oauth:<token> then NICK <login> with
//                            a token holding chat:read is welcomed (001 … 376),
//                            else "Login authentication failed"; JOIN #<login> is
//                            confirmed and the channel's waiting messages follow at
//                            once; PRIVMSG needs chat:edit and a joined channel.
//                            Messages carry their tags only on a connection that
//                            had twitch.tv/tags acknowledged.
//
// Tokens are only those it issued: at its token endpoint, or to the maker's
// exchange for one of its codes or refresh tokens (exchangedByMaker, which
// the emulated exchange calls). refuse(token) revokes one.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "tests/support/PngBytes.h"
#include "tests/support/qt/FakePlatform.h"

namespace hv::test {

class FakeTwitch {
public:
    static constexpr const char* kClientID = "kq4wm8rtc2hvg7sbe3zpa6nud1xjlf";
    static constexpr const char* kScopes = "channel:read:stream_key channel:manage:broadcast chat:read chat:edit";

    // The application as registered with Twitch.
    std::string clientID = kClientID;
    static constexpr const char* kClientSecret = "tw5ecret0q8zk2mfh7ydc4vbn";
    std::string clientSecret = kClientSecret;  // always checked at the token endpoint
    std::string registeredRedirect;
    // The account.
    std::string login = "ann_tv", displayName = "Ann TV", userID = "77";
    std::string streamKey = "live_77_k3y";
    std::string ingestTemplate = "rtmp://127.0.0.1/live/{stream_key}";
    std::string secureIngestTemplate;
    int viewerCount = 42;
    // The next sign-in's code is one the token endpoint does not know (as an expired one).
    bool refuseNextCode = false;
    // Every code and token handed out, for the log checks.
    std::vector<std::string> secrets;
    // What the user posted in the channel, and the chat connections' lines, as the server read them.
    std::vector<std::string> posts;

    explicit FakeTwitch(FakePlatform& platform)
        : registeredRedirect("https://" + platform.localhostPort().toStdString() + "/twitch"), mPlatform(platform) {
        platform.route("GET", "/oauth2/authorize", [this](const FakeRequest& r) { return authorize(r); });
        platform.route("POST", "/oauth2/token", [this](const FakeRequest& r) { return token(r); });
        platform.route("GET", "/oauth2/validate", [this](const FakeRequest& r) { return validate(r); });
        platform.route("POST", "/oauth2/revoke", [this](const FakeRequest& r) {
            const std::string token = field(r.formField("token"));
            if (field(r.formField("client_id")) != clientID) return error(400, "invalid client");
            if (!mGrants.count(token)) return error(400, "Invalid token");
            mRevoked.insert(token);
            mRevokedAtSignOut.push_back(token);
            return FakeResponse::text("", 200);
        });
        platform.route("GET", "/twitch", FakeResponse::text("the maker's page"));
        platform.route("*", "/helix/", [this](const FakeRequest& r) { return helix(r); });
        platform.route("GET", "/ingests", [this](const FakeRequest&) {
            QJsonObject entry{{"_id", 1},
                              {"name", "Local"},
                              {"default", true},
                              {"url_template", QString::fromStdString(ingestTemplate)}};
            if (!secureIngestTemplate.empty())
                entry["url_template_secure"] = QString::fromStdString(secureIngestTemplate);
            return FakeResponse::json(
                QJsonDocument(QJsonObject{{"ingests", QJsonArray{entry}}}).toJson(QJsonDocument::Compact));
        });
        platform.route("GET", "/pictures/", FakeResponse{200, "image/png", {}, png(Qt::blue, 32)});
        platform.route("GET", "/emoticons/v2/", FakeResponse{200, "image/png", {}, png(Qt::red, 28)});
        FakeWebSocket chat;
        chat.answer = [this](int connection, const QString& message) { return ircFrame(connection, message); };
        platform.webSocket("/", chat);
        secrets.push_back(streamKey);
    }

    void refuse(const std::string& token) { mRevoked.insert(token); }
    // The maker's exchange traded `value` (a code or refresh token this
    // platform issued) for `token` and `refresh` with the registered client:
    // true when Twitch would have, and the token is then good.
    bool exchangedByMaker(const std::string& value, const std::string& token, const std::string& refresh) {
        std::set<std::string> scopes;
        if (const auto code = mCodes.find(value); code != mCodes.end()) {
            scopes = code->second;
            mCodes.erase(code);
        } else {
            const auto old = std::find_if(mGrants.begin(), mGrants.end(),
                                          [&](const auto& g) { return !value.empty() && g.second.refresh == value; });
            if (old == mGrants.end() || mRevoked.count(value)) return false;
            scopes = old->second.scopes;
        }
        mGrants[token] = Grant{scopes, refresh};
        return true;
    }
    // The tokens revoked at /oauth2/revoke.
    const std::vector<std::string>& revokedAtSignOut() const { return mRevokedAtSignOut; }
    // A chat message in the channel: sent now to every connection in it, or
    // kept until the next JOIN when none is.
    void say(const std::string& from, const std::string& display, const std::string& text,
             const std::string& emotes = "") {
        const Said said{from, display, text, emotes};
        bool sent = false;
        for (auto& [connection, irc] : mIrc)
            if (irc.joined) {
                mPlatform.sendToWebSocket(connection, line(irc, said));
                sent = true;
            }
        if (!sent) mWaiting.push_back(said);
    }
    bool joined() const {
        for (const auto& [connection, irc] : mIrc)
            if (irc.joined) return true;
        return false;
    }

private:
    struct Grant {
        std::set<std::string> scopes;
        std::string refresh;
    };
    struct Irc {
        QString buffer;
        std::set<QString> caps;
        std::string pass;
        bool welcomed = false, joined = false;
        std::set<std::string> scopes;
    };
    struct Said {
        std::string from, display, text, emotes;
    };

    static FakeResponse error(int status, const std::string& message) {
        const char* name = status == 401 ? "Unauthorized" : status == 400 ? "Bad Request" : "Forbidden";
        return FakeResponse::json(
            QByteArray::fromStdString(R"({"error":")" + std::string(name) + R"(","status":)" + std::to_string(status) +
                                      R"(,"message":")" + message + R"("})"),
            status);
    }
    static std::set<std::string> split(const std::string& text) {
        std::set<std::string> words;
        for (const QString& w : QString::fromStdString(text).split(' ', Qt::SkipEmptyParts))
            words.insert(w.toStdString());
        return words;
    }
    static std::string field(const std::optional<QByteArray>& value) { return value.value_or("").toStdString(); }

    // The grant of a token, if it is good.
    const Grant* grantOf(const std::string& token) {
        if (token.empty() || mRevoked.count(token)) return nullptr;
        if (auto found = mGrants.find(token); found != mGrants.end()) return &found->second;
        return nullptr;
    }

    FakeResponse authorize(const FakeRequest& r) {
        const std::set<std::string> asked = split(field(r.queryField("scope")));
        const std::set<std::string> known = split(kScopes);
        bool scopesKnown = !asked.empty();
        for (const std::string& s : asked) scopesKnown = scopesKnown && known.count(s);
        if (field(r.queryField("client_id")) != clientID) return error(400, "invalid client");
        if (field(r.queryField("redirect_uri")) != registeredRedirect)
            return error(400, "Parameter redirect_uri does not match registered URI");
        if (field(r.queryField("response_type")) != "code" || !scopesKnown || !r.queryField("state"))
            return error(400, "invalid request");
        mAsked = asked;
        const std::string code = "twCode" + std::to_string(++mIssued) + "Zp";
        if (!refuseNextCode) mCodes[code] = asked;
        refuseNextCode = false;
        secrets.push_back(code);
        FakeResponse moved;
        moved.status = 302;
        moved.contentType = "text/html";
        moved.headers.push_back(
            {"Location", QByteArray::fromStdString(registeredRedirect + "?code=" + code) +
                             "&scope=" + QUrl::toPercentEncoding(*r.queryField("scope")) +
                             "&state=" + QUrl::toPercentEncoding(QString::fromUtf8(*r.queryField("state")))});
        return moved;
    }

    FakeResponse token(const FakeRequest& r) {
        if (field(r.formField("client_id")) != clientID || clientSecret.empty() ||
            field(r.formField("client_secret")) != clientSecret)
            return error(403, "invalid client secret");
        std::set<std::string> scopes;
        const std::string grant = field(r.formField("grant_type"));
        if (grant == "authorization_code") {
            const auto code = mCodes.find(field(r.formField("code")));
            if (code == mCodes.end()) return error(400, "Invalid authorization code");
            if (field(r.formField("redirect_uri")) != registeredRedirect)
                return error(400, "Parameter redirect_uri does not match registered URI");
            scopes = code->second;
            mCodes.erase(code);
        } else if (grant == "refresh_token") {
            const std::string refresh = field(r.formField("refresh_token"));
            auto old = std::find_if(mGrants.begin(), mGrants.end(),
                                    [&](const auto& g) { return !refresh.empty() && g.second.refresh == refresh; });
            if (old == mGrants.end() || mRevoked.count(refresh)) return error(400, "Invalid refresh token");
            scopes = old->second.scopes;
        } else {
            return error(400, "Invalid grant type");
        }
        const std::string n = std::to_string(++mIssued);
        const std::string access = "twAt" + n + "Qx", refresh = "twRt" + n + "Wy";
        mGrants[access] = Grant{scopes, refresh};
        secrets.push_back(access);
        secrets.push_back(refresh);
        QJsonArray scope;
        for (const std::string& s : scopes) scope.append(QString::fromStdString(s));
        return FakeResponse::json(QJsonDocument(QJsonObject{{"access_token", QString::fromStdString(access)},
                                                            {"refresh_token", QString::fromStdString(refresh)},
                                                            {"expires_in", 14400},
                                                            {"scope", scope},
                                                            {"token_type", "bearer"}})
                                      .toJson(QJsonDocument::Compact));
    }

    FakeResponse validate(const FakeRequest& r) {
        const QByteArray header = r.header("Authorization");
        const Grant* grant = header.startsWith("OAuth ") ? grantOf(header.mid(6).toStdString()) : nullptr;
        if (!grant) return error(401, "invalid access token");
        QJsonArray scopes;
        for (const std::string& s : grant->scopes) scopes.append(QString::fromStdString(s));
        return FakeResponse::json(QJsonDocument(QJsonObject{{"client_id", QString::fromStdString(clientID)},
                                                            {"login", QString::fromStdString(login)},
                                                            {"scopes", scopes},
                                                            {"user_id", QString::fromStdString(userID)},
                                                            {"expires_in", 5520}})
                                      .toJson(QJsonDocument::Compact));
    }

    FakeResponse helix(const FakeRequest& r) {
        if (r.header("Client-Id").isEmpty()) return error(401, "Client ID is missing");
        const QByteArray bearer = r.header("Authorization");
        const Grant* grant = bearer.startsWith("Bearer ") ? grantOf(bearer.mid(7).toStdString()) : nullptr;
        if (!grant) return error(401, "Invalid OAuth token");
        if (r.header("Client-Id").toStdString() != clientID)
            return error(401, "Client ID and OAuth token do not match");
        const auto needs = [&](const char* scope) -> std::optional<FakeResponse> {
            if (!grant->scopes.count(scope)) return error(401, std::string("Missing scope: ") + scope);
            return std::nullopt;
        };
        const auto own = [&](const char* name) -> std::optional<FakeResponse> {
            const auto id = r.queryField(name);
            if (!id) return error(400, std::string("Missing required parameter \\\"") + name + "\\\"");
            if (id->toStdString() != userID) return error(403, "The ID does not match the user in the access token");
            return std::nullopt;
        };
        if (r.method == "GET" && r.path == "/helix/users") {
            const std::string who = field(r.queryField("login"));
            const std::string name = who.empty() ? login : who;
            return FakeResponse::json(QByteArray::fromStdString(
                R"({"data":[{"id":")" + (who.empty() ? userID : "9" + std::to_string(name.size())) + R"(","login":")" +
                name + R"(","display_name":")" + (who.empty() ? displayName : name) + R"(","profile_image_url":")" +
                mPlatform.url("/pictures/" + QByteArray::fromStdString(name) + ".png").toStdString() + R"("}]})"));
        }
        if (r.method == "GET" && r.path == "/helix/streams/key") {
            if (auto refused = needs("channel:read:stream_key")) return *refused;
            if (auto refused = own("broadcaster_id")) return *refused;
            return FakeResponse::json(QByteArray::fromStdString(R"({"data":[{"stream_key":")" + streamKey + R"("}]})"));
        }
        if (r.method == "PATCH" && r.path == "/helix/channels") {
            if (auto refused = needs("channel:manage:broadcast")) return *refused;
            if (auto refused = own("broadcaster_id")) return *refused;
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            if (!r.header("Content-Type").startsWith("application/json") || body.isEmpty())
                return error(400, "Missing request body");
            if (body.contains("title") && body["title"].toString().isEmpty())
                return error(400, "The title field may not contain an empty string");
            FakeResponse done = FakeResponse::text("", 204);
            return done;
        }
        if (r.method == "GET" && r.path == "/helix/streams") {
            if (field(r.queryField("user_id")) != userID) return FakeResponse::json(R"({"data":[],"pagination":{}})");
            return FakeResponse::json(QByteArray::fromStdString(R"({"data":[{"id":"1","user_id":")" + userID +
                                                                R"(","type":"live","viewer_count":)" +
                                                                std::to_string(viewerCount) + "}],\"pagination\":{}}"));
        }
        return error(404, "Not Found");
    }

    // ---- The chat ----

    QString line(const Irc& irc, const Said& said) const {
        const QString prefix = QString::fromStdString(":" + said.from + "!" + said.from + "@" + said.from +
                                                      ".tmi.twitch.tv PRIVMSG #" + login + " :" + said.text);
        if (!irc.caps.count("twitch.tv/tags")) return prefix + "\r\n";
        return QString::fromStdString("@badges=;display-name=" + said.display + ";emotes=" + said.emotes + " ") +
               prefix + "\r\n";
    }

    std::vector<QString> ircFrame(int connection, const QString& frame) {
        Irc& irc = mIrc[connection];
        irc.buffer += frame;
        std::vector<QString> out;
        for (qsizetype end; (end = irc.buffer.indexOf("\r\n")) >= 0;) {
            const QString text = irc.buffer.left(end);
            irc.buffer.remove(0, end + 2);
            ircLine(irc, text, out);
        }
        return out;
    }

    void ircLine(Irc& irc, const QString& text, std::vector<QString>& out) {
        const QString server = ":tmi.twitch.tv ";
        if (text.startsWith("CAP REQ :")) {
            for (const QString& cap : text.mid(9).split(' ', Qt::SkipEmptyParts)) irc.caps.insert(cap);
            out.push_back(server + "CAP * ACK :" + text.mid(9) + "\r\n");
        } else if (text.startsWith("PASS ")) {
            irc.pass = text.mid(5).toStdString();
        } else if (text.startsWith("NICK ")) {
            const Grant* grant = irc.pass.rfind("oauth:", 0) == 0 ? grantOf(irc.pass.substr(6)) : nullptr;
            if (!grant || !grant->scopes.count("chat:read") || text.mid(5).toStdString() != login) {
                out.push_back(server + "NOTICE * :Login authentication failed\r\n");
                return;
            }
            irc.welcomed = true;
            irc.scopes = grant->scopes;
            const QString nick = QString::fromStdString(login);
            for (const char* welcome :
                 {"001 %1 :Welcome, GLHF!", "002 %1 :Your host is tmi.twitch.tv", "003 %1 :This server is rather new",
                  "004 %1 :-", "375 %1 :-", "372 %1 :You are in a maze of twisty passages, all alike.", "376 %1 :>"})
                out.push_back(server + QString::fromLatin1(welcome).arg(nick) + "\r\n");
        } else if (text.startsWith("JOIN #") && irc.welcomed) {
            irc.joined = text.mid(6).toStdString() == login;
            const QString nick = QString::fromStdString(login);
            out.push_back(":" + nick + "!" + nick + "@" + nick + ".tmi.twitch.tv " + text + "\r\n");
            for (const Said& said : mWaiting) out.push_back(line(irc, said));
            if (irc.joined) mWaiting.clear();
        } else if (text.startsWith("PRIVMSG #")) {
            if (!irc.joined || !irc.scopes.count("chat:edit")) {
                out.push_back(server + "NOTICE #" + QString::fromStdString(login) +
                              " :You don't have permission to perform that action\r\n");
                return;
            }
            posts.push_back(text.mid(text.indexOf(" :") + 2).toStdString());
        }
    }

    FakePlatform& mPlatform;
    int mIssued = 0;
    std::set<std::string> mAsked;
    std::map<std::string, std::set<std::string>> mCodes;
    std::map<std::string, Grant> mGrants;
    std::set<std::string> mRevoked;
    std::vector<std::string> mRevokedAtSignOut;
    std::map<int, Irc> mIrc;
    std::vector<Said> mWaiting;
};

}  // namespace hv::test
