#pragma once
// CommentWindowController: the comments window. A dark tool window that lists
// the current destination's comments as rows (avatar, author and text, Like,
// "Add to Broadcast"), shows the reaction summary above them and floats
// reaction emoji, offers an entry field to post a comment as the account, and
// lets the user drag a row onto the picture ("HVCommentPBoardType").
//
// The rows are painted by one delegate over a row model (no widget per row);
// the rules they follow are in CommentRows.h. What the window asks of the
// studio goes through CommentWindowServices. Main thread only.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QImage>
#include <QPointer>
#include <QRect>

#include "neighbours/AppComments.h"
#include "destinations/comments/CommentRows.h"
#include "engine/destination/CommentWindow.h"
#include "ui/keys/HVKeyHandlingWindowController.h"

class QLabel;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace hv {

class CommentsFadingView;

inline constexpr const char* kCommentsWindowName = "Comments";

struct CommentWindowServices {
    std::function<QImage(const std::string& authorID)> avatar;
    std::function<bool()> canLikeComments;
    std::function<void(const Value& record, bool like)> likeComment;
    std::function<void(const std::string& text)> postComment;
    // Puts the comment on the picture.
    std::function<void(const std::string& text, const QImage& avatar)> promoteComment;
    std::function<std::string()> lastPromotedCommentId;
    std::function<void(const std::string&)> setLastPromotedCommentId;
    // The last promoted comment's overlay: exists / is visible; hides it.
    std::function<bool()> promotedOverlayExists, promotedOverlayVisible;
    std::function<void()> hidePromotedOverlay;
    std::function<comments::EmptyListState()> emptyListState;
    std::function<bool()> hasReactions;
    std::function<void()> showHideCommentButton;
    // The Facebook group the broadcast goes to, for the group notice and link page.
    struct GroupState {
        bool ownedGroupStream = false, isPage = false;
        std::string groupCode;
        std::optional<std::string> memberPage;  // the group's member list on the web host
    };
    std::function<GroupState()> groupState;
    std::function<void(const std::string& url)> openURL;
    std::function<void()> setupButtonUI;
};

// The rows as a list model: the comment id under Qt::UserRole, the row itself
// through item(); drags write the comment id as "HVCommentPBoardType".
class CommentRowsModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void setRows(std::vector<comments::HVCommentItem> rows);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    comments::HVCommentItem* item(int row);
    const comments::HVCommentItem* item(int row) const;
    const comments::HVCommentItem* item(const std::string& commentID) const;
    std::vector<comments::HVCommentItem>& rows() { return mRows; }

private:
    std::vector<comments::HVCommentItem> mRows;
};

class CommentWindowController : public HVKeyHandlingWindowController, public CommentWindow, public AppCommentWindow {
public:
    explicit CommentWindowController(CommentWindowServices services, UserDefaults& defaults = UserDefaults::standard());
    ~CommentWindowController() override;

    // Builds the window (hidden).
    void loadWindow();
    void windowDidLoad() override;
    void setToDefaultPosition() override;
    void setEffectsFrame(std::function<image::Rect()> frame) { mEffectsFrame = std::move(frame); }

    // ---- CommentWindow ----
    void updateReactions(const std::optional<std::string>& reactions) override;
    void setComments(const Value& comments, const std::vector<std::string>& order) override;
    void scrollToEnd() override;

    // ---- AppCommentWindow ----
    void isStreaming(bool) override {}
    void makeReactionAnimation(const std::string& emoji, image::Color colour) override;
    void reloadComments() override;
    void showHideCommentBox(bool show, bool enabled) override;
    void showHidePermissionsBox(bool show) override;
    void updateNoCommentString() override;
    void dismissLinkPage() override;
    void commentAdded() override;
    std::string commentStringForID(const std::string& commentID) override;
    QImage commentImageForID(const std::string& commentID) override;
    void updateGroupCode() override;

    // ---- What the rows do ----
    void likeClicked(int row);
    void promoteClicked(int row);
    std::string promoteTitleFor(const comments::HVCommentItem& item) const;
    // The group notice's button, the link page's Copy and Done.
    void codeButtonClicked();
    void copyButtonClicked();
    void doneButtonClicked();
    bool showingCode() const { return mShowingCode; }
    QWidget* permissionsBox() const { return mPermissionsBox; }
    QWidget* linkPage() const { return mLinkPage; }
    // Return in the entry field: posts the text (Shift+Return adds a line).
    void commentSent();

    double scaleFactor() const { return mScaleFactor; }
    void calculateScaleFactor();
    int numComments() const;
    std::string reactionText() const;
    std::string noCommentText() const;
    bool newCommentNoteShown() const;
    // Emoji floated since the window was made (over the screen or inside the window).
    int floatedEmoji() const { return mFloated; }
    // The window over the screen the emoji float in while a compositing
    // manager runs (null before the first emoji, or without one), and where
    // the last emoji started and ends, in its parent's coordinates.
    QWidget* emojiOverlay() const { return mEmojiOverlay.get(); }
    std::pair<QPoint, QPoint> lastEmojiPath() const { return mLastEmojiPath; }
    QListView* table() const;
    // The list fades at its top while rows are scrolled above the visible ones.
    bool topFadeShown() const;
    // Where a row's avatar and its promote and Like buttons are, in the list's viewport.
    QRect avatarRect(int row) const;
    QRect promoteButtonRect(int row) const;
    QRect likeButtonRect(int row) const;
    QPlainTextEdit* entryField() const;
    // The longest post the entry field takes (characters); longer text is cut.
    void setFieldMaxLength(int length);
    CommentRowsModel& model() { return *mModel; }

private:
    void updateScroll();
    CommentWindowServices::GroupState groupState() const;
    std::optional<std::string> groupLink(bool full) const;
    void showNote(bool shown);

    UserDefaults& mDefaults;
    CommentWindowServices mServices;
    std::function<image::Rect()> mEffectsFrame;
    std::unique_ptr<CommentRowsModel> mModel;
    mutable std::recursive_mutex mCommentsLock;
    QPointer<QListView> mTable;
    QPointer<CommentsFadingView> mFade;
    QPointer<QLabel> mReactionLabel, mNoComments, mPermissions, mGroupCode;
    QPointer<QWidget> mPermissionsBox, mLinkPage;
    QPointer<QPushButton> mPermissionsButton, mCopyButton;
    bool mShowingCode = false;
    QPointer<QWidget> mNote;
    QPointer<QPlainTextEdit> mEntry;
    double mScaleFactor = 1;
    bool mScrolledToBottom = true;
    int mFloated = 0;
    std::unique_ptr<QWidget> mEmojiOverlay;
    std::pair<QPoint, QPoint> mLastEmojiPath;
    std::string mLastNoComments = "\x01";
};

}  // namespace hv
