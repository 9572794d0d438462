#pragma once
// The lines of Twitch's chat (IRC over a WebSocket), without the socket: a
// frame cut into its lines, what each line is, a chat message read from its
// tags, prefix and text, the emotes placed on the text, and the lines the
// studio sends. Also the spacing of reconnections.
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

namespace hv::twitch {

// The lines of one frame, cut at "\r\n" (a frame may hold several); empty
// lines are dropped.
QStringList linesOfFrame(const QString& frame);

enum class ChatLine { Ping, Reconnect, LoginFailed, Welcome, Other };
ChatLine classifyLine(const QString& line);

// A tag value with IRCv3's escapes undone: \: ; \s space, \\ \, \r CR, \n LF,
// any other \x as x, a final lone \ dropped.
QString unescapeTagValue(const QString& value);

// An emote on the message's text, in UTF-16 units of the text.
struct EmotePlace {
    QString id;
    int start = 0;
    int length = 0;
    bool operator==(const EmotePlace&) const = default;
};

// The "emotes" tag ("id:a-b,c-d/id2:e-f"), whose positions count code points,
// placed on `text`. A reversed, non-numeric, out-of-text range, or one that
// overlaps a range placed before it, is skipped and its text put in `skipped`.
// The places come sorted by start.
std::vector<EmotePlace> placeEmotes(const QString& tag, const QString& text, QStringList* skipped = nullptr);

struct ChatMessage {
    QString login;        // from the prefix "nick!user@host"
    QString displayName;  // the display-name tag when present (even empty), else the login
    QString text;         // untrimmed, without the leading ":"
    QStringList badges;   // "moderator" as "mod"
    std::vector<EmotePlace> emotes;
    QStringList skippedEmotes;
};
// A tagged PRIVMSG line; none for anything else (an untagged one included).
std::optional<ChatMessage> readChatMessage(const QString& line);

// What the studio sends; each line goes out ended by "\r\n" (endedLine).
QString passLine(const std::string& token);
QString nickLine(const QString& login);
QString joinLine(const QString& channel);
QStringList capabilityLines();
QString pongLine();
QString endedLine(const QString& line);
// "PRIVMSG #<channel> :<text>"; none for text holding CR or LF (it would
// become a second command).
std::optional<QString> postLine(const QString& channel, const QString& text);

// The wait before the next chat connection: immediate after a connection that
// had opened was lost; after one that failed to open 1 s, doubling up to 30 s.
class ChatReconnection {
public:
    static constexpr int kFirstWaitMs = 1000;
    static constexpr int kLongestWaitMs = 30000;
    // A connection opened: the next loss reconnects at once.
    void opened() { mNextFailureWaitMs = kFirstWaitMs; mWasOpen = true; }
    // The connection ended; the wait before the next one.
    int ended();

private:
    int mNextFailureWaitMs = kFirstWaitMs;
    bool mWasOpen = false;
};

}  // namespace hv::twitch
