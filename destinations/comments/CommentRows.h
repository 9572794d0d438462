#pragma once
// The rows of the comments window without the window: a row built from one
// comment record (HVCommentItem), the rules for the scale of the rows, their
// heights, the texts of the promote and Like buttons, the empty-list text and
// the bubble's label. CommentWindowController draws these.
//
// A row shows plain text only: a message or an author name that looks like
// markup is shown as it stands. At most kMaxShownCharacters of a message or a
// name are shown (cut at a character boundary, "…" added).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "platform/foundation/Value.h"
#include "platform/image/Geometry.h"

namespace hv::comments {

inline constexpr std::size_t kMaxShownCharacters = 2000;
inline constexpr int kEntryMaxLength = 1000;

// The text cut to at most `limit` characters (code points) with "…" added;
// unchanged when shorter. Control characters other than line breaks and the
// bidirectional overrides and isolates are dropped.
std::string shownText(const std::string& text, std::size_t limit = kMaxShownCharacters);

// The rows' scale for a window width: above 1000 → 3, above 700 → 2, above
// 400 → 1.5, else 1.
double scaleForWidth(double width);
// The key of a scale's rendered text: the decimal text of int(scale × 2).
std::string scaleKey(double scale);
// Text size in points at a scale: int(12 × scale).
int commentFontSize(double scale);
// Button size in points: 14 above scale 1, else 9.
int buttonFontSize(double scale);

struct HVCommentItem {
    std::string commentID;
    std::string personID;
    std::string author;   // shown author line, empty for none
    std::string message;  // shown message, empty for none
    // The pictures of the message's attachment characters (U+FFFC), in order;
    // a null one is drawn as nothing.
    std::vector<QImage> messagePictures;
    QImage commentImage;
    bool placeholderImage = true;  // commentImage is the row placeholder
    std::optional<image::Color> bkgndColor;
    bool canLike = false, liked = false, makeRound = true;
    Value record;

    // `destinationCanLike`: the current destination likes comments;
    // `avatar`: the cached avatar of the author (null for none); `pictures`:
    // the cached picture of an attachment's key (null for none).
    static HVCommentItem commentItemWithDict(const Value& record, bool destinationCanLike, const QImage& avatar,
                                             const std::function<QImage(const std::string&)>& pictures = {});

    // Row height for a column width at a scale: max(56 s, T + 20 s) with T the
    // text's height laid out in (width − 66 s); 56 s without text. Cached per
    // width (the scale takes effect at the next width change).
    using TextHeight = std::function<double(const HVCommentItem&, double textWidth, double scale)>;
    double heightOfRowForWidth(double width, double scale, const TextHeight& measure);

    // The text handed to the program picture: author line and message.
    std::string promotedText() const;

private:
    double mRowHeight = 0, mColumnWidth = -1;
};

// "Like" / "Liked".
std::string likeTitle(bool liked);
// Whether a row shows Like: the destination can like comments and the record
// allows it ("can_like" true or non-zero; the Graph sends a boolean).
bool likeShown(const Value& record, bool destinationCanLike);

// The promote button: "Remove from Broadcast" while this comment is the last
// promoted one and its overlay still exists; else "Add to Broadcast".
enum class PromoteState { Add, Remove, AddAndForget };
PromoteState promoteState(const std::string& commentID, const std::string& lastPromotedCommentID,
                          bool promotedOverlayExists);
std::string promoteTitle(PromoteState state);

// What the empty list says.
struct EmptyListState {
    bool recordOnly = false, usingStreamKey = false, hasComments = true, friendsStream = false,
         commentsError = false, linkPage = false;
    std::string destinationName{};  // streamNameForEndMessage
    std::string reactionString{};
};
// Empty while the link page is up.
std::string noCommentString(const EmptyListState& state);

// The notice over the list while the broadcast goes to a group: the text and
// its button (empty: none). In a group of one's own, commenters who granted
// permission are named ("Invite Group Members" gives them the link); else none
// are ("View Member List" when posting as a Page).
struct GroupNotice {
    std::string text, button;
};
GroupNotice groupNotice(bool ownedGroupStream, bool isPage);
// The group link: the link host setting (host[/path]) followed by the group's
// code, or by "connect" without one; with `full` the https scheme in front.
// None while the host is empty (this studio then has no link to give).
std::optional<std::string> groupLink(const std::string& host, const std::string& code, bool full);
inline constexpr const char* HOST_GROUP_LINK = "HOST_GROUP_LINK";
inline constexpr const char* kInviteGroupMembers = "Invite Group Members";
inline constexpr const char* kViewMemberList = "View Member List";
inline constexpr const char* kCopyLink = "Copy Link to Clipboard";
inline constexpr const char* kCopied = "Copied!";

// The latest-comment bubble's label for the number of comments in the order list.
std::string bubbleLabel(std::size_t count);

// The reaction summary: each type's emoji, a blank and the count, entries
// four blanks apart, in the order of first appearance.
std::string reactionSummary(const std::vector<std::pair<std::string, long>>& counts);
// Facebook's emoji for a reaction type; any other type answers itself.
std::string facebookEmoji(const std::string& type);

// How many emoji float for a reaction total that went from `previous` to `now`.
int floatingCount(long previous, long now);

// The comments window's default frame for a screen's visible frame and the
// effects window's frame.
image::Rect defaultCommentsFrame(const image::Rect& screen, const image::Rect& effects);

}  // namespace hv::comments
