#pragma once
// The rules of Restream's sign-in, API replies and socket messages, without
// the network: the authorize address and the redirect's code, the server map,
// ingest and key replies, the platforms' logos and channel pages, the viewer
// total over channels, chat events as comment records (paid events, nameless
// authors, pictures in place of characters), the release of new comments in
// whole-second steps and the logo drawn onto an avatar.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QNetworkRequest>
#include <QUrl>

#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/image/Geometry.h"
#include "scenes/model/AttributedText.h"

namespace hv::restream {

std::string clientID(const UserDefaults& defaults);
// The service's name as it brands itself (a setting, "Restream" by default).
std::string displayName(const UserDefaults& defaults);
// "https://<maker's web pages>/mac/halvolive"; none while the maker's pages are not set.
std::optional<std::string> redirectURI(const UserDefaults& defaults);
// "/login" on the API host with response_type, client id, the redirect and
// the state; none without a redirect or an API host.
std::optional<QUrl> authorizeURL(const UserDefaults& defaults, const std::string& state);
// Whether `url` goes to the sign-in's redirect (same scheme, host, port and path).
bool isRedirect(const QUrl& url, const UserDefaults& defaults);

// A request to the API host: "Authorization: Bearer <token>" when a token is
// given, "Content-Type: application/json" when asked; a 30 s transfer time-out.
QNetworkRequest apiRequest(const std::string& path, const std::optional<std::string>& token, bool jsonContent,
                           const UserDefaults& defaults);
// The updates or chat socket: "wss://<host>/ws?accessToken=<token, encoded>".
QNetworkRequest socketRequest(const std::string& host, const std::string& token);

// An id as text: a string as it is, an integer in decimal; empty for anything else.
std::string idText(const Value& id);
// /v2/server/all: id → rtmpUrl of every object element (empty for a reply that is no array).
std::map<std::string, std::string> serverMap(const Value& reply);
// /v2/user/ingest: the ingest id; none for a reply that is no object, holds
// "error" or lacks the id.
std::optional<std::string> ingestID(const Value& reply);
// /v2/user/streamKey: the key; none likewise.
std::optional<std::string> streamKey(const Value& reply);
// The stream's address: the server's rtmpUrl, "/", the key; none when the server map lacks the ingest.
std::optional<std::string> streamURL(const std::map<std::string, std::string>& servers, const std::string& ingest,
                                     const std::string& key);
// /v2/platform/all: platform id → its logo's PNG address.
std::map<std::string, std::string> platformImageURLs(const Value& reply);
// The enabled channels' pages and embeds: address → platform name.
struct ChannelPages {
    Value pages = Value::object();
    Value embeds = Value::object();
};
std::optional<ChannelPages> channelPages(const Value& channels, const Value& platforms);

// The Restream platform id of a chat event's source ("" for an unknown source).
std::string platformForEventSource(int source);

// The viewer count of each channel (a report of 0 leaves a channel's last count).
class ViewerCounts {
public:
    // The total after an update carrying a channel's viewers; none when it changes nothing.
    std::optional<long long> report(const Value& message);
    void clear() { mCounts.clear(); }

private:
    std::map<std::string, long long> mCounts;
};

// One picture put in place of characters "from" through "to" (inclusive,
// UTF-16 places of the text as the earlier replacements left it).
struct PictureReplace {
    std::string url;
    long long from = 0, to = 0;
};

// A chat event ("payload" of an "event" message).
struct ChatEvent {
    enum class Kind { Message, SuperHeart, SuperChat, SuperSticker };
    std::string id;  // eventIdentifier
    int type = 0, source = 0;
    Kind kind = Kind::Message;
    std::string author;      // the name, or the source's stand-in for a nameless author
    std::string login;       // the author's "name" (a Twitch login on Twitch's channels)
    std::string commenterID;  // "<source>_<author>"
    std::string platformID;   // from the source
    std::string avatarURL;
    std::string ownText;     // the event's own text
    std::string text;        // what the record shows (a paid event's formatted text)
    image::Color colour{1, 1, 1, 1};
    long long coins = 0;  // a Super Heart's amount
    int tier = 0;
    std::vector<PictureReplace> replaces;  // only https pictures
    std::string linkURL;                   // an https link's picture, else empty
};
// None for an event without eventIdentifier. `currencySymbol` names a
// currency code's symbol (the code itself when it has none).
std::optional<ChatEvent> readChatEvent(const Value& payload);
// "<symbol><amount as %0.2f> SUPER CHAT <text>" (or SUPER STICKER).
std::string paidText(const std::string& currencyCode, long long micros, bool sticker, const std::string& text);
image::Color hexColour(const std::string& text, image::Color otherwise);

// The message with its pictures: each replacement in order over the text as
// the earlier ones left it (a range outside the text, reversed or without a
// picture is skipped and named in `skipped`), then the link's picture at the
// end after a space. Pictures are 24 points high.
struct MessagePictures {
    std::vector<QImage> replaces;  // one per replacement, null when it could not be had
    QImage link;
};
AttributedText messageWithPictures(const ChatEvent& event, const MessagePictures& pictures,
                                   std::vector<std::string>* skipped = nullptr);

// The record of an event: id, from {id, name}, message, attrmessage, color, superheart, not_round.
Value chatRecord(const ChatEvent& event, const Value& attributedMessage);

// The seconds between releases of `count` new comments over an interval (whole seconds).
int releaseStep(double intervalSeconds, std::size_t count);

// The avatar with the platform's logo over its bottom-left corner (a quarter
// of each side, 5 % in from the edges).
QImage badgedAvatar(const QImage& avatar, const QImage& logo);

}  // namespace hv::restream
