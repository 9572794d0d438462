#include "destinations/restream/RestreamRules.h"

#include <cstdio>
#include <mutex>

#include <QColor>
#include <QLocale>
#include <QPainter>
#include <QUrlQuery>

#include "destinations/comments/CommentRecords.h"
#include "destinations/common/HostSettings.h"
#include "destinations/common/OAuthRedirect.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/exchange/OwnApplication.h"
#include "destinations/restream/RestreamConstants.h"
#include "destinations/youtube/YouTubeChat.h"

namespace hv::restream {

namespace {

constexpr double kPictureHeight = 24;

std::string stringAt(const Value& object, const char* key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

const Value* objectAt(const Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found != object.end() && found->is_object() ? &*found : nullptr;
}

long long integerAt(const Value& object, const char* key) {
    if (!object.is_object()) return 0;
    auto found = object.find(key);
    if (found == object.end()) return 0;
    if (found->is_number()) return found->get<long long>();
    if (found->is_string()) return QString::fromStdString(found->get<std::string>()).toLongLong();
    return 0;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::optional<std::string> readAnswer(const Value& reply, const char* key) {
    if (!reply.is_object() || reply.contains("error")) return std::nullopt;
    auto found = reply.find(key);
    if (found == reply.end()) return std::nullopt;
    const std::string text = idText(*found);
    if (text.empty()) return std::nullopt;
    return text;
}

// The symbol of a currency code, from the first locale that uses that currency
// (the system's language preferred); the code itself when none does.
std::string currencySymbol(const std::string& code) {
    static std::mutex lock;
    static std::map<std::string, std::string> known;
    std::lock_guard guard(lock);
    if (auto found = known.find(code); found != known.end()) return found->second;
    const QString wanted = QString::fromStdString(code).toUpper();
    std::string symbol = code;
    const QLocale system = QLocale::system();
    if (system.currencySymbol(QLocale::CurrencyIsoCode) == wanted) {
        symbol = system.currencySymbol(QLocale::CurrencySymbol).toStdString();
    } else {
        for (const QLocale& locale : QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory))
            if (locale.currencySymbol(QLocale::CurrencyIsoCode) == wanted) {
                symbol = locale.currencySymbol(QLocale::CurrencySymbol).toStdString();
                break;
            }
    }
    known[code] = symbol;
    return symbol;
}

}  // namespace

std::string clientID(const UserDefaults& defaults) {
    return exchange::clientIdFor(kOwnApplication, RESTREAM_CLIENT_ID, kDefaultClientID, defaults);
}

std::string displayName(const UserDefaults& defaults) {
    const std::string stored = defaults.stringForKey(RESTREAM_DISPLAY_NAME);
    return stored.empty() ? kDefaultDisplayName : stored;
}

std::optional<std::string> redirectURI(const UserDefaults& defaults) {
    return exchange::redirectPageFor(kOwnApplication, exchange::HOST_MAKER_WEB, kRedirectPath, defaults);
}

std::optional<QUrl> authorizeURL(const UserDefaults& defaults, const std::string& state) {
    const auto redirect = redirectURI(defaults);
    const auto host = hostSetting(HOST_RESTREAM_API, defaults);
    if (!redirect || !host) return std::nullopt;
    const auto encoded = [](const std::string& value) {
        return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(value)));
    };
    QUrl url(QString::fromStdString(httpsURL(*host, kLoginPath)));
    url.setQuery("response_type=code&client_id=" + encoded(clientID(defaults)) + "&redirect_uri=" +
                     encoded(*redirect) + "&state=" + encoded(state),
                 QUrl::StrictMode);
    return url;
}

bool isRedirect(const QUrl& url, const UserDefaults& defaults) {
    const auto redirect = redirectURI(defaults);
    return redirect && isRedirectPage(url, *redirect);
}

QNetworkRequest apiRequest(const std::string& path, const std::optional<std::string>& token, bool jsonContent,
                           const UserDefaults& defaults) {
    const auto host = hostSetting(HOST_RESTREAM_API, defaults);
    QNetworkRequest request(QUrl(QString::fromStdString(host ? httpsURL(*host, path) : std::string())));
    if (jsonContent) request.setRawHeader("Content-Type", "application/json");
    if (token) request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(*token));
    request.setTransferTimeout(30000);
    return request;
}

QNetworkRequest socketRequest(const std::string& host, const std::string& token) {
    QUrl url(QString::fromStdString(wssURL(host, kSocketPath)));
    url.setQuery("accessToken=" + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(token))),
                 QUrl::StrictMode);
    return QNetworkRequest(url);
}

std::string idText(const Value& id) {
    if (id.is_string()) return id.get<std::string>();
    if (id.is_number_integer()) return std::to_string(id.get<long long>());
    return {};
}

std::map<std::string, std::string> serverMap(const Value& reply) {
    std::map<std::string, std::string> servers;
    if (!reply.is_array()) return servers;
    for (const Value& server : reply) {
        if (!server.is_object() || !server.contains("id")) continue;
        const std::string id = idText(server["id"]);
        const std::string url = stringAt(server, "rtmpUrl");
        if (!id.empty() && !url.empty()) servers[id] = url;
    }
    return servers;
}

std::optional<std::string> ingestID(const Value& reply) { return readAnswer(reply, "ingestId"); }
std::optional<std::string> streamKey(const Value& reply) { return readAnswer(reply, "streamKey"); }

std::optional<std::string> streamURL(const std::map<std::string, std::string>& servers, const std::string& ingest,
                                     const std::string& key) {
    auto server = servers.find(ingest);
    if (server == servers.end()) return std::nullopt;
    return server->second + "/" + key;
}

std::map<std::string, std::string> platformImageURLs(const Value& reply) {
    std::map<std::string, std::string> urls;
    if (!reply.is_array()) return urls;
    for (const Value& platform : reply) {
        if (!platform.is_object() || !platform.contains("id")) continue;
        const std::string id = idText(platform["id"]);
        if (const Value* image = objectAt(platform, "image"); image && !id.empty()) {
            const std::string png = stringAt(*image, "png");
            if (!png.empty()) urls[id] = png;
        }
    }
    return urls;
}

std::optional<ChannelPages> channelPages(const Value& channels, const Value& platforms) {
    if (!channels.is_array() || !platforms.is_array()) return std::nullopt;
    std::map<std::string, std::string> names;
    for (const Value& platform : platforms)
        if (platform.is_object() && platform.contains("id")) names[idText(platform["id"])] = stringAt(platform, "name");
    ChannelPages pages;
    for (const Value& channel : channels) {
        if (!channel.is_object() || channel.value("enabled", Value(false)) != Value(true)) continue;
        const std::string name =
            channel.contains("streamingPlatformId") ? names[idText(channel["streamingPlatformId"])] : std::string();
        if (const std::string url = stringAt(channel, "url"); !url.empty()) pages.pages[url] = name;
        if (const std::string embed = stringAt(channel, "embedUrl"); !embed.empty()) pages.embeds[embed] = name;
    }
    return pages;
}

std::string platformForEventSource(int source) {
    // Restream's chat sources and the ids its platform list gives the same
    // services; Restream's own chat and Discord stream nowhere, so have no logo.
    switch (source) {
    case 2: return "1";    // Twitch
    case 13: return "5";   // YouTube
    case 19:               // Facebook, a personal profile
    case 20: return "37";  // Facebook, a page
    case 24: return "57";  // DLive
    case 26: return "59";  // LinkedIn
    case 27: return "69";  // Trovo
    case 28: return "71";  // X
    case 29: return "75";  // Kick
    case 33: return "77";  // Rumble
    default: return "";
    }
}

std::optional<long long> ViewerCounts::report(const Value& message) {
    const std::string channel = stringAt(message, "channelIdentifier");
    auto viewers = message.is_object() ? message.find("viewers") : message.end();
    if (channel.empty() || viewers == message.end() || !viewers->is_number()) return std::nullopt;
    const long long count = viewers->get<long long>();
    if (count == 0) return std::nullopt;  // the channel keeps its last count
    mCounts[channel] = count;
    long long total = 0;
    for (const auto& [name, n] : mCounts) total += n;
    return total;
}

image::Color hexColour(const std::string& text, image::Color otherwise) {
    QString hex = QString::fromStdString(text).trimmed();
    if (!hex.startsWith('#')) hex.prepend('#');
    const QColor colour = QColor::fromString(hex);
    if (!colour.isValid()) return otherwise;
    return {colour.redF(), colour.greenF(), colour.blueF(), 1.0};
}

std::string paidText(const std::string& currencyCode, long long micros, bool sticker, const std::string& text) {
    char amount[64];
    std::snprintf(amount, sizeof amount, "%0.2f", double(micros) / 1000000.0);
    return currencySymbol(currencyCode) + amount + (sticker ? " SUPER STICKER " : " SUPER CHAT ") + text;
}

std::optional<ChatEvent> readChatEvent(const Value& payload) {
    if (!payload.is_object() || !payload.contains("eventIdentifier")) return std::nullopt;
    ChatEvent event;
    event.id = idText(payload["eventIdentifier"]);
    if (event.id.empty()) return std::nullopt;
    event.type = int(integerAt(payload, "eventTypeId"));
    event.source = int(integerAt(payload, "eventSourceId"));
    static const Value none = Value::object();
    const Value* body = objectAt(payload, "eventPayload");
    if (!body) body = &none;
    const Value* author = objectAt(*body, "author");
    if (!author) author = &none;
    const Value* donation = objectAt(*body, "donation");
    event.ownText = stringAt(*body, "text");
    event.text = event.ownText;
    event.login = stringAt(*author, "name");
    event.author = stringAt(*author, "displayName");
    if (event.author.empty()) event.author = event.login;
    for (const char* key : {"avatar", "picture", "avatarUrl"})
        if (event.avatarURL.empty()) event.avatarURL = stringAt(*author, key);

    if (event.type == 16 && donation) {
        event.kind = ChatEvent::Kind::SuperHeart;
        event.colour = hexColour(stringAt(*author, "color"), event.colour);
        event.coins = integerAt(*donation, "amount");
    } else if ((event.type == 7 || event.type == 8) && donation) {
        event.kind = event.type == 8 ? ChatEvent::Kind::SuperSticker : ChatEvent::Kind::SuperChat;
        event.tier = int(integerAt(*donation, "tier"));
        event.colour = youtube::superChatColor(event.tier);
        event.text = paidText(stringAt(*donation, "currencyString"), integerAt(*donation, "amount"), event.type == 8,
                              event.ownText);
    }
    if (event.author.empty())
        event.author = platformForEventSource(event.source) == "37" ? "Facebook User"
                       : event.source == 26                         ? "LinkedIn User"
                                                                    : "Unknown User";
    event.platformID = platformForEventSource(event.source);
    event.commenterID = std::to_string(event.source) + "_" + event.author;

    if (body->contains("replaces") && (*body)["replaces"].is_array())
        for (const Value& element : (*body)["replaces"]) {
            if (stringAt(element, "type") != "imageUrl") continue;
            const Value* picture = objectAt(element, "payload");
            const std::string url = picture ? stringAt(*picture, "url") : std::string();
            if (!startsWith(url, "https://")) continue;
            event.replaces.push_back({url, integerAt(element, "from"), integerAt(element, "to")});
        }
    if (const std::string link = stringAt(*body, "link"); startsWith(link, "https://")) event.linkURL = link;
    return event;
}

AttributedText messageWithPictures(const ChatEvent& event, const MessagePictures& pictures,
                                   std::vector<std::string>* skipped) {
    // The text as code units, with the pictures by the place of their character.
    std::u16string text = utf16FromUtf8(event.text);
    std::map<std::size_t, QImage> placed;
    for (std::size_t i = 0; i < event.replaces.size(); ++i) {
        const PictureReplace& r = event.replaces[i];
        const QImage picture = i < pictures.replaces.size() ? pictures.replaces[i] : QImage();
        if (r.from < 0 || r.from > r.to || r.to >= (long long)text.size() || picture.isNull()) {
            if (skipped)
                skipped->push_back(std::to_string(r.from) + "-" + std::to_string(r.to) +
                                   (picture.isNull() ? " (no picture)" : " (outside the text)"));
            continue;
        }
        const std::size_t from = std::size_t(r.from), to = std::size_t(r.to), removed = to - from;
        text.replace(from, removed + 1, 1, kAttachmentCharacter);
        std::map<std::size_t, QImage> moved;
        for (const auto& [at, image] : placed) {
            if (at < from) moved[at] = image;
            else if (at > to) moved[at - removed] = image;
        }
        moved[from] = picture;
        placed = std::move(moved);
    }
    if (!pictures.link.isNull()) {
        if (!text.empty()) text += u' ';
        placed[text.size()] = pictures.link;
        text += kAttachmentCharacter;
    }
    AttributedText message;
    std::size_t at = 0;
    for (const auto& [place, image] : placed) {
        message.append(std::u16string_view(text).substr(at, place - at), TextAttributes{});
        auto attachment = std::make_shared<TextAttachment>();
        attachment->image = image;
        attachment->bounds = {kPictureHeight * image.width() / image.height(), kPictureHeight};
        message.append(std::u16string(1, kAttachmentCharacter), TextAttributes{});
        message.setAttachment(message.length() - 1, attachment);
        at = place + 1;
    }
    message.append(std::u16string_view(text).substr(at), TextAttributes{});
    return message;
}

Value chatRecord(const ChatEvent& event, const Value& attributedMessage) {
    const bool paid = event.kind == ChatEvent::Kind::SuperChat || event.kind == ChatEvent::Kind::SuperSticker;
    return {{comments::kID, event.id},
            {comments::kFrom, {{"id", event.commenterID}, {"name", event.author}}},
            {comments::kMessage, event.text},
            {comments::kAttrMessage, attributedMessage},
            {comments::kColor, comments::colorJSON(event.colour)},
            {comments::kSuperheart, paid},
            {comments::kNotRound, true}};
}

int releaseStep(double intervalSeconds, std::size_t count) {
    if (count == 0) return 0;
    return int(intervalSeconds / double(count));
}

QImage badgedAvatar(const QImage& avatar, const QImage& logo) {
    QImage badged = avatar.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (logo.isNull()) return badged;
    const double w = badged.width(), h = badged.height();
    QPainter painter(&badged);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0.05 * w, 0.70 * h, 0.25 * w, 0.25 * h), logo);
    return badged;
}

}  // namespace hv::restream
