#pragma once
// The rules of Twitch's sign-in and Helix API, without the network: the
// authorize address, the redirect it comes back on, the requests' headers,
// the choice of ingest server and what each reply means.
#include <optional>
#include <string>

#include <QNetworkRequest>
#include <QUrl>

#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

namespace hv::twitch {

// The user's own application's while signing in through their own exchange
// service (a code is exchanged only with the client id it was issued to);
// otherwise TWITCH_CLIENT_ID's, or the maker's registration.
std::string clientID(const UserDefaults& defaults);
// The revocation of `token` at Log Out: a form with the client id and the token.
QNetworkRequest revokeRequest(const UserDefaults& defaults);
QByteArray revokeForm(const std::string& token, const UserDefaults& defaults);
// The redirect URI of the user's own application, as for the client id;
// otherwise "https://<maker's web pages>/twitch", none while those are not set.
std::optional<std::string> redirectURI(const UserDefaults& defaults);
// The authorize page with client id, redirect, scopes and state; none without
// a redirect or an identity host.
std::optional<QUrl> authorizeURL(const UserDefaults& defaults, const std::string& state);
// Whether `url` is the sign-in's redirect (same scheme, host, port and path).
bool isRedirect(const QUrl& url, const UserDefaults& defaults);

// A Helix request: "Authorization: Bearer <token>" and "Client-Id" on every one.
QNetworkRequest helixRequest(const std::string& pathAndQuery, const std::string& token,
                             const UserDefaults& defaults);
// The token check on the identity host: "Authorization: OAuth <token>".
QNetworkRequest validateRequest(const std::string& token, const UserDefaults& defaults);
// What a token check's status says: the token is good (200), refused (401:
// revoked, disconnected or expired), or nothing is known (no answer, another status).
enum class TokenCheck { Valid, Refused, Unknown };
TokenCheck tokenCheck(bool replied, int status);

// The ingest list (no headers).
QNetworkRequest ingestsRequest(const UserDefaults& defaults);

// The ingest server: the first entry's template, replaced by the first later
// entry marked default (an entry without a template is passed over). The RTMP
// base is the template without "{stream_key}"; the RTMPS base likewise, when
// the chosen entry's secure template ends so.
struct Ingest {
    std::string streamBase;
    std::optional<std::string> secureBase;
};
std::optional<Ingest> chooseIngest(const Value& reply);
// {"stream_url"[, "secure_stream_url"]} for the stream key at that ingest.
Value streamDictionary(const Ingest& ingest, const std::string& streamKey);

// The account of GET /helix/users (its first entry).
struct TwitchUser {
    std::string login, displayName, id, profileImageURL;
};
std::optional<TwitchUser> readUser(const Value& reply);

// GET /helix/streams/key: the key, or the platform's message.
struct StreamKeyReply {
    std::optional<std::string> key;
    std::string message;
};
StreamKeyReply readStreamKey(const Value& reply);
bool notAllowedToBroadcast(const std::string& message);

// The channel's title as PATCH /helix/channels takes it; none for an empty
// description (Helix refuses an empty title).
std::optional<QByteArray> titleBody(const std::string& description);

// GET /helix/streams: the viewer count of the first stream; none while the
// channel is not live (empty data) or the reply has another shape.
std::optional<long long> readViewerCount(const Value& reply);

// The message of an error reply ("message"), empty when there is none.
std::string errorMessage(const Value& reply);

}  // namespace hv::twitch
