/*
 * Answers HTTP requests under one version prefix from in-memory maps that a test fills beforehand,
 * so a later request sees what an earlier one changed. A single handler merges query and body into
 * one string map, resolves the token, and then picks the reply by the node and edge in the path.
 * The login flow crosses two entry points: the dialog is called directly by the test and issues a
 * code, and the token endpoint under the prefix trades that code for a token. The app has to be
 * set before either of them can succeed. Codes, tokens, videos and comments draw on one counter,
 * so their ids depend on the order of all earlier calls.
 */
#pragma once
// Facebook's Graph API, emulated on a FakePlatform as strictly as the public
// Graph and Live Video API documents describe it, and kept as state:
//
//   access tokens     the Bearer header, or "access_token" in the query or the
//                     body; an unknown one is error 190 (OAuthException)
//   GET  /me          {"id", "name"} of the token's user
//   GET  /{user}/permissions   the token's scopes as granted permissions
//   GET  /{user}/accounts      the user's Pages with their Page tokens
//   GET  /{page}/crosspost_whitelisted_pages   the Pages crossposting with a
//                     Page of the token's (none here)
//   POST /{node}/live_videos   "status" from the documented values (else 100);
//                     LIVE_NOW makes a live video, SCHEDULED_UNPUBLISHED needs
//                     "event_params" with a start in the next 7 days;
//                     "planned_start_time" is refused (100, use event_params);
//                     a User needs publish_video, a Page pages_read_engagement
//                     and pages_manage_posts. Without a status the video stays
//                     an unpublished preview. Bodies: JSON, form or multipart.
//   GET  /{page}/live_videos   the Page's videos; a User's cannot be read (100)
//   GET/POST/DELETE /{video}   read, update ("published", "end_live_video"), delete;
//                     a field in "fields" that a LiveVideo does not have, or an
//                     update parameter the LiveVideo reference does not list, is 100
//   GET  /{video}/comments, /{video}/reactions   reading needs, as a Page,
//                     pages_read_engagement
//   POST /{video}/comments, POST/DELETE /{comment}/likes   as a Page need
//                     pages_manage_engagement
//   GET  /{id}/picture         a picture
//   groups            every call on a group is refused: the Groups API is gone
//   dialog()          the login dialog: the app's client_id, a redirect_uri, and
//                     a code bound to that redirect_uri
//   /oauth/access_token        the code (client_id, client_secret, the
//                     redirect_uri the dialog used and code must all match,
//                     the code used once) or
//                     grant_type=fb_exchange_token (client_id, client_secret,
//                     fb_exchange_token) for a long-lived token
//
// Every token, code and the app secret it knows are in secrets() for the log checks.
#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QByteArrayList>
#include <QDateTime>

#include "platform/foundation/Value.h"
#include "tests/support/qt/FakePlatform.h"

namespace hv::test {

// The route keeps a pointer to this object, so it must stay at the same address and alive for as
// long as the platform can still deliver requests.
class FakeFacebookGraph {
public:
    // What a token allows and for whom. A pending login code is stored as the same struct, so
    // exchanging the code just files this grant under a new token text.
    struct Token {
        std::string owner;  // the user's or the Page's id
        bool page = false;
        std::set<std::string> scopes;
    };
    // The one registered app. Until clientID is set, the token endpoint refuses every request.
    struct App {
        std::string clientID, secret, redirectURI;
    };

    // The prefix is kept without its trailing slash, for example "/v26.0", and the route adds the
    // slash. Cutting the prefix off a path therefore leaves "/me" or "/901/comments" for answer()
    // to split.
    explicit FakeFacebookGraph(FakePlatform& platform, std::string version = "v26.0") : mPrefix("/" + version) {
        platform.route("*", QByteArray::fromStdString(mPrefix + "/"),
                       [this](const FakeRequest& r) { return answer(r); });
    }

    // Users and Pages share this name map; only an entry in mPages makes an id a Page, which is
    // what isPage() checks.
    void addUser(const std::string& id, const std::string& name) { mNames[id] = name; }
    // Adding a token text that exists replaces its owner and scopes. The text goes into the
    // secrets here, so tokens minted by accessToken() are covered by the log check too.
    void addToken(const std::string& token, Token t) {
        mTokens[token] = std::move(t);
        mSecrets.push_back(token);
    }
    // A Page of the user with its own token (scopes as the user's).
    void addPage(const std::string& user, const std::string& pageID, const std::string& name, const std::string& token,
                 std::set<std::string> scopes) {
        // Three records have to agree: the name, the Page under its user, and a token owned by the
        // Page id. The accounts edge joins them, and a Page without a token would not show up
        // there.
        mNames[pageID] = name;
        mPages[user].push_back(pageID);
        addToken(token, {pageID, true, std::move(scopes)});
    }
    // The id alone is enough: answer() refuses the node before it looks at any edge, once the
    // token is accepted.
    void addGroup(const std::string& id) { mGroups.insert(id); }
    // Call this before issueCode() without a redirect, since the registered URI is copied into the
    // code at that moment and later changes do not reach it.
    void setApp(App app) {
        mApp = std::move(app);
        mSecrets.push_back(mApp.secret);
    }
    // A code the dialog hands out for the user; exchanged once for a token with
    // `scopes`, with the redirect URI the dialog used (the app's registered one
    // when none is named).
    std::string issueCode(const std::string& user, std::set<std::string> scopes, std::string redirect = {}) {
        // The shared counter keeps codes unique: as the first id drawn it gives "AQfb1code", and
        // the token exchanged for it would then end in 2.
        const std::string code = "AQfb" + std::to_string(++mCounter) + "code";
        // The false marks a user's grant, so a token from the login flow is never a Page token;
        // Page tokens come from addPage() or addToken().
        mCodes[code] = {user, false, std::move(scopes)};
        mCodeRedirects[code] = redirect.empty() ? mApp.redirectURI : std::move(redirect);
        mSecrets.push_back(code);
        return code;
    }
    // The login dialog's answer for `user` granting what it asks: a redirect
    // to the redirect_uri with a code bound to it and the state, or an error
    // page for another app or no redirect_uri.
    FakeResponse dialog(const FakeRequest& r, const std::string& user) {
        // Decoded once here, because the same text is bound to the code, used in the Location
        // header and later compared with the redirect_uri of the exchange.
        const QByteArray redirect = QByteArray::fromPercentEncoding(r.queryField("redirect_uri").value_or(""));
        // A missing response_type counts as "code"; any other value is refused.
        if (r.queryField("client_id").value_or("").toStdString() != mApp.clientID || redirect.isEmpty() ||
            r.queryField("response_type").value_or("code") != "code") {
            // The dialog answers with a plain text page and not a Graph error, so it skips error()
            // and has to note the refusal itself.
            mRefusals.push_back("dialog: another app or no redirect_uri");
            return FakeResponse::text("Invalid App ID or redirect_uri", 400);
        }
        std::set<std::string> scopes;
        // Decoding comes before the split, so a list whose commas arrive as %2C still separates.
        // Empty entries are dropped, and a missing scope gives a token without scopes.
        for (const QByteArray& scope : QByteArray::fromPercentEncoding(r.queryField("scope").value_or("")).split(','))
            if (!scope.isEmpty()) scopes.insert(scope.toStdString());
        const std::string code = issueCode(user, std::move(scopes), redirect.toStdString());
        FakeResponse moved;
        moved.status = 302;
        moved.contentType = "text/html";
        // The state is passed back as it came in the query, without decoding, so it is still
        // encoded for the new URL.
        moved.headers.push_back({"Location", redirect + "?code=" + QByteArray::fromStdString(code) +
                                                 "&state=" + r.queryField("state").value_or("")});
        return moved;
    }
    // Replaces whatever was set for the video. The value is served unchanged as "data" by the
    // reactions edge.
    void setReactions(const std::string& video, Value data) { mReactions[video] = std::move(data); }
    // The branded-content sponsors a video update may name ("" names none).
    std::set<std::string> sponsors;
    // Replaces the node's comments, including those posted so far; later posts are appended to
    // this value.
    void setComments(const std::string& video, Value data) { mComments[video] = std::move(data); }
    // What a video's ingest addresses are made of.
    void setIngest(std::string secureBase) { mIngest = std::move(secureBase); }

    // A view of the live state: updates, deletions and new videos show in it at once.
    const std::map<std::string, Value>& videos() const { return mVideos; }
    // Null for an unknown or deleted id. The pointer stays good while other videos come and go,
    // but not past the deletion of this one.
    const Value* video(const std::string& id) const {
        const auto it = mVideos.find(id);
        return it == mVideos.end() ? nullptr : &it->second;
    }
    const std::vector<std::string>& secrets() const { return mSecrets; }
    // True after a like that no later DELETE took back. The id need not belong to a known comment.
    bool liked(const std::string& comment) const { return mLiked.contains(comment); }
    // The comments on a node, those posted through the Graph included.
    Value comments(const std::string& node) const {
        const auto it = mComments.find(node);
        return it == mComments.end() ? Value::array() : it->second;
    }
    // Every Graph error answered, as "METHOD path: message".
    const std::vector<std::string>& refusals() const { return mRefusals; }

    // Held as base64 and decoded when served; the picture edge gives the same image for every id.
    static constexpr const char* kOnePixelPNG =
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    // The values a create request may name. They differ from the stored ones: LIVE_NOW is stored
    // as LIVE, and ending a video stores LIVE_STOPPED, neither of which a client can ask for.
    static constexpr const char* kStatuses[] = {"UNPUBLISHED", "LIVE_NOW", "SCHEDULED_UNPUBLISHED", "SCHEDULED_LIVE",
                                                "SCHEDULED_CANCELED"};

private:
    using Fields = std::map<std::string, std::string>;

    // Graph errors go through here so that each one is both answered and recorded. `status` is the
    // HTTP status and `code` the number inside the JSON; a bad token on /me is recorded as "GET
    // /v26.0/me: Invalid OAuth access token - ...".
    FakeResponse error(const FakeRequest& r, int status, int code, const std::string& type,
                       const std::string& message) {
        mRefusals.push_back((r.method + " " + r.path).toStdString() + ": " + message);
        return FakeResponse::json(
            QByteArray::fromStdString(Value{{"error", {{"message", message}, {"type", type}, {"code", code}}}}.dump()),
            status);
    }
    // Formats in UTC, which is why the offset can be fixed text: 0 becomes
    // "1970-01-01T00:00:00+0000".
    static std::string graphDate(long long at) {
        return QDateTime::fromSecsSinceEpoch(at, Qt::UTC).toString("yyyy-MM-ddTHH:mm:ss+0000").toStdString();
    }
    FakeResponse ok(const Value& v) { return FakeResponse::json(QByteArray::fromStdString(v.dump())); }

    // The request's parameters: query, then the body as JSON, a form or multipart parts.
    static Fields fieldsOf(const FakeRequest& r) {
        // Body fields are written after the query's, so when both carry a name the body wins.
        Fields fields;
        const auto addEncoded = [&](const QByteArray& encoded) {
            for (const QByteArray& pair : encoded.split('&')) {
                if (pair.isEmpty()) continue;
                // Plus signs become spaces before percent-decoding; the other way round, a real
                // plus sent as %2B would turn into a space as well.
                const QByteArray name = QByteArray::fromPercentEncoding(pair.left(pair.indexOf('=')).replace('+', ' '));
                // The pair supplies only the name; the value is looked up in the whole encoded
                // text through FakeRequest::field.
                if (const auto value = FakeRequest::field(encoded, name))
                    fields[name.toStdString()] = value->toStdString();
            }
        };
        addEncoded(r.query);
        const QByteArray type = r.header("Content-Type");
        // The content type decides how the body is read. Anything that is neither JSON nor
        // multipart is taken as a form, even without a content type.
        if (type.startsWith("application/json")) {
            const Value body = Value::parse(r.body.toStdString(), nullptr, false);
            // A body that is not an object adds no fields, so the request then fails on whatever
            // it lacks, not on its syntax.
            if (body.is_object())
                for (const auto& [key, value] : body.items())
                    fields[key] = value.is_string() ? value.get<std::string>() : value.dump();
        } else if (type.startsWith("multipart/form-data")) {
            const qsizetype at = type.indexOf("boundary=");
            // In the body each delimiter is the header's boundary with two dashes in front; 9 is
            // the length of "boundary=".
            const QByteArray boundary = "--" + type.mid(at + 9);
            qsizetype from = 0;
            // Each pass handles one part. `from` moves past the delimiter before anything else, so
            // a part skipped by `continue` cannot be found again and loop forever.
            while ((from = r.body.indexOf(boundary, from)) >= 0) {
                from += boundary.size();
                const qsizetype headEnd = r.body.indexOf("\r\n\r\n", from);
                const qsizetype next = r.body.indexOf("\r\n" + boundary, from);
                // The closing delimiter has no further delimiter after it, so `next` is negative
                // and the loop ends there. A part whose blank line lies beyond the next delimiter
                // is malformed and ends it too.
                if (headEnd < 0 || next < 0 || headEnd > next) break;
                const QByteArray head = r.body.mid(from, headEnd - from);
                const qsizetype name = head.indexOf("name=");
                if (name < 0) continue;
                QByteArray key = head.mid(name + 5);
                // The name ends at a semicolon when a parameter such as a filename follows,
                // otherwise at the end of its header line; the quotes are removed afterwards.
                key = key.left(key.indexOf(';') >= 0 ? key.indexOf(';') : key.size()).split('\r').first();
                key.replace("\"", "");
                // The 4 skips the blank line's "\r\n\r\n". With headEnd at 100 and next at 110 the
                // value is the 6 bytes from 104, without the line break that belongs to the
                // delimiter.
                fields[key.toStdString()] = r.body.mid(headEnd + 4, next - headEnd - 4).toStdString();
            }
        } else if (!r.body.isEmpty()) {
            addEncoded(r.body);
        }
        return fields;
    }

    // A Bearer token wins, and the access_token field is read only when the header gave none, so a
    // wrong header is not rescued by a valid field. Returns null for an unknown token; the pointer
    // is into mTokens, from which nothing is erased.
    const Token* tokenOf(const FakeRequest& r, const Fields& fields) const {
        std::string token;
        const QByteArray auth = r.header("Authorization");
        if (auth.startsWith("Bearer ")) token = auth.mid(7).toStdString();
        if (token.empty() && fields.contains("access_token")) token = fields.at("access_token");
        const auto it = mTokens.find(token);
        return it == mTokens.end() ? nullptr : &it->second;
    }
    static bool has(const Token& t, const char* scope) { return t.scopes.contains(scope); }

    // The order of the checks decides which error a client sees. The token endpoint and pictures
    // come first because they need no token; then a bad token hides every other error, and a group
    // is refused whatever its edge.
    FakeResponse answer(const FakeRequest& r) {
        const Fields fields = fieldsOf(r);
        // Empty pieces are dropped, so doubled or trailing slashes do not matter:
        // "/v26.0/901/comments" gives "901" and "comments".
        std::vector<std::string> parts;
        for (const QByteArray& p : r.path.mid(qsizetype(mPrefix.size())).split('/'))
            if (!p.isEmpty()) parts.push_back(p.toStdString());
        if (parts.size() == 2 && parts[0] == "oauth" && parts[1] == "access_token") return accessToken(r, fields);
        if (parts.size() == 2 && parts[1] == "picture") {  // public: no token needed
            FakeResponse picture;
            picture.contentType = "image/png";
            picture.body = QByteArray::fromBase64(kOnePixelPNG);
            return picture;
        }
        const Token* token = tokenOf(r, fields);
        if (!token)
            return error(r, 400, 190, "OAuthException", "Invalid OAuth access token - Cannot parse access token");
        if (parts.empty()) return error(r, 400, 100, "GraphMethodException", "Unsupported request");
        if (mGroups.contains(parts[0]))
            return error(r, 400, 200, "OAuthException", "(#200) The Groups API is no longer available");
        const std::string& node = parts[0];
        const std::string edge = parts.size() > 1 ? parts[1] : "";
        if (node == "me" && edge.empty()) return ok({{"id", token->owner}, {"name", mNames[token->owner]}});
        // Reports the scopes of the calling token, whichever node the path names.
        if (edge == "permissions") {
            Value data = Value::array();
            for (const std::string& s : token->scopes) data.push_back({{"permission", s}, {"status", "granted"}});
            return ok({{"data", data}});
        }
        if (edge == "crosspost_whitelisted_pages") {
            // A Page token may ask only about its own Page, a user token about any Page listed
            // under its user.
            const bool own = token->page ? token->owner == node
                                         : std::find(mPages[token->owner].begin(), mPages[token->owner].end(), node) !=
                                               mPages[token->owner].end();
            if (!own) return error(r, 403, 200, "OAuthException", "(#200) Permissions error");
            return ok({{"data", Value::array()}});
        }
        if (edge == "accounts") {
            if (!has(*token, "pages_show_list"))
                return error(r, 403, 200, "OAuthException", "(#200) Requires the pages_show_list permission");
            Value data = Value::array();
            // Tokens are keyed by their text, so each Page's tokens are found by scanning all of
            // them. A Page with two tokens is listed twice, once with each.
            for (const std::string& page : mPages[node])
                for (const auto& [text, t] : mTokens)
                    if (t.page && t.owner == page)
                        data.push_back({{"id", page},
                                        {"name", mNames[page]},
                                        {"name_with_location_descriptor", mNames[page]},
                                        {"access_token", text}});
            return ok({{"data", data}});
        }
        if (edge == "live_videos") {
            if (r.method == "POST") return createVideo(r, *token, node, fields);
            // Only a node known by name and not listed as a Page counts as a User here. An id the
            // fake has never heard of falls through and gets an empty list.
            if (mNames.contains(node) && !isPage(node))
                return error(r, 400, 100, "GraphMethodException",
                             "(#100) Unsupported get request: a User's live_videos cannot be read");
            if (auto refused = unknownField(r, fields)) return *refused;
            return listVideos(node);
        }
        if (edge == "comments" || edge == "reactions") {
            // The engagement scopes are asked of Page tokens only; a user token passes both
            // checks. Posting as a Page needs the read scope as well, since this check comes
            // first.
            if (token->page && !has(*token, "pages_read_engagement"))
                return error(r, 403, 10, "OAuthException",
                             "(#10) This endpoint requires the 'pages_read_engagement' permission");
            if (r.method == "POST") {
                if (token->page && !has(*token, "pages_manage_engagement"))
                    return error(r, 403, 200, "OAuthException",
                                 "(#200) Requires the pages_manage_engagement permission to comment as the Page");
                if (!fields.contains("message"))
                    return error(r, 400, 100, "GraphMethodException", "(#100) Missing message");
                // The comment id is built from the node and the shared counter, for example
                // "901_c2", so it stays unique across nodes and can be used as the node of a likes
                // call.
                mComments[node].push_back(
                    {{"id", node + "_c" + std::to_string(++mCounter)}, {"message", fields.at("message")}});
                return ok({{"id", mComments[node].back()["id"]}});
            }
            const Value& data = edge == "comments" ? mComments[node] : mReactions[node];
            // A node nothing was set for holds a null value, which clients would not expect as
            // "data", so an empty array is sent instead.
            return ok({{"data", data.is_null() ? Value::array() : data}});
        }
        if (edge == "likes") {
            if (token->page && !has(*token, "pages_manage_engagement"))
                return error(r, 403, 200, "OAuthException",
                             "(#200) Requires the pages_manage_engagement permission to like as the Page");
            if (r.method == "DELETE")
                mLiked.erase(node);
            else
                mLiked.insert(node);
            return ok({{"success", true}});
        }
        if (edge == "errors") return ok({{"data", Value::array()}});
        // The live event streams belong to the live-streaming host, which this is not.
        if (edge == "live_comments" || edge == "live_reactions") return FakeResponse::json("{}", 404);

        // A bare id is taken as a video; the id of a user or Page without an edge therefore gets
        // the "does not exist" error.
        if (edge.empty()) return videoNode(r, node, fields);
        return error(r, 400, 100, "GraphMethodException", "Unsupported request: unknown edge " + edge);
    }

    // Nothing is stored until every check has passed, so a refused request leaves no video behind.
    FakeResponse createVideo(const FakeRequest& r, const Token& token, const std::string& node, const Fields& fields) {
        if (fields.contains("planned_start_time"))
            return error(r, 400, 100, "OAuthException",
                         "(#100) The parameter planned_start_time is no longer supported; use event_params to schedule "
                         "a live video");
        // True only for a Page's own token on that Page. Every other case must be a user posting
        // on their own id, so a user token cannot broadcast on a Page even if the user has it.
        const bool onPage = token.page && token.owner == node;
        if (onPage && !(has(token, "pages_read_engagement") && has(token, "pages_manage_posts")))
            return error(r, 403, 200, "OAuthException",
                         "(#200) Requires pages_read_engagement and pages_manage_posts to broadcast on the Page");
        if (!onPage && !(token.owner == node && has(token, "publish_video")))
            return error(r, 403, 200, "OAuthException", "(#200) Requires the publish_video permission");
        std::string status = fields.contains("status") ? fields.at("status") : "";
        // An empty status is let through like a missing one; it becomes an unpublished preview
        // below.
        if (!status.empty() && std::find(std::begin(kStatuses), std::end(kStatuses), status) == std::end(kStatuses))
            return error(r, 400, 100, "OAuthException",
                         "(#100) Param status must be one of {UNPUBLISHED, LIVE_NOW, SCHEDULED_UNPUBLISHED, "
                         "SCHEDULED_LIVE, SCHEDULED_CANCELED}");
        // The number is drawn before the schedule is checked, so a refused start time still uses
        // one up. With a fresh counter the first video is "901"; after a code and its token it
        // would be "903".
        Value video{{"id", std::to_string(900 + ++mCounter)},
                    {"owner", node},
                    {"title", fields.contains("title") ? fields.at("title") : ""},
                    {"description", fields.contains("description") ? fields.at("description") : ""}};
        if (status == "SCHEDULED_UNPUBLISHED") {
            const std::string start = fields.contains("event_params") ? fields.at("event_params") : "";
            char* end = nullptr;
            const long long at = std::strtoll(start.c_str(), &end, 10);
            const long long now = static_cast<long long>(std::time(nullptr));
            // Both tests are needed: for an empty text strtoll stops at the terminator and looks
            // successful, while "12ab" leaves `end` on the "a".
            if (start.empty() || *end != '\0')
                return error(r, 400, 100, "OAuthException",
                             "(#100) event_params must hold the start time as a UNIX timestamp");
            // The start must be later than now and at most 604800 seconds ahead; exactly 604800 is
            // still accepted.
            if (at <= now || at > now + 7 * 24 * 3600)
                return error(r, 400, 100, "OAuthException", "(#100) The start time must be within the next 7 days");
            video["planned_start_time"] = graphDate(at);
        } else if (fields.contains("event_params")) {
            // Applies to every other status, SCHEDULED_LIVE and a missing one included.
            return error(r, 400, 100, "OAuthException", "(#100) event_params is only for a scheduled live video");
        }
        // LIVE_NOW and the missing status are translated; the scheduled values are stored as the
        // client sent them.
        video["status"] = status == "LIVE_NOW" ? "LIVE" : status.empty() ? "UNPUBLISHED" : status;
        video["creation_time"] = graphDate(static_cast<long long>(std::time(nullptr)));
        video["live_views"] = 7;
        const std::string id = video["id"].get<std::string>();
        // Taken from mIngest at creation, so setIngest() affects only videos made after it.
        video["secure_stream_url"] = mIngest + "/FB-" + id;
        video["stream_url"] = "rtmp://127.0.0.1:1/rtmp/FB-" + id;
        video["permalink_url"] = "/" + node + "/videos/" + id + "/";
        mVideos[id] = video;
        // The creator gets just the id and the two ingest addresses; the remaining fields have to
        // be read from the video.
        return ok({{"id", id}, {"stream_url", video["stream_url"]}, {"secure_stream_url", video["secure_stream_url"]}});
    }

    // Follows the map's text order of ids, not creation order: "1000" would come before "901".
    FakeResponse listVideos(const std::string& node) {
        Value data = Value::array();
        for (const auto& [id, v] : mVideos)
            if (v["owner"] == node) data.push_back(v);
        return ok({{"data", data}});
    }

    // Searches the Pages of all users, so the answer does not depend on whose token is calling.
    bool isPage(const std::string& node) const {
        for (const auto& [user, pages] : mPages)
            if (std::find(pages.begin(), pages.end(), node) != pages.end()) return true;
        return false;
    }
    // A LiveVideo's fields (the Live Video reference's Reading section).
    std::optional<FakeResponse> unknownField(const FakeRequest& r, const Fields& fields) {
        // Names are matched exactly after trimming spaces. Only the check uses them: a valid
        // "fields" does not narrow the reply, which holds the whole stored video.
        static const std::set<std::string> kFields = {
            "id", "ad_break_config", "broadcast_start_time", "copyright", "creation_time", "dash_ingest_url",
            "dash_preview_url", "description", "embed_html", "from", "ingest_streams", "is_manual_mode",
            "is_reference_only", "live_views", "permalink_url", "planned_start_time", "recommended_encoder_settings",
            "seconds_left", "secure_stream_url", "status", "stream_url", "targeting", "title", "total_views",
            "video", "event_params"};
        // Without the parameter there is nothing to check, but an empty entry, as after a trailing
        // comma, is a name the set lacks and is refused.
        if (!fields.contains("fields")) return std::nullopt;
        for (const QByteArray& name : QByteArray::fromStdString(fields.at("fields")).split(','))
            if (!kFields.contains(name.trimmed().toStdString()))
                return error(r, 400, 100, "GraphMethodException",
                             "(#100) Tried accessing nonexisting field (" + name.toStdString() +
                                 ") on node type (LiveVideo)");
        return std::nullopt;
    }
    // The update parameters of a LiveVideo (the reference's Updating section).
    std::optional<FakeResponse> unknownParameter(const FakeRequest& r, const Fields& fields) {
        // Covers everything fieldsOf() collects, so the token and "fields" must be listed too,
        // since they may travel in the query or body beside the update itself.
        static const std::set<std::string> kParameters = {
            "access_token", "fields", "allow_bm_crossposting", "content_tags", "cross_share_to_group_ids",
            "crossposting_actions", "custom_labels", "description", "direct_share_status", "disturbing",
            "embeddable", "end_live_video", "event_params", "is_audio_only", "is_manual_mode",
            "live_comment_moderation_setting", "master_ingest_stream_id", "og_icon_id", "og_phrase",
            "persistent_stream_key_status", "place", "planned_start_time", "privacy", "published",
            "schedule_custom_profile_image", "schedule_feed_background_image", "sponsor_id",
            "sponsor_relationship", "status", "stream_type", "tags", "targeting", "title"};
        for (const auto& [name, value] : fields)
            if (!kParameters.contains(name))
                return error(r, 400, 100, "OAuthException", "(#100) Param " + name + " is not a valid parameter");
        return std::nullopt;
    }

    // All refusals come before the first change, so a refused update or delete leaves the video as
    // it was.
    FakeResponse videoNode(const FakeRequest& r, const std::string& id, const Fields& fields) {
        auto it = mVideos.find(id);
        if (it == mVideos.end())
            return error(r, 400, 100, "GraphMethodException", "Unsupported request: object " + id + " does not exist");
        if (auto refused = unknownField(r, fields)) return *refused;
        if (r.method == "POST") {
            if (auto refused = unknownParameter(r, fields)) return *refused;
            // An empty sponsor_id is accepted without a lookup, as it names nobody.
            if (fields.contains("sponsor_id") && !fields.at("sponsor_id").empty() &&
                !sponsors.contains(fields.at("sponsor_id")))
                return error(r, 400, 100, "OAuthException", "(#100) The sponsor is not a valid branded content partner");
        }
        Value& v = it->second;
        if (r.method == "DELETE") {
            // `v` refers to the erased entry, so nothing may touch it after this line.
            mVideos.erase(it);
            return ok({{"success", true}});
        }
        if (r.method == "POST") {
            // Values are compared as text; a JSON true arrives as "true" because fieldsOf() dumps
            // whatever is not a string.
            if (fields.contains("end_live_video") && fields.at("end_live_video") == "true")
                v["status"] = "LIVE_STOPPED";
            // Only an unpublished preview goes live this way. As ending is handled first, a
            // request that both ends and publishes a preview leaves it at LIVE_STOPPED.
            if (fields.contains("published") && fields.at("published") == "true" && v["status"] == "UNPUBLISHED")
                v["status"] = "LIVE";
            // Of the remaining listed parameters only these two change the video; the others are
            // accepted without effect.
            for (const char* key : {"title", "description"})
                if (fields.contains(key)) v[key] = fields.at(key);
        }
        return ok(v);
    }

    FakeResponse accessToken(const FakeRequest& r, const Fields& f) {
        const auto get = [&](const char* k) { return f.contains(k) ? f.at(k) : std::string(); };
        // The test for an empty clientID matters when no app was set: a request without
        // credentials would otherwise match the empty strings.
        if (get("client_id") != mApp.clientID || get("client_secret") != mApp.secret || mApp.clientID.empty())
            return error(r, 400, 1, "OAuthException", "Error validating application. Invalid application ID or secret");
        if (get("grant_type") == "fb_exchange_token") {
            const auto it = mTokens.find(get("fb_exchange_token"));
            // Only user tokens can be extended. The old token keeps working, and the new one gets
            // a copy of its owner and scopes.
            if (it == mTokens.end() || it->second.page)
                return error(r, 400, 190, "OAuthException", "Invalid OAuth access token - Cannot parse access token");
            const std::string longLived = "EAAlong" + std::to_string(++mCounter);
            addToken(longLived, it->second);
            return ok({{"access_token", longLived}, {"token_type", "bearer"}, {"expires_in", 5183944}});
        }
        const auto code = mCodes.find(get("code"));
        if (code == mCodes.end()) return error(r, 400, 100, "OAuthException", "Invalid verification code format.");
        // A mismatch returns before the code is erased, so the same code can still be exchanged
        // with the right URI.
        if (get("redirect_uri").empty() || get("redirect_uri") != mCodeRedirects[code->first])
            return error(
                r, 400, 100, "OAuthException",
                "Error validating verification code. Please make sure your redirect_uri is identical to the one "
                "you used in the OAuth dialog request");
        const std::string shortLived = "EAAshort" + std::to_string(++mCounter);
        // Must come before the erase, since the grant is read from the code's entry. Erasing it is
        // what makes a second exchange fail as an invalid code.
        addToken(shortLived, code->second);
        mCodes.erase(code);
        return ok({{"access_token", shortLived}, {"token_type", "bearer"}, {"expires_in", 5400}});
    }

    std::string mPrefix;
    // mTokens is keyed by token text, mCodes by code; a code leaves its map when it is exchanged.
    std::map<std::string, Token> mTokens, mCodes;
    std::map<std::string, std::string> mNames, mCodeRedirects;
    std::map<std::string, std::vector<std::string>> mPages;
    std::set<std::string> mGroups, mLiked;
    // Keyed by node id. Deleting a video does not clear the reactions and comments kept under its
    // id.
    std::map<std::string, Value> mVideos, mReactions, mComments;
    App mApp;
    std::string mIngest = "rtmps://live.localhost/rtmp";
    std::vector<std::string> mSecrets, mRefusals;
    // Increased before each use, so the first id drawn is 1.
    int mCounter = 0;
};

}  // namespace hv::test
