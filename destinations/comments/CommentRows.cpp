/*
 * Turns a comment record into what a row of the comments window draws, and holds the rules around
 * that row: scale, height, button titles, empty-list text, labels and the default frame.
 * commentItemWithDict takes the record apart with the record readers and sends author and message
 * through shownText, so heightOfRowForWidth and promotedText work on text already filtered and
 * cut. Apart from the height cached inside an item, nothing here changes between calls; the
 * answers follow from the arguments.
 */
#include "destinations/comments/CommentRows.h"

#include "destinations/comments/PlaceholderImages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include <QString>
#include <QUrl>

#include "destinations/comments/CommentRecords.h"
#include "destinations/comments/PlaceholderImages.h"

namespace hv::comments {
namespace {

// Bidirectional embeddings, overrides and isolates, which would turn the rest
// of the row around.
bool bidiControl(char32_t c) {
    // The two direction marks U+200E and U+200F are caught as well.
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
}

bool dropped(char32_t c) {
    // Let through ahead of the range test, which would take it with the others below 0x20. Tabs
    // and carriage returns do fall there: "a\tb" is shown as "ab".
    if (c == '\n') return false;
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || bidiControl(c);
}

// A flag of a record: true, or a non-zero number.
bool isSet(const Value& flag) {
    // Any other kind of value, null or the text "true" for instance, counts as not set.
    return (flag.is_number() && flag.get<double>() != 0) || (flag.is_boolean() && flag.get<bool>());
}

}  // namespace

std::string shownText(const std::string& text, std::size_t limit) {
    const QString in = QString::fromUtf8(text.data(), qsizetype(text.size()));
    QString out;
    std::size_t characters = 0;
    bool cut = false;
    for (const char32_t c : in.toUcs4()) {
        // Skipped before the limit is tested, so a dropped character neither uses up the limit nor
        // causes a "…". With limit 3, "abc" plus a control character stays "abc", while "abcd"
        // becomes "abc…".
        if (dropped(c)) continue;
        if (characters == limit) {
            cut = true;
            break;
        }
        out += QString::fromUcs4(&c, 1);
        ++characters;
    }
    if (cut) out += QStringLiteral("…");
    return out.toStdString();
}

double scaleForWidth(double width) {
    // The bounds are exclusive: a width of exactly 1000 gives 2, and exactly 400 gives 1.
    if (width > 1000) return 3;
    if (width > 700) return 2;
    if (width > 400) return 1.5;
    return 1;
}

GroupNotice groupNotice(bool ownedGroupStream, bool isPage) {
    if (ownedGroupStream)
        return {"Halvo Vida will only receive the names of Group members who have granted their permission.",
                kInviteGroupMembers};
    return {"Halvo Vida will not receive the names of commenters, because you are not a Group administrator.",
            isPage ? kViewMemberList : ""};
}

std::optional<std::string> groupLink(const std::string& host, const std::string& code, bool full) {
    // Also guards link.back() below, which needs a non-empty string.
    if (host.empty()) return std::nullopt;
    std::string link = host;
    if (link.back() != '/') link += '/';
    // The code is encoded as one path segment, a slash in it included: host "h/p" and code "a b"
    // give "h/p/a%20b".
    link += code.empty() ? std::string("connect")
                         : QUrl::toPercentEncoding(QString::fromStdString(code)).toStdString();
    return full ? "https://" + link : link;
}

// Doubling before the cut to int keeps 1 and 1.5 apart: they give "2" and "3".
std::string scaleKey(double scale) { return std::to_string(int(scale * 2)); }
int commentFontSize(double scale) { return int(scale * 12); }
int buttonFontSize(double scale) { return scale > 1 ? 14 : 9; }

HVCommentItem HVCommentItem::commentItemWithDict(const Value& record, bool destinationCanLike, const QImage& avatar,
                                                 const std::function<QImage(const std::string&)>& pictures) {
    HVCommentItem item;
    item.record = record;
    item.commentID = comments::commentID(record);
    item.personID = authorID(record);
    item.author = shownText(windowAuthor(record).utf8());
    const AttributedText message = windowText(record, pictures);
    item.message = shownText(message.utf8());
    // The places come from the uncut message, so after a cut this list can be longer than the
    // number of attachment characters still shown; the pictures keep their order. A place without
    // an attachment still gets a null picture, which keeps the later ones in step.
    for (std::size_t place : message.attachmentPlaces()) {
        const TextAttachmentRef& attachment = message.attributesAt(place).attachment;
        item.messagePictures.push_back(attachment ? attachment->image : QImage());
    }
    item.placeholderImage = avatar.isNull();
    item.commentImage = avatar.isNull() ? placeholderAvatar(kRowPlaceholderImage) : avatar;
    item.canLike = likeShown(record, destinationCanLike);
    item.makeRound = roundAvatar(record);
    item.bkgndColor = highlightColor(record);
    item.liked = isSet(record.value(kUserLikes, Value()));
    return item;
}

double HVCommentItem::heightOfRowForWidth(double width, double scale, const TextHeight& measure) {
    // Only the width is compared; mColumnWidth starts at -1, so the first real width is measured.
    if (width == mColumnWidth) return mRowHeight;
    // Returned without being cached, so an empty row follows a change of scale at once.
    if (author.empty() && message.empty()) return 56 * scale;
    const double text = measure ? measure(*this, width - 66 * scale, scale) : 0;
    // At scale 1.5 and width 500 the text is laid out in 401; a text height of 80 gives max(84,
    // 110) = 110. Without a measure function the minimum of 56 × scale remains.
    mRowHeight = std::trunc(std::max(56 * scale, text + 20 * scale));
    mColumnWidth = width;
    return mRowHeight;
}

std::string HVCommentItem::promotedText() const {
    if (author.empty()) return message;
    if (message.empty()) return author;
    return author + "\n" + message;
}

std::string likeTitle(bool liked) { return liked ? "Liked" : "Like"; }

bool likeShown(const Value& record, bool destinationCanLike) {
    return destinationCanLike && isSet(record.value(kCanLike, Value()));
}

PromoteState promoteState(const std::string& commentID, const std::string& lastPromotedCommentID,
                          bool promotedOverlayExists) {
    // The empty id is ruled out first, since it would otherwise match an empty last promoted id.
    if (commentID.empty() || commentID != lastPromotedCommentID) return PromoteState::Add;
    return promotedOverlayExists ? PromoteState::Remove : PromoteState::AddAndForget;
}

std::string promoteTitle(PromoteState state) {
    return state == PromoteState::Remove ? "Remove from Broadcast" : "Add to Broadcast";
}

// The first condition that holds wins, so the order is the priority: a record-only broadcast says
// so even if loading comments failed too.
std::string noCommentString(const EmptyListState& s) {
    if (s.linkPage) return "";
    if (s.recordOnly) return "Record-Only Mode";
    if (s.usingStreamKey) return "Comments and Reactions Not Available When Using a Stream Key";
    if (!s.hasComments)
        return "Comments and Reactions Not Available When Using " + s.destinationName + " Destination";
    if (s.friendsStream) return "Comments Not Available For Just-Friends Mode";
    if (s.commentsError) return "There Was An Error Loading Comments";
    if (!s.reactionString.empty()) return "No Comments";
    return "No Comments or Reactions";
}

std::string bubbleLabel(std::size_t count) {
    if (count < 2) return "Click to view comments";
    return "Click to view " + std::to_string(count) + " comments";
}

std::string reactionSummary(const std::vector<std::pair<std::string, long>>& counts) {
    std::string out;
    for (const auto& [type, count] : counts) {
        if (!out.empty()) out += "    ";
        out += facebookEmoji(type) + " " + std::to_string(count);
    }
    return out;
}

std::string facebookEmoji(const std::string& type) {
    static const std::map<std::string, std::string> table{
        {"LIKE", "👍"}, {"LOVE", "❤️"}, {"HAHA", "😂"}, {"YAY", "☺️"}, {"WOW", "😯"}, {"SAD", "😢"},
        {"ANGRY", "😡"}, {"THANKFUL", "🌸"}, {"CARE", "🥰"}, {"STAR", "⭐️"}, {"CONFUSED", "😕"}};
    const auto found = table.find(type);
    return found == table.end() ? type : found->second;
}

// At most 5 float, and none when the total falls or stays: 3 to 10 gives 5, 3 to 5 gives 2, 5 to 3
// gives 0.
int floatingCount(long previous, long now) { return now > previous ? int(std::min<long>(now - previous, 5)) : 0; }

// The frame is 400 high, as wide as the effects window, and ends 25 short of the screen's right
// edge. On a screen 875 high k is 400, so it runs from 450 to 850 and leaves 25 below; from a
// height of 959 on, k stays at 484 and the top at 534.
image::Rect defaultCommentsFrame(const image::Rect& screen, const image::Rect& effects) {
    // From the top of the screen (the original's frame counts from the bottom).
    const double k = std::min(int(screen.height - 475), 484);
    return {screen.x + screen.width - effects.width - 25, screen.y + k + 50, effects.width, 400};
}

}  // namespace hv::comments
