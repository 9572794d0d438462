#pragma once
// YouTube's sign-in, token endpoint and Data API v3, emulated on a
// FakePlatform and kept as state, so a destination test sees what a platform
// would do with its calls:
//
//   GET  /o/oauth2/v2/auth      302 to the redirect_uri with a new code (the first
//                               "4/0Ab+c%d") and the state; the code remembers the
//                               challenge, the redirect, access_type and the scopes
//                               the user left ticked (untickedScopes are not), or
//                               with authorizeRefusal as "error" and the state
//   POST /token                 authorization_code: a code not yet exchanged, a
//                               verifier matching its S256 challenge, its redirect_uri,
//                               the client's id and secret, else {"error":"invalid_grant"};
//                               the answer's "scope" is what was granted, and a
//                               refresh_token comes only with access_type=offline;
//                               refresh_token: a new access token, or invalid_grant
//                               for a revoked or refused refresh token
//   POST /revoke                the refresh token and its access tokens stop working
//   the Data API                a Bearer token the endpoint handed out and did not
//                               expire, else 401 (the insert also unauthorizedInserts
//                               times, as when a token runs out just then); broadcasts and streams inserted,
//                               bound, read and moved ("redundantTransition",
//                               "invalidTransition" checked against the status); a
//                               bound broadcast with auto-start goes live once its
//                               stream is active (streamActive decides); a move
//                               to testing reads "testStarting" testStartingReads
//                               times first
//                               lists by broadcastStatus "active" or "upcoming"
//   the live chat               the scripted page of the pageToken asked for
//                               (a page {"refusal": reason} is a 403 with it);
//                               an insert comes back as the channel's message
//   scheduling                  an update sets the broadcast's content details;
//                               auto-start waits for the scheduled start time;
//                               POST /upload/youtube/v3/thumbnails/set keeps the
//                               picture (refused thumbnailRefusals times first);
//                               the categories list answers `categories`
//   POST /upload/youtube/v3/videos?uploadType=resumable&part=
//                               the resource checked as videos.insert checks it,
//                               then an upload session (the resource and the
//                               X-Upload-Content-* headers kept); Location names it
//   PUT  /upload/youtube/v3/videos?upload_id=
//                               "bytes a-b/N" from what arrived on: 308 with
//                               the Range that arrived, or, with the last byte,
//                               the video (kept in videos()); "bytes */N" says
//                               what arrived; uploadTrouble answers the nth
//                               chunk (refused with a status, its answer cut
//                               short, or answered late) once
//
// It refuses what the Data API's reference says the service refuses, with
// the service's error body ({"error": {"code", "message", "errors": [{"reason"}]}}):
// a token whose granted scope lacks youtube (403 insufficientPermissions), a
// missing or unknown `part` or a body part the `part` does not name (400),
// an insert without its required fields or with a value outside the enums
// (privacyStatus lowercase, latencyPreference, projection, the cdn's frame
// rate, resolution and ingestion type: 400 invalidPrivacyStatus /
// invalidValue / *Required), a videos.update without title or category, and
// a video's title over 100 characters or description over 5000 bytes, or
// either with "<" or ">" (400 invalidTitle / invalidDescription).
// Every broadcast is also a video (broadcastVideos()): videos.update replaces
// the parts it names as the service does (description and tags cleared,
// defaultAudioLanguage "en-US", embeddable and publicStatsViewable false,
// license "youtube" when left out; privacyStatus, made for kids and
// defaultLanguage kept), and a video forced private (forcedPrivate) refuses a
// status without its current privacy (403 forbiddenPrivacySetting).
//
// Every token and code it hands out is kept in secrets() for the log checks,
// with the client's secret and every PKCE verifier it was sent.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrl>
#include <QUrlQuery>

#include "platform/foundation/Value.h"
#include "tests/support/qt/FakePlatform.h"

namespace hv::test {

class FakeYouTube {
public:
    static constexpr const char* kCode = "4/0Ab+c%d";
    static constexpr const char* kClientID = "480257016394-qh3xz8wmd0kcy2nre5jb7tau9fplgsiv.apps.googleusercontent.com";
    static constexpr const char* kClientSecret = "Wv7bT3nQyE9pLc4RaXs1Hk6J";

    struct Broadcast {
        Value resource;
        std::string streamID;
    };
    struct Upload {
        Value resource;
        QByteArray contentType;
        qint64 length = 0;
        QByteArray bytes;
    };
    // What the nth chunk PUT (from 1, queries not counted) gets instead, once.
    // A 401 also makes every access token expire. Late: taken, answered after delayMs.
    struct UploadTrouble {
        int chunk = 0;
        int status = 0;
        bool hangUp = false;  // the answer cut short: its head, then the connection dropped
        int delayMs = 0;
    };

    // What the tests script.
    std::string channelTitle = "Morning Channel";
    std::string email = "ann@example.com";
    std::string ingestionAddress = "rtmp://127.0.0.1/live2";
    std::string rtmpsIngestionAddress;  // empty: the stream offers no RTMPS address
    // Scopes the user unticks on the consent screen (granted: the rest of what was asked).
    std::vector<std::string> untickedScopes;
    std::optional<std::pair<int, std::string>> insertError;  // status and reason
    std::function<bool(const std::string& streamName)> streamActive = [](const std::string&) { return false; };
    bool refuseRefresh = false;
    std::string authorizeRefusal;               // the user said no: "access_denied"
    std::vector<std::string> exchangeOmits;     // fields the code exchange leaves out ("refresh_token", "id_token")
    bool bindAnswersEmpty = false;  // a bind that succeeds but returns no broadcast
    std::string concurrentViewers = "42";
    std::string likeCount = "7";
    bool madeForKidsChannel = false;
    int thumbnailRefusals = 0;
    int testStartingReads = 0;  // reads of a broadcast moved to testing that still see "testStarting"
    Value streamHealth = {{"status", "good"}, {"configurationIssues", Value::array()}};
    Value categories = {{"items",
                         {{{"id", "1"}, {"snippet", {{"title", "Film & Animation"}, {"assignable", true}}}},
                          {{"id", "18"}, {"snippet", {{"title", "Short Movies"}, {"assignable", false}}}},
                          {{"id", "24"}, {"snippet", {{"title", "Entertainment"}, {"assignable", true}}}}}}};
    std::vector<UploadTrouble> uploadTrouble;
    int unauthorizedInserts = 0;  // inserts answered 401 (the access tokens expiring) before one is taken
    // Videos made private by the platform (a policy, an unverified project).
    std::set<std::string> forcedPrivate;
    // The chat's pages by the pageToken asked for ("" the first).
    std::map<std::string, Value> chatPages = {{"", Value{{"items", Value::array()}, {"pollingIntervalMillis", 10000}}}};

    explicit FakeYouTube(FakePlatform& platform) : mPlatform(platform), mSecrets{kCode, kClientSecret} {
        platform.route("GET", "/o/oauth2/v2/auth", [this](const FakeRequest& r) { return authorize(r); });
        platform.route("POST", "/token", [this](const FakeRequest& r) { return token(r); });
        platform.route("POST", "/revoke", [this](const FakeRequest& r) {
            const std::string token = r.formField("token").value_or("").toStdString();
            mRevoked.push_back(token);
            for (auto it = mAccessOf.begin(); it != mAccessOf.end();)
                it = it->second == token ? mAccessOf.erase(it) : std::next(it);
            mAccessTokens.erase(std::remove_if(mAccessTokens.begin(), mAccessTokens.end(),
                                               [&](const std::string& a) { return !mAccessOf.count(a); }),
                                mAccessTokens.end());
            return FakeResponse::json("{}");
        });
        platform.route("*", "/youtube/v3/", [this](const FakeRequest& r) { return api(r); });
        platform.route("*", "/upload/youtube/v3/videos", [this](const FakeRequest& r) { return upload(r); });
        platform.route("POST", "/upload/youtube/v3/thumbnails/set", [this](const FakeRequest& r) {
            if (auto refused = unauthorized(r)) return *refused;
            if (thumbnailRefusals > 0) {
                --thumbnailRefusals;
                return error(400, "invalidImage", "The thumbnail was not taken.");
            }
            const std::string id = r.queryField("videoId").value_or("").toStdString();
            if (!mBroadcasts.count(id)) return error(404, "videoNotFound", "No such video");
            if (r.body.size() > 2 * 1024 * 1024)
                return error(413, "mediaBodyTooLarge", "The image is larger than 2 MB.");
            mThumbnails[id] = r.body;
            return json({{"items", {{{"default", {{"url", "https://i.example/" + id + ".jpg"}}}}}}});
        });
    }

    // Every access token handed out so far is made to expire (the next request gets 401).
    void expireAccessTokens() { mAccessTokens.clear(); }
    // A refresh token handed out before this fake (an earlier run's, one kept by an older version) is taken.
    void keepRefreshToken(const std::string& token) {
        mRefreshTokens.push_back(remember(token));
        mScopeOf[token] = kStudioScope;
    }
    // The refreshes asked for so far.
    int refreshes() const {
        int count = 0;
        for (const FakeRequest& r : mPlatform.requests())
            if (r.method == "POST" && r.path == "/token" && r.formField("grant_type") == "refresh_token") ++count;
        return count;
    }
    const std::vector<std::string>& secrets() const { return mSecrets; }
    const std::vector<std::string>& revoked() const { return mRevoked; }
    std::map<std::string, Broadcast>& broadcasts() { return mBroadcasts; }
    std::map<std::string, Value>& streams() { return mStreams; }
    // The broadcasts' videos by id (snippet and status as the service keeps them).
    std::map<std::string, Value>& broadcastVideos() { return mBroadcastVideos; }
    std::map<std::string, Upload>& uploads() { return mUploads; }
    // The finished uploads' videos by id, with the bytes that made each.
    std::map<std::string, Upload>& videos() { return mVideos; }
    // The thumbnails taken, by video id.
    std::map<std::string, QByteArray>& thumbnails() { return mThumbnails; }
    // The chunk PUTs (queries not counted) so far.
    int chunksPut() const { return mChunksPut; }
    // The Data API calls in order, as "METHOD /path" below /youtube/v3.
    std::vector<std::string> apiCalls() const {
        std::vector<std::string> calls;
        for (const FakeRequest& r : mPlatform.requests())
            if (r.path.startsWith("/youtube/v3/")) calls.push_back((r.method + " " + r.path.mid(11)).toStdString());
        return calls;
    }
    const FakeRequest* lastRequest(const QByteArray& method, const QByteArray& path) const {
        const FakeRequest* found = nullptr;
        for (const FakeRequest& r : mPlatform.requests())
            if (r.method == method && r.path == path) found = &r;
        return found;
    }
    std::string statusOf(const std::string& id) {
        updateStatuses();
        auto it = mBroadcasts.find(id);
        return it == mBroadcasts.end() ? "" : it->second.resource["status"]["lifeCycleStatus"].get<std::string>();
    }

private:
    static FakeResponse error(int status, const std::string& reason, const std::string& message) {
        Value body = {{"error",
                       {{"code", status},
                        {"message", message},
                        {"errors", {{{"message", message}, {"domain", "youtube.api"}, {"reason", reason}}}}}}};
        return FakeResponse::json(QByteArray::fromStdString(body.dump()), status);
    }
    std::string remember(std::string secret) {
        mSecrets.push_back(secret);
        return secret;
    }

    struct Grant {
        std::string challenge, redirect, scope;
        bool offline = false;
    };
    FakeResponse authorize(const FakeRequest& r) {
        Grant grant;
        grant.challenge = r.queryField("code_challenge").value_or("").toStdString();
        grant.redirect = r.queryField("redirect_uri").value_or("").toStdString();
        grant.offline = r.queryField("access_type") == "offline";
        for (const QString& scope : QString::fromUtf8(r.queryField("scope").value_or("")).split(' ', Qt::SkipEmptyParts))
            if (std::find(untickedScopes.begin(), untickedScopes.end(), scope.toStdString()) == untickedScopes.end())
                grant.scope += (grant.scope.empty() ? "" : " ") + scope.toStdString();
        const std::string code = mCodesIssued++ == 0 ? kCode : remember(kCode + std::to_string(mCodesIssued));
        mCodes[code] = grant;
        QUrl target(QString::fromStdString(grant.redirect));
        const QByteArray answer = authorizeRefusal.empty()
                                      ? "code=" + QUrl::toPercentEncoding(QString::fromStdString(code))
                                      : "error=" + QUrl::toPercentEncoding(QString::fromStdString(authorizeRefusal));
        const QByteArray query =
            answer + "&state=" + QUrl::toPercentEncoding(QString::fromUtf8(r.queryField("state").value_or("")));
        target.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
        FakeResponse response = FakeResponse::text("", 302);
        response.headers.emplace_back("Location", target.toEncoded());
        return response;
    }

    FakeResponse token(const FakeRequest& r) {
        const auto field = [&](const char* name) { return r.formField(name).value_or("").toStdString(); };
        const bool client = field("client_id") == kClientID && field("client_secret") == kClientSecret;
        if (!field("code_verifier").empty()) remember(field("code_verifier"));
        if (field("grant_type") == "authorization_code") {
            const std::string challenge =
                QCryptographicHash::hash(QByteArray::fromStdString(field("code_verifier")), QCryptographicHash::Sha256)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                    .toStdString();
            const auto grant = mCodes.find(field("code"));
            if (!client || grant == mCodes.end() || challenge != grant->second.challenge ||
                field("redirect_uri") != grant->second.redirect)
                return FakeResponse::json(R"({"error":"invalid_grant","error_description":"Bad Request"})", 400);
            const Grant granted = grant->second;
            mCodes.erase(grant);  // a code is exchanged once
            const std::string payload = QByteArray::fromStdString(Value{{"email", email}}.dump())
                                            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                                            .toStdString();
            std::string refresh;
            if (granted.offline) {
                refresh = remember("1//ref-" + std::to_string(++mIssued));
                mRefreshTokens.push_back(refresh);
                mScopeOf[refresh] = granted.scope;
            }
            Value body = accessToken(granted.scope, refresh);
            if (granted.offline) body["refresh_token"] = refresh;
            body["id_token"] = remember("eyJhbGciOiJub25lIn0." + payload + ".sig");
            for (const std::string& left : exchangeOmits) body.erase(left);
            return FakeResponse::json(QByteArray::fromStdString(body.dump()));
        }
        const std::string refresh = field("refresh_token");
        const bool known = std::find(mRefreshTokens.begin(), mRefreshTokens.end(), refresh) != mRefreshTokens.end() &&
                           std::find(mRevoked.begin(), mRevoked.end(), refresh) == mRevoked.end();
        if (field("grant_type") != "refresh_token" || !client || !known || refuseRefresh)
            return FakeResponse::json(
                R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})", 400);
        return FakeResponse::json(QByteArray::fromStdString(accessToken(mScopeOf[refresh], refresh).dump()));
    }
    Value accessToken(const std::string& scope, const std::string& refresh) {
        mAccessTokens.push_back(remember("ya29.acc-" + std::to_string(++mIssued)));
        mScopeOf[mAccessTokens.back()] = scope;
        mAccessOf[mAccessTokens.back()] = refresh;
        return {{"access_token", mAccessTokens.back()},
                {"expires_in", 3599},
                {"scope", scope},
                {"token_type", "Bearer"}};
    }

    FakeResponse api(const FakeRequest& r) {
        if (auto refused = unauthorized(r)) return *refused;
        updateStatuses();
        const QByteArray path = r.path.mid(11);
        const Value body = Value::parse(r.body.toStdString(), nullptr, false);
        const std::string id = r.queryField("id").value_or("").toStdString();
        if (auto refused = partRefused(r, path, body)) return *refused;
        if (r.method == "GET" && (path == "/channels" || path == "/liveBroadcasts")) {
            int filters = 0;
            for (const char* filter : {"id", "mine", "broadcastStatus"})
                filters += r.queryField(filter).has_value() ? 1 : 0;
            if (filters != 1 || (path == "/channels" && r.queryField("broadcastStatus")))
                return error(400, filters ? "incompatibleParameters" : "missingRequiredParameter",
                             "Exactly one filter is required.");
        }
        if (path == "/channels")
            return json(
                {{"items",
                  {{{"id", "UC1"},
                    {"snippet", {{"title", channelTitle}}},
                    {"status", {{"madeForKids", madeForKidsChannel}}}}}}});
        if (r.method == "POST" && path == "/liveBroadcasts") {
            if (insertError) return error(insertError->first, insertError->second, "The insert was refused.");
            if (unauthorizedInserts > 0) {
                --unauthorizedInserts;
                expireAccessTokens();
                return error(401, "authError", "Invalid Credentials");
            }
            if (auto refused = broadcastRefused(body)) return *refused;
            const std::string newID = "b-" + std::to_string(++mBroadcastsMade);
            Value resource = body;
            resource["id"] = newID;
            resource["snippet"]["liveChatId"] = "chat-" + newID;
            resource["status"]["lifeCycleStatus"] = "ready";
            resource["contentDetails"]["monitorStream"] = {{"enableMonitorStream", true},
                                                           {"broadcastStreamDelayMs", 0}};
            mBroadcasts[newID] = {resource, ""};
            mBroadcastVideos[newID] = videoOfBroadcast(resource);
            return json(resource);
        }
        if (r.method == "POST" && path == "/liveStreams") {
            if (auto refused = streamRefused(body)) return *refused;
            const std::string newID = "s-" + std::to_string(mStreams.size() + 1);
            Value resource = body;
            resource["id"] = newID;
            resource["cdn"]["ingestionInfo"] = {{"ingestionAddress", ingestionAddress},
                                                {"streamName", remember("yt-key-" + std::to_string(++mIssued))}};
            if (!rtmpsIngestionAddress.empty())
                resource["cdn"]["ingestionInfo"]["rtmpsIngestionAddress"] = rtmpsIngestionAddress;
            mStreams[newID] = resource;
            return json(resource);
        }
        if (r.method == "POST" && path == "/liveBroadcasts/bind") {
            auto it = mBroadcasts.find(id);
            const std::string streamID = r.queryField("streamId").value_or("").toStdString();
            if (it == mBroadcasts.end() || !mStreams.count(streamID))
                return error(404, "liveBroadcastNotFound", "Not found");
            it->second.streamID = streamID;
            it->second.resource["contentDetails"]["boundStreamId"] = streamID;
            return bindAnswersEmpty ? json(Value::object()) : json(it->second.resource);
        }
        if (r.method == "POST" && path == "/liveBroadcasts/transition") return transition(r, id);
        if (r.method == "GET" && path == "/liveBroadcasts") {
            Value items = Value::array();
            if (auto it = mBroadcasts.find(id); it != mBroadcasts.end()) {
                Value& status = it->second.resource["status"]["lifeCycleStatus"];
                if (status == "testStarting" && mStartingReads[id]-- <= 0) status = "testing";
                items.push_back(it->second.resource);
            }
            const std::string which = r.queryField("broadcastStatus").value_or("").toStdString();
            for (const auto& [key, b] : mBroadcasts) {
                const std::string status = b.resource["status"]["lifeCycleStatus"].get<std::string>();
                const bool active = status == "live" || status == "liveStarting" || status == "testing" ||
                                    status == "testStarting";
                const bool upcoming = status == "ready" || status == "created";
                if ((which == "active" && active) || (which == "upcoming" && upcoming)) items.push_back(b.resource);
            }
            return json({{"items", items}});
        }
        if (r.method == "GET" && path == "/liveStreams") {
            Value items = Value::array();
            if (auto it = mStreams.find(id); it != mStreams.end()) {
                Value stream = it->second;
                stream["status"]["streamStatus"] = active(stream) ? "active" : "ready";
                stream["status"]["healthStatus"] = streamHealth;
                items.push_back(stream);
            }
            return json({{"items", items}});
        }
        if (r.method == "PUT" && path == "/videos") return updateVideo(body);
        if (r.method == "PUT" && path == "/liveBroadcasts") {
            auto it = mBroadcasts.find(body.value("id", ""));
            if (it == mBroadcasts.end()) return error(404, "liveBroadcastNotFound", "Not found");
            const Value details = body.value("contentDetails", Value::object());
            const Value monitor = details.is_object() ? details.value("monitorStream", Value::object()) : Value();
            if (!monitor.is_object() || !monitor.contains("enableMonitorStream") ||
                (monitor.value("enableMonitorStream", false) == true && !monitor.contains("broadcastStreamDelayMs")))
                return error(400, "enableMonitorStreamRequired", "contentDetails.monitorStream is required.");
            for (const auto& [key, value] : details.items()) it->second.resource["contentDetails"][key] = value;
            return json(it->second.resource);
        }
        if (r.method == "GET" && path == "/videoCategories") return json(categories);
        if (r.method == "DELETE" && path == "/liveBroadcasts") {
            if (!mBroadcasts.erase(id)) return error(404, "liveBroadcastNotFound", "Not found");
            mBroadcastVideos.erase(id);
            return FakeResponse::text("", 204);
        }
        if (r.method == "GET" && path == "/videos") {
            auto video = mBroadcastVideos.find(id);
            if (video == mBroadcastVideos.end()) return json({{"items", Value::array()}});
            const std::set<std::string> asked = partsOf(r);
            Value item = {{"id", id}};
            if (asked.count("snippet")) item["snippet"] = video->second["snippet"];
            if (asked.count("status")) item["status"] = video->second["status"];
            if (asked.count("statistics")) item["statistics"] = {{"viewCount", "120"}, {"likeCount", likeCount}};
            if (asked.count("liveStreamingDetails"))
                item["liveStreamingDetails"] = {{"concurrentViewers", concurrentViewers}};
            return json({{"items", {item}}});
        }
        if (r.method == "GET" && path == "/liveChat/messages") {
            auto page = chatPages.find(r.queryField("pageToken").value_or("").toStdString());
            if (page == chatPages.end()) return error(404, "liveChatNotFound", "No such page");
            const std::string refusal = page->second.value("refusal", "");
            return refusal.empty() ? json(page->second) : error(403, refusal, "The chat refused the read.");
        }
        if (r.method == "POST" && path == "/liveChat/messages") {
            if (at(body, "snippet", "type") != "textMessageEvent")
                return error(400, "typeRequired", "snippet.type is required.");
            if (at(body, "snippet", "liveChatId").empty())
                return error(400, "liveChatIdRequired", "snippet.liveChatId is required.");
            Value posted = body;
            posted["id"] = "posted-" + std::to_string(++mIssued);
            posted["snippet"]["displayMessage"] = body["snippet"]["textMessageDetails"]["messageText"];
            posted["snippet"]["authorChannelId"] = "UC1";
            posted["authorDetails"] = {{"displayName", channelTitle}};
            return json(posted);
        }
        return error(404, "notFound", "No such call");
    }

    // 401 for a token the endpoint did not hand out (or that expired); 403
    // for one whose grant lacks the scope every call here needs.
    std::optional<FakeResponse> unauthorized(const FakeRequest& r) const {
        const std::string bearer = r.header("Authorization").toStdString();
        if (bearer.rfind("Bearer ", 0) != 0 ||
            std::find(mAccessTokens.begin(), mAccessTokens.end(), bearer.substr(7)) == mAccessTokens.end())
            return error(401, "authError", "Invalid Credentials");
        const auto scope = mScopeOf.find(bearer.substr(7));
        const QStringList granted =
            QString::fromStdString(scope == mScopeOf.end() ? "" : scope->second).split(' ', Qt::SkipEmptyParts);
        if (!granted.contains("https://www.googleapis.com/auth/youtube") &&
            !granted.contains("https://www.googleapis.com/auth/youtube.force-ssl"))
            return error(403, "insufficientPermissions", "Request had insufficient authentication scopes.");
        return std::nullopt;
    }

    static std::set<std::string> partsOf(const FakeRequest& r) {
        std::set<std::string> parts;
        for (const QString& part : QString::fromUtf8(r.queryField("part").value_or("")).split(',', Qt::SkipEmptyParts))
            parts.insert(part.trimmed().toStdString());
        return parts;
    }
    // The parts each call takes; a write's body may carry only the parts it names.
    static std::optional<FakeResponse> partRefused(const FakeRequest& r, const QByteArray& path, const Value& body) {
        static const std::map<std::string, std::set<std::string>> kParts = {
            {"/liveBroadcasts", {"id", "snippet", "contentDetails", "status", "statistics", "monetizationDetails"}},
            {"/liveBroadcasts/bind", {"id", "snippet", "contentDetails", "status"}},
            {"/liveBroadcasts/transition", {"id", "snippet", "contentDetails", "status"}},
            {"/liveStreams", {"id", "snippet", "cdn", "contentDetails", "status"}},
            {"/videos",
             {"id", "snippet", "status", "statistics", "liveStreamingDetails", "contentDetails", "localizations",
              "recordingDetails", "player", "topicDetails"}},
            {"/liveChat/messages", {"id", "snippet", "authorDetails"}},
            {"/channels", {"id", "snippet", "status", "contentDetails", "statistics", "brandingSettings"}},
            {"/videoCategories", {"snippet"}}};
        if (r.method == "DELETE") return std::nullopt;
        const auto known = kParts.find(path.toStdString());
        if (known == kParts.end()) return std::nullopt;
        const std::set<std::string> parts = partsOf(r);
        if (parts.empty()) return error(400, "required", "Required parameter: part");
        for (const std::string& part : parts)
            if (!known->second.count(part)) return error(400, "unknownPart", "Unknown part: " + part);
        if (r.method == "GET" || !body.is_object()) return std::nullopt;
        for (const auto& [key, value] : body.items())
            if (key != "id" && key != "kind" && key != "etag" && !parts.count(key))
                return error(400, "unexpectedPart", "The body carries the part " + key + " that part does not name");
        return std::nullopt;
    }
    static std::string at(const Value& resource, const char* part, const char* field) {
        const Value inPart = resource.is_object() ? resource.value(part, Value::object()) : Value::object();
        const Value value = inPart.is_object() ? inPart.value(field, Value()) : Value();
        return value.is_string() ? value.get<std::string>() : value.is_null() ? "" : value.dump();
    }
    static bool oneOf(const std::string& value, std::initializer_list<const char*> allowed) {
        return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return value == a; });
    }
    static std::optional<FakeResponse> broadcastRefused(const Value& body) {
        if (at(body, "snippet", "title").empty()) return error(400, "titleRequired", "The title is required.");
        const std::string start = at(body, "snippet", "scheduledStartTime");
        if (start.empty()) return error(400, "scheduledStartTimeRequired", "The scheduled start time is required.");
        if (!QDateTime::fromString(QString::fromStdString(start), Qt::ISODate).isValid())
            return error(400, "invalidScheduledStartTime", "The scheduled start time is invalid.");
        if (!oneOf(at(body, "status", "privacyStatus"), {"public", "unlisted", "private"}))
            return error(400, "invalidPrivacyStatus", "The privacy status is invalid.");
        const std::string latency = at(body, "contentDetails", "latencyPreference");
        if (!latency.empty() && !oneOf(latency, {"normal", "low", "ultraLow"}))
            return error(400, "invalidValue", "Invalid value for contentDetails.latencyPreference: " + latency);
        const std::string projection = at(body, "contentDetails", "projection");
        if (!projection.empty() && !oneOf(projection, {"rectangular", "360", "mesh"}))
            return error(400, "invalidValue", "Invalid value for contentDetails.projection: " + projection);
        return std::nullopt;
    }
    // A video's title and description as videos.insert and videos.update take them.
    static std::optional<FakeResponse> videoTextRefused(const Value& body) {
        const std::string title = at(body, "snippet", "title");
        const std::string description = at(body, "snippet", "description");
        if (title.empty()) return error(400, "invalidTitle", "The title is required.");
        if (QString::fromStdString(title).toUcs4().size() > 100 || title.find_first_of("<>") != std::string::npos)
            return error(400, "invalidTitle", "The request metadata specifies an invalid video title.");
        if (description.size() > 5000 || description.find_first_of("<>") != std::string::npos)
            return error(400, "invalidDescription", "The request metadata specifies an invalid video description.");
        return std::nullopt;
    }
    static std::optional<FakeResponse> streamRefused(const Value& body) {
        if (at(body, "snippet", "title").empty()) return error(400, "titleRequired", "The title is required.");
        if (!oneOf(at(body, "cdn", "frameRate"), {"30fps", "60fps", "variable"}))
            return error(400, "invalidValue", "Invalid value for cdn.frameRate");
        if (!oneOf(at(body, "cdn", "resolution"),
                   {"240p", "360p", "480p", "720p", "1080p", "1440p", "2160p", "variable"}))
            return error(400, "invalidValue", "Invalid value for cdn.resolution");
        if (!oneOf(at(body, "cdn", "ingestionType"), {"rtmp", "dash", "hls"}))
            return error(400, "invalidValue", "Invalid value for cdn.ingestionType");
        return std::nullopt;
    }

    // A new broadcast's video: the broadcast's title, description and
    // privacy, the channel's defaults for the rest.
    static Value videoOfBroadcast(const Value& broadcast) {
        Value snippet = {{"title", at(broadcast, "snippet", "title")},
                         {"categoryId", "22"},
                         {"defaultAudioLanguage", "en-US"},
                         {"channelId", "UC1"}};
        if (!at(broadcast, "snippet", "description").empty())
            snippet["description"] = at(broadcast, "snippet", "description");
        return {{"id", broadcast["id"]},
                {"snippet", snippet},
                {"status",
                 {{"privacyStatus", at(broadcast, "status", "privacyStatus")},
                  {"license", "youtube"},
                  {"embeddable", true},
                  {"publicStatsViewable", true},
                  {"selfDeclaredMadeForKids", broadcast["status"].value("selfDeclaredMadeForKids", false)}}}};
    }
    // videos.update: the parts named replace the video's, what they leave
    // out cleared or reset, except the fields the service keeps.
    FakeResponse updateVideo(const Value& body) {
        const std::string id = body.is_object() ? body.value("id", "") : "";
        if (id.empty()) return error(400, "required", "The video id is required.");
        auto found = mBroadcastVideos.find(id);
        if (found == mBroadcastVideos.end()) return error(404, "videoNotFound", "The video was not found.");
        Value video = found->second;  // nothing changes unless the whole update is taken
        if (body.contains("snippet")) {
            const Value& sent = body["snippet"];
            if (auto refused = videoTextRefused(body)) return *refused;
            if (at(body, "snippet", "categoryId").empty())
                return error(400, "invalidCategoryId", "The category id is required.");
            Value snippet = sent;
            snippet["channelId"] = video["snippet"]["channelId"];
            if (!sent.contains("defaultAudioLanguage")) snippet["defaultAudioLanguage"] = "en-US";
            if (!sent.contains("defaultLanguage") && video["snippet"].contains("defaultLanguage"))
                snippet["defaultLanguage"] = video["snippet"]["defaultLanguage"];
            video["snippet"] = snippet;  // description and tags left out are gone
        }
        if (body.contains("status")) {
            const Value& sent = body["status"];
            const std::string privacy = at(body, "status", "privacyStatus");
            if (!privacy.empty() && !oneOf(privacy, {"public", "unlisted", "private"}))
                return error(400, "invalidPrivacyStatus", "The privacy status is invalid.");
            if (forcedPrivate.count(id) && privacy != "private")
                return error(403, "forbiddenPrivacySetting", "The privacy setting is not allowed for this video.");
            Value status = {{"license", "youtube"}, {"embeddable", false}, {"publicStatsViewable", false}};
            for (const char* kept : {"privacyStatus", "selfDeclaredMadeForKids", "containsSyntheticMedia"})
                if (video["status"].contains(kept)) status[kept] = video["status"][kept];
            for (const auto& [key, value] : sent.items()) status[key] = value;
            video["status"] = status;
        }
        found->second = video;
        return json(video);
    }

    FakeResponse upload(const FakeRequest& r) {
        if (auto refused = unauthorized(r)) return *refused;
        if (r.method == "POST" && r.queryField("uploadType") == "resumable") {
            const Value resource = Value::parse(r.body.toStdString(), nullptr, false);
            if (auto refused = partRefused(r, "/videos", resource)) return *refused;
            if (!partsOf(r).count("snippet")) return error(400, "invalidTitle", "The title is required.");
            if (auto refused = videoTextRefused(resource)) return *refused;
            if (!oneOf(at(resource, "status", "privacyStatus"), {"public", "unlisted", "private"}))
                return error(400, "invalidPrivacyStatus", "The privacy status is invalid.");
            const std::string id = remember("upl-" + std::to_string(++mIssued));
            mUploads[id] = {Value::parse(r.body.toStdString(), nullptr, false), r.header("X-Upload-Content-Type"),
                            r.header("X-Upload-Content-Length").toLongLong(), {}};
            FakeResponse response = FakeResponse::json("{}");
            response.headers.emplace_back(
                "Location",
                mPlatform.url("/upload/youtube/v3/videos?uploadType=resumable&upload_id=" + QByteArray::fromStdString(id)));
            return response;
        }
        auto session = mUploads.find(r.queryField("upload_id").value_or("").toStdString());
        if (r.method != "PUT" || session == mUploads.end()) return error(404, "notFound", "No such upload");
        Upload& upload = session->second;
        const QByteArray range = r.header("Content-Range");
        FakeResponse late;
        if (!range.startsWith("bytes */")) {
            ++mChunksPut;
            for (auto trouble = uploadTrouble.begin(); trouble != uploadTrouble.end(); ++trouble) {
                if (trouble->chunk != mChunksPut) continue;
                const UploadTrouble t = *trouble;
                uploadTrouble.erase(trouble);
                if (t.status == 401) expireAccessTokens();
                if (t.hangUp) {
                    FakeResponse cut = FakeResponse::json(R"({"kind":"youtube#video","id":"not-yet"})");
                    cut.cutShort = true;
                    return cut;
                }
                if (t.status) return error(t.status, "backendError", "Try again");
                late.delayMs = t.delayMs;
                break;
            }
            const qint64 from = range.mid(6, range.indexOf('-') - 6).toLongLong();
            if (from != upload.bytes.size()) return error(400, "badRange", "Not where the upload stands");
            upload.bytes += r.body;
        }
        if (upload.bytes.size() == upload.length) {
            const std::string videoID = "v-" + std::to_string(mVideos.size() + 1);
            Value video = upload.resource;
            video["id"] = videoID;
            mVideos[videoID] = upload;
            mUploads.erase(session);
            FakeResponse done = json(video);
            done.delayMs = late.delayMs;
            return done;
        }
        FakeResponse more = FakeResponse::text("", 308);
        more.delayMs = late.delayMs;
        if (!upload.bytes.isEmpty())
            more.headers.emplace_back("Range", "bytes=0-" + QByteArray::number(upload.bytes.size() - 1));
        return more;
    }

    FakeResponse transition(const FakeRequest& r, const std::string& id) {
        auto it = mBroadcasts.find(id);
        if (it == mBroadcasts.end()) return error(404, "liveBroadcastNotFound", "Not found");
        const std::string wanted = r.queryField("broadcastStatus").value_or("").toStdString();
        std::string& status = it->second.resource["status"]["lifeCycleStatus"].get_ref<std::string&>();
        if (status == wanted) return error(403, "redundantTransition", "Redundant transition");
        const bool allowed = (wanted == "testing" && status == "ready") ||
                             (wanted == "live" && (status == "testing" || status == "ready")) ||
                             (wanted == "complete" && (status == "live" || status == "testing"));
        if (!allowed) return error(403, "invalidTransition", "Invalid transition");
        status = wanted == "testing" && testStartingReads > 0 ? "testStarting" : wanted;
        mStartingReads[id] = testStartingReads;
        return json(it->second.resource);
    }

    bool active(const Value& stream) {
        return streamActive(stream["cdn"]["ingestionInfo"]["streamName"].get<std::string>());
    }
    // Auto-start: a bound ready broadcast whose stream is active is live.
    void updateStatuses() {
        for (auto& [id, b] : mBroadcasts) {
            std::string& status = b.resource["status"]["lifeCycleStatus"].get_ref<std::string&>();
            const bool autoStart = b.resource.value("contentDetails", Value::object()).value("enableAutoStart", false);
            const QDateTime start = QDateTime::fromString(
                QString::fromStdString(b.resource.value("snippet", Value::object()).value("scheduledStartTime", "")),
                Qt::ISODate);
            const bool due = !start.isValid() || start <= QDateTime::currentDateTimeUtc();
            if (status == "ready" && autoStart && due && !b.streamID.empty() && active(mStreams[b.streamID]))
                status = "live";
        }
    }
    static FakeResponse json(const Value& value) { return FakeResponse::json(QByteArray::fromStdString(value.dump())); }

    FakePlatform& mPlatform;
    static constexpr const char* kStudioScope = "https://www.googleapis.com/auth/youtube openid email";
    std::map<std::string, Grant> mCodes;  // issued and not yet exchanged
    int mCodesIssued = 0;
    std::map<std::string, std::string> mScopeOf;   // token -> the scopes it was granted
    std::map<std::string, std::string> mAccessOf;  // access token -> the refresh token behind it
    int mBroadcastsMade = 0;
    std::map<std::string, Value> mBroadcastVideos;
    int mIssued = 0;
    std::vector<std::string> mSecrets, mRefreshTokens, mAccessTokens, mRevoked;
    std::map<std::string, Broadcast> mBroadcasts;
    std::map<std::string, Value> mStreams;
    std::map<std::string, Upload> mUploads, mVideos;
    std::map<std::string, QByteArray> mThumbnails;
    int mChunksPut = 0;
    std::map<std::string, int> mStartingReads;
};

}  // namespace hv::test
