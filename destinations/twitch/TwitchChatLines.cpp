#include "destinations/twitch/TwitchChatLines.h"

#include <algorithm>

#include "destinations/twitch/TwitchConstants.h"

namespace hv::twitch {

namespace {

const QString kServer = QString::fromLatin1(kChatServer);

// The UTF-16 index of each code point of `text`, and the text's length at the end.
std::vector<int> codePointStarts(const QString& text) {
    std::vector<int> starts;
    for (int i = 0; i < text.size(); ++i) {
        starts.push_back(i);
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    }
    starts.push_back(int(text.size()));
    return starts;
}

std::optional<int> number(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || text.isEmpty() || !text[0].isDigit()) return std::nullopt;
    return value;
}

}  // namespace

QStringList linesOfFrame(const QString& frame) {
    QStringList lines;
    for (const QString& line : frame.split(QStringLiteral("\r\n")))
        if (!line.isEmpty()) lines.push_back(line);
    return lines;
}

ChatLine classifyLine(const QString& line) {
    if (line.startsWith("PING :" + kServer)) return ChatLine::Ping;
    if (line.startsWith(":" + kServer + " RECONNECT")) return ChatLine::Reconnect;
    if (line.startsWith(":" + kServer + " NOTICE * :Login authentication failed")) return ChatLine::LoginFailed;
    if (line.startsWith(":" + kServer + " 001 ")) return ChatLine::Welcome;
    return ChatLine::Other;
}

QString unescapeTagValue(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i >= value.size()) break;  // a final lone backslash
        switch (value[i].unicode()) {
        case ':': out += ';'; break;
        case 's': out += ' '; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        default: out += value[i]; break;
        }
    }
    return out;
}

std::vector<EmotePlace> placeEmotes(const QString& tag, const QString& text, QStringList* skipped) {
    const std::vector<int> starts = codePointStarts(text);
    const int codePoints = int(starts.size()) - 1;
    std::vector<std::pair<EmotePlace, QString>> candidates;
    auto skip = [skipped](const QString& what) {
        if (skipped) skipped->push_back(what);
    };
    for (const QString& emote : tag.split('/', Qt::SkipEmptyParts)) {
        const QStringList idAndRanges = emote.split(':');
        if (idAndRanges.size() != 2 || idAndRanges[0].isEmpty()) {
            skip(emote);
            continue;
        }
        for (const QString& range : idAndRanges[1].split(',')) {
            const QStringList ends = range.split('-');
            const auto first = ends.size() == 2 ? number(ends[0]) : std::nullopt;
            const auto last = ends.size() == 2 ? number(ends[1]) : std::nullopt;
            if (!first || !last || *last < *first || *last >= codePoints) {
                skip(idAndRanges[0] + ":" + range);
                continue;
            }
            const int start = starts[size_t(*first)];
            candidates.push_back({{idAndRanges[0], start, starts[size_t(*last) + 1] - start},
                                  idAndRanges[0] + ":" + range});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
    std::vector<EmotePlace> places;
    for (const auto& [place, what] : candidates) {
        if (!places.empty() && place.start < places.back().start + places.back().length) {
            skip(what);
            continue;
        }
        places.push_back(place);
    }
    return places;
}

std::optional<ChatMessage> readChatMessage(const QString& line) {
    const QStringList parts = line.split(' ');
    if (parts.size() < 5 || parts[2] != "PRIVMSG" || !parts[0].startsWith('@')) return std::nullopt;
    ChatMessage message;
    QString badges, emotes;
    std::optional<QString> displayName;
    for (const QString& tag : parts[0].mid(1).split(';')) {
        const qsizetype eq = tag.indexOf('=');
        if (eq < 0) continue;
        const QString key = tag.left(eq);
        const QString value = unescapeTagValue(tag.mid(eq + 1));
        if (key == "badges") badges = value;
        else if (key == "emotes") emotes = value;
        else if (key == "display-name") displayName = value;
    }
    QString prefix = parts[1];
    if (prefix.startsWith(':')) prefix.remove(0, 1);
    message.login = prefix.left(prefix.indexOf('!'));
    message.text = parts.mid(4).join(' ');
    if (message.text.startsWith(':')) message.text.remove(0, 1);
    message.displayName = displayName.value_or(message.login);
    for (const QString& badge : badges.split(',', Qt::SkipEmptyParts)) {
        const QStringList nameAndVersion = badge.split('/');
        if (nameAndVersion.size() != 2) continue;
        message.badges.push_back(nameAndVersion[0] == "moderator" ? QStringLiteral("mod") : nameAndVersion[0]);
    }
    message.emotes = placeEmotes(emotes, message.text, &message.skippedEmotes);
    return message;
}

QString passLine(const std::string& token) { return "PASS oauth:" + QString::fromStdString(token); }
QString nickLine(const QString& login) { return "NICK " + login.toLower(); }
QString joinLine(const QString& channel) { return "JOIN #" + channel; }
QStringList capabilityLines() {
    return {QStringLiteral("CAP REQ :twitch.tv/commands"), QStringLiteral("CAP REQ :twitch.tv/tags")};
}
QString pongLine() { return "PONG :" + kServer; }
QString endedLine(const QString& line) { return line + "\r\n"; }

std::optional<QString> postLine(const QString& channel, const QString& text) {
    if (text.contains('\r') || text.contains('\n')) return std::nullopt;
    return "PRIVMSG #" + channel + " :" + text;
}

int ChatReconnection::ended() {
    if (mWasOpen) {
        mWasOpen = false;
        return 0;
    }
    const int wait = mNextFailureWaitMs;
    mNextFailureWaitMs = std::min(mNextFailureWaitMs * 2, kLongestWaitMs);
    return wait;
}

}  // namespace hv::twitch
