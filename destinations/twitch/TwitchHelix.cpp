/*
 * Turns settings and tokens into Twitch requests and addresses, and parsed replies into small
 * result types, without sending anything itself. The sign-in address, the Helix headers and the
 * revocation form take their client id from one function, so they agree as long as the settings
 * stay the same. Hosts are looked up in the user defaults at each call and nothing is cached, so a
 * changed setting shows in the next request. The reply readers share two tolerant helpers, and a
 * missing or wrongly typed field ends as an empty string or an empty optional.
 */
#include "destinations/twitch/TwitchHelix.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "destinations/common/HostSettings.h"
#include "destinations/common/OAuthRedirect.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/exchange/OwnApplication.h"
#include "destinations/twitch/TwitchConstants.h"

namespace hv::twitch {

namespace {

// A missing field, a field of another type and a non-object all give the empty string, so callers
// can't tell these from a field that is really empty and treat them alike.
std::string stringAt(const Value& object, const char* key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The pointer leads into the reply and is valid only as long as the reply lives unchanged. Null
// stands for an empty list as well as for a reply of another shape.
const Value* firstOfData(const Value& reply) {
    if (!reply.is_object()) return nullptr;
    auto data = reply.find("data");
    if (data == reply.end() || !data->is_array() || data->empty() || !(*data)[0].is_object()) return nullptr;
    return &(*data)[0];
}

std::optional<std::string> withoutSuffix(const std::string& text) {
    const std::string suffix = kStreamKeySuffix;
    if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    return text.substr(0, text.size() - suffix.size());
}

}  // namespace

std::string clientID(const UserDefaults& defaults) {
    return exchange::clientIdFor(kOwnApplication, TWITCH_CLIENT_ID, kDefaultClientID, defaults);
}

std::optional<std::string> redirectURI(const UserDefaults& defaults) {
    return exchange::redirectPageFor(kOwnApplication, exchange::HOST_MAKER_WEB, kRedirectPath, defaults);
}

std::optional<QUrl> authorizeURL(const UserDefaults& defaults, const std::string& state) {
    const auto redirect = redirectURI(defaults);
    const auto host = hostSetting(HOST_TWITCH_AUTH, defaults);
    if (!redirect || !host) return std::nullopt;
    QUrl url(QString::fromStdString(httpsURL(*host, kAuthorizePath)));
    QUrlQuery query;
    query.addQueryItem("client_id", QString::fromStdString(clientID(defaults)));
    query.addQueryItem("redirect_uri", QString::fromStdString(*redirect));
    query.addQueryItem("response_type", "code");
    query.addQueryItem("scope", kScopes);
    query.addQueryItem("state", QString::fromStdString(state));
    // Every reserved character of the values travels encoded.
    QString encoded;
    // The query is rebuilt by hand because QUrlQuery leaves characters such as + as they are, and
    // a server may read that as a space. A state of st/+=&x goes out as st%2F%2B%3D%26x. The keys
    // are fixed plain names and need no encoding.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (!encoded.isEmpty()) encoded += '&';
        encoded += key + '=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    url.setQuery(encoded, QUrl::StrictMode);
    return url;
}

bool isRedirect(const QUrl& url, const UserDefaults& defaults) {
    const auto redirect = redirectURI(defaults);
    // With no redirect configured no address matches.
    return redirect && isRedirectPage(url, *redirect);
}

// Without a usable host the request still comes back, with its headers but an empty URL; the
// caller gets no other sign of it. The same holds for the other request builders here.
QNetworkRequest helixRequest(const std::string& pathAndQuery, const std::string& token,
                             const UserDefaults& defaults) {
    const auto host = hostSetting(HOST_TWITCH_API, defaults);
    QNetworkRequest request(QUrl(QString::fromStdString(host ? httpsURL(*host, pathAndQuery) : std::string())));
    request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(token));
    request.setRawHeader("Client-Id", QByteArray::fromStdString(clientID(defaults)));
    // Milliseconds. Qt sets no transfer timeout by default, so without this a stalled connection
    // could leave the reply pending indefinitely.
    request.setTransferTimeout(30000);
    return request;
}

QNetworkRequest validateRequest(const std::string& token, const UserDefaults& defaults) {
    const auto host = hostSetting(HOST_TWITCH_AUTH, defaults);
    QNetworkRequest request(QUrl(QString::fromStdString(host ? httpsURL(*host, kValidatePath) : std::string())));
    request.setRawHeader("Authorization", "OAuth " + QByteArray::fromStdString(token));
    request.setTransferTimeout(30000);
    return request;
}

QNetworkRequest revokeRequest(const UserDefaults& defaults) {
    const auto host = hostSetting(HOST_TWITCH_AUTH, defaults);
    QNetworkRequest request(QUrl(QString::fromStdString(host ? httpsURL(*host, kRevokePath) : std::string())));
    // Must match the encoding of the body that revokeForm builds.
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    request.setTransferTimeout(30000);
    return request;
}

// Both values are encoded so that a reserved character can't split the form: a token a+b&c is sent
// as a%2Bb%26c.
QByteArray revokeForm(const std::string& token, const UserDefaults& defaults) {
    return "client_id=" + QUrl::toPercentEncoding(QString::fromStdString(clientID(defaults))) +
           "&token=" + QUrl::toPercentEncoding(QString::fromStdString(token));
}

// Only 401 counts as a refusal. A 500 or a lost connection says nothing about the token, so an
// outage is not mistaken for a revoked sign-in. The status is ignored when there was no reply.
TokenCheck tokenCheck(bool replied, int status) {
    if (!replied) return TokenCheck::Unknown;
    if (status == 200) return TokenCheck::Valid;
    return status == 401 ? TokenCheck::Refused : TokenCheck::Unknown;
}

QNetworkRequest ingestsRequest(const UserDefaults& defaults) {
    const auto host = hostSetting(HOST_TWITCH_INGEST, defaults);
    QNetworkRequest request(QUrl(QString::fromStdString(host ? httpsURL(*host, kIngestsPath) : std::string())));
    request.setTransferTimeout(30000);
    return request;
}

std::optional<Ingest> chooseIngest(const Value& reply) {
    if (!reply.is_object() || !reply.contains("ingests") || !reply["ingests"].is_array()) return std::nullopt;
    const Value* chosen = nullptr;
    for (const Value& entry : reply["ingests"]) {
        // This also passes over entries that are not objects, since stringAt gives them an empty
        // string; the lookup of the default mark below therefore only meets objects.
        if (stringAt(entry, "url_template").empty()) continue;
        // The first usable entry is the fallback, and its own default mark is not looked at.
        if (!chosen) {
            chosen = &entry;
            continue;
        }
        const auto isDefault = entry.find("default");
        // Only a boolean true counts as the mark; a string or a number does not.
        if (isDefault != entry.end() && isDefault->is_boolean() && isDefault->get<bool>()) {
            chosen = &entry;
            break;
        }
    }
    if (!chosen) return std::nullopt;
    // The ending is checked after the choice is made, so a chosen entry without the key place
    // gives no ingest at all and the other entries are not tried. A bad secure template only
    // leaves out the secure base.
    const auto base = withoutSuffix(stringAt(*chosen, "url_template"));
    if (!base) return std::nullopt;
    return Ingest{*base, withoutSuffix(stringAt(*chosen, "url_template_secure"))};
}

Value streamDictionary(const Ingest& ingest, const std::string& streamKey) {
    Value dict = {{"stream_url", ingest.streamBase + streamKey}};
    if (ingest.secureBase) dict["secure_stream_url"] = *ingest.secureBase + streamKey;
    return dict;
}

std::optional<TwitchUser> readUser(const Value& reply) {
    const Value* user = firstOfData(reply);
    if (!user) return std::nullopt;
    TwitchUser read{stringAt(*user, "login"), stringAt(*user, "display_name"), stringAt(*user, "id"),
                    stringAt(*user, "profile_image_url")};
    // The picture is optional; the other three are required, and one missing makes the whole
    // account unreadable.
    if (read.login.empty() || read.displayName.empty() || read.id.empty()) return std::nullopt;
    return read;
}

// The message is read whether or not there is a key, and an empty key counts as none.
StreamKeyReply readStreamKey(const Value& reply) {
    StreamKeyReply read;
    read.message = errorMessage(reply);
    if (const Value* first = firstOfData(reply)) {
        const std::string key = stringAt(*first, "stream_key");
        if (!key.empty()) read.key = key;
    }
    return read;
}

bool notAllowedToBroadcast(const std::string& message) {
    // The whole message has to match, apart from case and surrounding spaces.
    return QString::fromStdString(message).trimmed().toLower() == "not allowed to broadcast";
}

std::optional<QByteArray> titleBody(const std::string& description) {
    if (description.empty()) return std::nullopt;
    return QJsonDocument(QJsonObject{{"title", QString::fromStdString(description)}}).toJson(QJsonDocument::Compact);
}

std::optional<long long> readViewerCount(const Value& reply) {
    const Value* stream = firstOfData(reply);
    if (!stream) return std::nullopt;
    auto count = stream->find("viewer_count");
    // A count sent as a string is not converted. Zero viewers is a real count and differs from
    // none, which means no count could be read.
    if (count == stream->end() || !count->is_number_integer()) return std::nullopt;
    return count->get<long long>();
}

std::string errorMessage(const Value& reply) { return stringAt(reply, "message"); }

}  // namespace hv::twitch
