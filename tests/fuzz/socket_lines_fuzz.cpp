// The text the platforms' and the Stream Deck's WebSockets send, read as each
// reader reads it: Twitch's chat frames (IRC lines: what each line is, a chat
// message from its tags, prefix and text, the emotes placed on it), and the
// JSON messages of Periscope's and Restream's chats, the Stream Deck and
// Facebook's live comments (through the bounded reader every socket uses).
//
// Input: a byte choosing the reader (0 Twitch, 1 Stream Deck, 2 Periscope,
// 3 Restream, 4 a comment record), then the socket's text.
//
// Promises checked: nothing crashes or reads past its end; an emote lies
// inside its message's text and the emotes come sorted without overlap; a
// Stream Deck event has its event's name; an accepted JSON message is written
// and read back as it was.
#include <cstdint>
#include <string>

#include <QString>

#include "destinations/comments/CommentRecords.h"
#include "destinations/periscope/PeriscopeChat.h"
#include "destinations/restream/RestreamRules.h"
#include "destinations/twitch/TwitchChatLines.h"
#include "platform/foundation/BoundedValue.h"
#include "plugins/streamdeck/StreamDeckConnection.h"
#include "tests/fuzz/FuzzSupport.h"

using hv::Value;
using hv::fuzz::brokenPromise;

namespace {

void readTwitchFrame(const std::string& text) {
    for (const QString& line : hv::twitch::linesOfFrame(QString::fromUtf8(text.data(), qsizetype(text.size())))) {
        (void)hv::twitch::classifyLine(line);
        const auto message = hv::twitch::readChatMessage(line);
        if (!message) continue;
        int end = 0;
        for (const hv::twitch::EmotePlace& emote : message->emotes) {
            if (emote.start < end || emote.length <= 0 || emote.start + emote.length > message->text.size())
                brokenPromise("an emote at %d+%d on a text of %lld", emote.start, emote.length,
                              static_cast<long long>(message->text.size()));
            end = emote.start + emote.length;
        }
    }
}

void readJsonMessage(uint8_t reader, const std::string& text) {
    const Value message = hv::parseBoundedJson(text, hv::kSocketMessageLimits, "A socket's message");
    if (message.is_discarded()) return;
    const Value again = hv::parseBoundedJson(message.dump(), hv::kSocketMessageLimits, "A socket's message");
    if (again != message) brokenPromise("an accepted message reads differently once written");
    switch (reader) {
    case 2:
        (void)hv::periscope::messageColor(message);
        (void)hv::periscope::viewerCount(message);
        (void)hv::periscope::senderName(message);
        (void)hv::periscope::joinNote(message);
        (void)hv::periscope::superHeartNote(message);
        (void)hv::periscope::chatRecord(message);
        (void)hv::periscope::avatarAddress(message);
        break;
    case 3:
        (void)hv::restream::readChatEvent(message);
        break;
    default:
        (void)hv::comments::commentID(message);
        (void)hv::comments::authorName(message);
        (void)hv::comments::authorID(message);
        (void)hv::comments::messageText(message);
        (void)hv::comments::highlightColor(message);
        (void)hv::comments::roundAvatar(message);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::silencePlatformLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hv::fuzz::FuzzInput input(data, size);
    const uint8_t reader = input.byte() % 5;
    const std::string text(reinterpret_cast<const char*>(input.rest().data()), input.rest().size());
    if (reader == 0) {
        readTwitchFrame(text);
    } else if (reader == 1) {
        if (const auto event = hv::streamdeck::StreamDeckConnection::eventFromMessage(text);
            event && event->event.empty())
            brokenPromise("a Stream Deck event without its name");
    } else {
        readJsonMessage(reader, text);
    }
    return 0;
}
