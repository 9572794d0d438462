#include "ui/windows/CommentWindowController.h"
#include "ui/windows/CommentsFadingView.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QPushButton>
#include <QClipboard>
#include <QTimer>

#include "destinations/comments/CommentRecords.h"
#include "foundation/HalvoLogger.h"
#include "ui/controls/HVDropView.h"
#include "ui/controls/HVRedRingWindow.h"
#include "destinations/SettingsKeys.h"

namespace hv {
namespace {

using comments::HVCommentItem;

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QFont rowFont(double scale, bool author) {
    QFont font = QApplication::font();
    font.setPixelSize(comments::commentFontSize(scale));
    font.setWeight(author ? QFont::Medium : QFont::Light);
    return font;
}

QFont buttonFont(double scale) {
    QFont font = QApplication::font();
    font.setPixelSize(comments::buttonFontSize(scale));
    return font;
}

// Plain text laid out in a width: its height.
double textHeight(const QString& text, const QFont& font, double width) {
    if (text.isEmpty()) return 0;
    QTextDocument doc;
    doc.setDefaultFont(font);
    doc.setPlainText(text);
    doc.setDocumentMargin(0);
    doc.setTextWidth(width);
    return doc.size().height();
}

bool hasPictures(const HVCommentItem& item) {
    return std::any_of(item.messagePictures.begin(), item.messagePictures.end(),
                       [](const QImage& picture) { return !picture.isNull(); });
}

// The message with its pictures in place of their characters, twice the
// text's size high (24 points beside 12-point text), in white.
void layOutMessage(QTextDocument& doc, const HVCommentItem& item, const QFont& font, double width) {
    doc.setDefaultFont(font);
    doc.setDocumentMargin(0);
    doc.setTextWidth(width);
    QTextCursor cursor(&doc);
    QTextCharFormat text;
    text.setForeground(Qt::white);
    const double height = 2.0 * font.pixelSize();
    std::size_t next = 0;
    const QString message = qs(item.message);
    QString run;
    for (QChar c : message) {
        if (c != QChar(kAttachmentCharacter)) {
            run += c;
            continue;
        }
        cursor.insertText(run, text);
        run.clear();
        const QImage picture = next < item.messagePictures.size() ? item.messagePictures[next] : QImage();
        const QString name = QStringLiteral("picture:%1").arg(next++);
        if (picture.isNull() || picture.height() == 0) continue;
        doc.addResource(QTextDocument::ImageResource, QUrl(name), picture);
        QTextImageFormat image;
        image.setName(name);
        image.setHeight(height);
        image.setWidth(height * picture.width() / picture.height());
        image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        cursor.insertImage(image);
    }
    cursor.insertText(run, text);
}

double messageHeight(const HVCommentItem& item, const QFont& font, double width) {
    if (!hasPictures(item)) return textHeight(qs(item.message), font, width);
    QTextDocument doc;
    layOutMessage(doc, item, font, width);
    return doc.size().height();
}

double rowTextHeight(const HVCommentItem& item, double width, double scale) {
    return textHeight(qs(item.author), rowFont(scale, true), width) + messageHeight(item, rowFont(scale, false), width);
}

// Where a row's parts sit in its rectangle.
struct RowGeometry {
    QRect avatar, text, like, promote;
};

RowGeometry geometry(const QRect& r, const HVCommentItem& item, double scale) {
    RowGeometry g;
    const int side = int(44 * scale);
    g.avatar = QRect(r.left() + int(6 * scale), r.top() + int(6 * scale), side, side);
    const int left = r.left() + int(60 * scale);
    const QFontMetrics buttons(buttonFont(scale));
    const int buttonHeight = buttons.height() + 2;
    g.text = QRect(left, r.top() + int(4 * scale), r.right() - left - int(6 * scale),
                   r.height() - buttonHeight - int(8 * scale));
    const int y = r.bottom() - buttonHeight - int(2 * scale);
    int x = left;
    if (item.canLike) {
        g.like = QRect(x, y, buttons.horizontalAdvance(QStringLiteral("Liked")) + 4, buttonHeight);
        x = g.like.right() + buttons.horizontalAdvance(QStringLiteral(" · ")) + 2;
    }
    g.promote = QRect(x, y, buttons.horizontalAdvance(QStringLiteral("Remove from Broadcast")) + 4, buttonHeight);
    return g;
}

class CommentRowDelegate : public QStyledItemDelegate {
public:
    CommentRowDelegate(CommentWindowController& window, QObject* parent)
        : QStyledItemDelegate(parent), mWindow(window) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        HVCommentItem* item = mWindow.model().item(index.row());
        if (!item) return {option.rect.width(), 56};
        const double width = mWindow.table()->viewport()->width();
        return {int(width), int(item->heightOfRowForWidth(width, mWindow.scaleFactor(), rowTextHeight))};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        HVCommentItem* item = mWindow.model().item(index.row());
        if (!item) return;
        const double s = mWindow.scaleFactor();
        const RowGeometry g = geometry(option.rect, *item, s);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (item->bkgndColor) {
            const auto& c = *item->bkgndColor;
            p->setBrush(QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha * 0.3)));
            p->setPen(Qt::NoPen);
            p->drawRoundedRect(option.rect, 5, 5);
        }
        QPainterPath mask;
        if (item->makeRound) mask.addEllipse(g.avatar);
        else mask.addRoundedRect(g.avatar, 3, 3);
        if (!item->commentImage.isNull()) {
            p->save();
            p->setClipPath(mask);
            p->drawImage(g.avatar, item->commentImage);
            p->restore();
        } else {
            p->fillPath(mask, QColor(90, 90, 90));
        }
        p->setPen(Qt::white);
        QRect text = g.text;
        if (!item->author.empty()) {
            p->setFont(rowFont(s, true));
            QRect used;
            p->drawText(text, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, qs(item->author), &used);
            text.setTop(used.bottom() + 1);
        }
        if (!item->message.empty() && hasPictures(*item)) {
            QTextDocument doc;
            layOutMessage(doc, *item, rowFont(s, false), text.width());
            p->save();
            p->translate(text.topLeft());
            doc.drawContents(p, QRectF(0, 0, text.width(), text.height()));
            p->restore();
        } else if (!item->message.empty()) {
            p->setFont(rowFont(s, false));
            p->drawText(text, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, qs(item->message));
        }
        p->setFont(buttonFont(s));
        if (item->canLike) {
            p->setPen(item->liked ? QColor(Qt::white) : QColor(160, 160, 160));
            p->drawText(g.like, Qt::AlignLeft | Qt::AlignVCenter, qs(comments::likeTitle(item->liked)));
            p->setPen(QColor(160, 160, 160));
            p->drawText(QRect(g.like.right(), g.like.top(), g.promote.left() - g.like.right(), g.like.height()),
                        Qt::AlignCenter, QStringLiteral("·"));
        }
        p->setPen(QColor(200, 200, 200));
        p->drawText(g.promote, Qt::AlignLeft | Qt::AlignVCenter, qs(mWindow.promoteTitleFor(*item)));
        p->restore();
    }

    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonRelease) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        HVCommentItem* item = mWindow.model().item(index.row());
        if (!item) return false;
        const RowGeometry g = geometry(option.rect, *item, mWindow.scaleFactor());
        const QPoint at = mouse->position().toPoint();
        if (item->canLike && g.like.contains(at)) {
            mWindow.likeClicked(index.row());
            return true;
        }
        if (g.promote.contains(at)) {
            mWindow.promoteClicked(index.row());
            return true;
        }
        return false;
    }

private:
    CommentWindowController& mWindow;
};

// The entry field: Return posts, Shift+Return adds a line, Tab is swallowed,
// and the text stops at the maximum length.
class EntryField : public QPlainTextEdit {
public:
    EntryField(CommentWindowController& window, QWidget* parent) : QPlainTextEdit(parent), mWindow(window) {
        connect(this, &QPlainTextEdit::textChanged, this, [this] { cutToLength(); });
    }

    // The longest text the field takes, in characters (code points).
    void setMaxLength(int length) {
        mMaxLength = length;
        cutToLength();
    }

private:
    void cutToLength() {
        const auto ucs = toPlainText().toUcs4();
        if (ucs.size() <= mMaxLength) return;
        const QString cut = QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs.data()), mMaxLength);
        const QSignalBlocker block(this);
        setPlainText(cut);
        moveCursor(QTextCursor::End);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Tab) return;
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (event->modifiers() & Qt::ShiftModifier) insertPlainText(QStringLiteral("\n"));
            else mWindow.commentSent();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

private:
    CommentWindowController& mWindow;
    qsizetype mMaxLength = comments::kEntryMaxLength;
};

}  // namespace

// ---- CommentRowsModel ----

void CommentRowsModel::setRows(std::vector<HVCommentItem> rows) {
    beginResetModel();
    mRows = std::move(rows);
    endResetModel();
}

int CommentRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(mRows.size()); }

QVariant CommentRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || std::size_t(index.row()) >= mRows.size()) return {};
    const HVCommentItem& row = mRows[std::size_t(index.row())];
    if (role == Qt::UserRole) return qs(row.commentID);
    if (role == Qt::DisplayRole) return qs(row.promotedText());
    return {};
}

Qt::ItemFlags CommentRowsModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsDragEnabled : Qt::NoItemFlags;
}

QStringList CommentRowsModel::mimeTypes() const { return {QString::fromLatin1(kHVCommentPBoardType)}; }

QMimeData* CommentRowsModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kHVCommentPBoardType), indexes.front().data(Qt::UserRole).toString().toUtf8());
    return data;
}

const HVCommentItem* CommentRowsModel::item(int row) const {
    return row >= 0 && std::size_t(row) < mRows.size() ? &mRows[std::size_t(row)] : nullptr;
}

HVCommentItem* CommentRowsModel::item(int row) {
    return row >= 0 && std::size_t(row) < mRows.size() ? &mRows[std::size_t(row)] : nullptr;
}

const HVCommentItem* CommentRowsModel::item(const std::string& commentID) const {
    for (const HVCommentItem& row : mRows)
        if (row.commentID == commentID) return &row;
    return nullptr;
}

// ---- CommentWindowController ----

CommentWindowController::CommentWindowController(CommentWindowServices services, UserDefaults& defaults)
    : HVKeyHandlingWindowController(defaults), mDefaults(defaults), mServices(std::move(services)),
      mModel(std::make_unique<CommentRowsModel>()) {
    setWindowFrameAutosaveName(kCommentsWindowName);
}

CommentWindowController::~CommentWindowController() {
    if (CommentWindow::shared() == this) CommentWindow::setShared(nullptr);
}

void CommentWindowController::loadWindow() {
    if (window()) return;
    auto made = std::make_unique<QWidget>(nullptr, Qt::Tool);
    QWidget* w = made.get();
    w->setObjectName("commentsWindow");
    w->setWindowTitle(QStringLiteral("Comments"));
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->setStyleSheet(QStringLiteral("QWidget#commentsWindow{background:#1e1e1e;} QLabel{color:white;}"
                                    "QListView{background:#1e1e1e;border:none;}"
                                    "QPlainTextEdit{background:#2a2a2a;color:white;border:1px solid #1a1a1a;"
                                    "border-radius:10px;}"));
    w->resize(300, 400);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(6, 6, 6, 6);
    mReactionLabel = new QLabel(w);
    mReactionLabel->setObjectName("reactionLabel");
    mReactionLabel->setAlignment(Qt::AlignCenter);
    mReactionLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(mReactionLabel);
    mNoComments = new QLabel(w);
    mNoComments->setObjectName("noComments");
    mNoComments->setAlignment(Qt::AlignCenter);
    mNoComments->setWordWrap(true);
    mNoComments->setTextFormat(Qt::PlainText);
    layout->addWidget(mNoComments);
    mTable = new QListView(w);
    mTable->setObjectName("commentsTable");
    mTable->setModel(mModel.get());
    mFade = new CommentsFadingView(mTable);
    mTable->setItemDelegate(new CommentRowDelegate(*this, mTable));
    mTable->setDragEnabled(true);
    mTable->setDragDropMode(QAbstractItemView::DragOnly);
    mTable->setSelectionMode(QAbstractItemView::NoSelection);
    mTable->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    mTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mTable->setUniformItemSizes(false);
    mTable->setMouseTracking(true);
    layout->addWidget(mTable, 1);
    auto* note = new QPushButton(QStringLiteral("New Comments Below"), w);
    note->setObjectName("commentNote");
    note->setFlat(true);
    note->setStyleSheet(QStringLiteral("background:#555;color:white;border-radius:2px;"));
    note->hide();
    QObject::connect(note, &QPushButton::clicked, w, [this] { scrollToEnd(); });
    mNote = note;
    layout->addWidget(mNote);
    // The group notice and the group link page.
    mPermissionsBox = new QWidget(w);
    mPermissionsBox->setObjectName("permissions");
    auto* notice = new QVBoxLayout(mPermissionsBox);
    notice->setContentsMargins(0, 0, 0, 0);
    mPermissions = new QLabel(mPermissionsBox);
    mPermissions->setObjectName("permissionsNote");
    mPermissions->setWordWrap(true);
    mPermissions->setTextFormat(Qt::PlainText);
    notice->addWidget(mPermissions);
    mPermissionsButton = new QPushButton(mPermissionsBox);
    mPermissionsButton->setObjectName("permissionsButton");
    QObject::connect(mPermissionsButton, &QPushButton::clicked, w, [this] { codeButtonClicked(); });
    notice->addWidget(mPermissionsButton);
    mPermissionsBox->hide();
    layout->addWidget(mPermissionsBox);
    mLinkPage = new QWidget(w);
    mLinkPage->setObjectName("linkPage");
    auto* page = new QVBoxLayout(mLinkPage);
    mGroupCode = new QLabel(mLinkPage);
    mGroupCode->setObjectName("groupCode");
    mGroupCode->setTextFormat(Qt::PlainText);
    mGroupCode->setTextInteractionFlags(Qt::TextSelectableByMouse);
    page->addWidget(mGroupCode);
    mCopyButton = new QPushButton(QString::fromUtf8(comments::kCopyLink), mLinkPage);
    mCopyButton->setObjectName("copyButton");
    QObject::connect(mCopyButton, &QPushButton::clicked, w, [this] { copyButtonClicked(); });
    page->addWidget(mCopyButton);
    auto* done = new QPushButton(QStringLiteral("Done"), mLinkPage);
    done->setObjectName("doneButton");
    QObject::connect(done, &QPushButton::clicked, w, [this] { doneButtonClicked(); });
    page->addWidget(done);
    mLinkPage->hide();
    layout->addWidget(mLinkPage);
    mEntry = new EntryField(*this, w);
    mEntry->setObjectName("newComment");
    mEntry->setFixedHeight(48);
    mEntry->hide();
    layout->addWidget(mEntry);
    QObject::connect(mTable->verticalScrollBar(), &QScrollBar::valueChanged, w, [this] { updateScroll(); });
    setWindow(std::move(made));
    windowDidLoad();
}

void CommentWindowController::windowDidLoad() {
    HVKeyHandlingWindowController::windowDidLoad();
    mScrolledToBottom = true;
    updateNoCommentString();
    calculateScaleFactor();
    CommentWindow::setShared(this);
}

void CommentWindowController::setToDefaultPosition() {
    QWidget* w = window();
    if (!w) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect s = screen->availableGeometry();
    const image::Rect effects = mEffectsFrame ? mEffectsFrame() : image::Rect{0, 0, 300, 400};
    const image::Rect f = comments::defaultCommentsFrame({double(s.x()), double(s.y()), double(s.width()),
                                                          double(s.height())}, effects);
    w->setGeometry(int(f.x), int(f.y), int(f.width), int(f.height));
}

void CommentWindowController::calculateScaleFactor() {
    const double width = window() ? window()->width() : 0;
    const double scale = comments::scaleForWidth(width);
    if (scale == mScaleFactor) return;
    mScaleFactor = scale;
    if (mTable) mTable->doItemsLayout();
}

void CommentWindowController::updateReactions(const std::optional<std::string>& reactions) {
    if (mReactionLabel) mReactionLabel->setText(qs(reactions.value_or("")));
    updateNoCommentString();
}

void CommentWindowController::setComments(const Value& records, const std::vector<std::string>& order) {
    std::lock_guard<std::recursive_mutex> hold(mCommentsLock);
    const bool wasEmpty = numComments() == 0;
    const bool canLike = mServices.canLikeComments && mServices.canLikeComments();
    // A row whose record is unchanged keeps what it rendered.
    std::vector<HVCommentItem> rows;
    rows.reserve(order.size());
    for (const std::string& id : order) {
        if (!records.contains(id)) continue;
        const Value& record = records[id];
        const HVCommentItem* old = mModel->item(id);
        const std::string author = comments::authorID(record);
        const QImage avatar = mServices.avatar && !author.empty() ? mServices.avatar(author) : QImage();
        if (old && old->record == record && old->canLike == comments::likeShown(record, canLike) &&
            old->placeholderImage == avatar.isNull()) {
            rows.push_back(*old);
            continue;
        }
        HVCommentItem row = HVCommentItem::commentItemWithDict(record, canLike, avatar, mServices.avatar);
        row.commentID = id;
        rows.push_back(std::move(row));
    }
    mModel->setRows(std::move(rows));
    updateNoCommentString();
    if (mReactionLabel) mReactionLabel->setVisible(!mServices.hasReactions || mServices.hasReactions());
    if (wasEmpty && numComments() > 0) commentAdded();
    if (mServices.showHideCommentButton) mServices.showHideCommentButton();
}

int CommentWindowController::numComments() const {
    std::lock_guard<std::recursive_mutex> hold(mCommentsLock);
    return mModel->rowCount();
}

void CommentWindowController::scrollToEnd() {
    showNote(false);
    mScrolledToBottom = true;
    if (mTable) mTable->scrollToBottom();
}

void CommentWindowController::commentAdded() {
    if (mScrolledToBottom) scrollToEnd();
    else showNote(true);
}

void CommentWindowController::showNote(bool shown) {
    if (mNote) mNote->setVisible(shown);
}

bool CommentWindowController::newCommentNoteShown() const { return mNote && !mNote->isHidden(); }

void CommentWindowController::updateScroll() {
    if (!mTable) return;
    QScrollBar* bar = mTable->verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    if (atEnd) showNote(false);
    if (mFade) mFade->toggleFade(bar->value() > 0);
    mScrolledToBottom = atEnd;
}

bool CommentWindowController::topFadeShown() const { return mFade && mFade->fading(); }

void CommentWindowController::reloadComments() {
    if (mTable) mTable->viewport()->update();
}

void CommentWindowController::showHideCommentBox(bool show, bool enabled) {
    if (!mEntry) return;
    mEntry->setVisible(show);
    mEntry->setEnabled(enabled);
    if (!enabled) mEntry->clear();
    if (show && mPermissionsBox) mPermissionsBox->hide();
}

void CommentWindowController::showHidePermissionsBox(bool show) {
    if (!mPermissionsBox) return;
    if (!show) {
        mPermissionsBox->hide();
        return;
    }
    const CommentWindowServices::GroupState group = groupState();
    const comments::GroupNotice notice = comments::groupNotice(group.ownedGroupStream, group.isPage);
    mPermissions->setText(qs(notice.text));
    // A button only where it leads somewhere: a link host to invite with, a member page to view.
    const bool leads = notice.button == comments::kInviteGroupMembers
                           ? groupLink(false).has_value()
                           : !notice.button.empty() && group.memberPage.has_value();
    mPermissionsButton->setText(qs(notice.button));
    mPermissionsButton->setVisible(leads);
    if (!mShowingCode) mPermissionsBox->show();
    if (mEntry) mEntry->hide();
}

CommentWindowServices::GroupState CommentWindowController::groupState() const {
    return mServices.groupState ? mServices.groupState() : CommentWindowServices::GroupState{};
}

std::optional<std::string> CommentWindowController::groupLink(bool full) const {
    return comments::groupLink(mDefaults.stringForKey(comments::HOST_GROUP_LINK), groupState().groupCode, full);
}

void CommentWindowController::codeButtonClicked() {
    const CommentWindowServices::GroupState group = groupState();
    if (mPermissionsButton && mPermissionsButton->text() == QLatin1String(comments::kViewMemberList)) {
        if (group.memberPage && mServices.openURL) mServices.openURL(*group.memberPage);
        return;
    }
    const auto link = groupLink(false);
    if (!link) return;
    mGroupCode->setText(qs(*link));
    mShowingCode = true;
    mPermissionsBox->hide();
    mTable->hide();
    mLinkPage->show();
    updateNoCommentString();  // hidden while the link page is up
    if (QWidget* w = window()) w->activateWindow();
}

void CommentWindowController::copyButtonClicked() {
    const auto link = groupLink(true);
    if (!link) return;
    QGuiApplication::clipboard()->setText(qs(*link));
    mCopyButton->setText(QString::fromUtf8(comments::kCopied));
    QTimer::singleShot(1500, mCopyButton, [button = mCopyButton] {
        if (button) button->setText(QString::fromUtf8(comments::kCopyLink));
    });
}

void CommentWindowController::doneButtonClicked() { dismissLinkPage(); }

void CommentWindowController::dismissLinkPage() {
    mShowingCode = false;
    if (mTable) mTable->show();
    if (mLinkPage) mLinkPage->hide();
    if (mServices.setupButtonUI) mServices.setupButtonUI();
    updateNoCommentString();
}

void CommentWindowController::updateGroupCode() {
    const auto link = groupLink(false);
    if (mGroupCode) mGroupCode->setText(link ? qs(*link) : QString());
}

void CommentWindowController::updateNoCommentString() {
    comments::EmptyListState state = mServices.emptyListState ? mServices.emptyListState() : comments::EmptyListState{};
    state.linkPage = mShowingCode;
    if (mReactionLabel && state.reactionString.empty()) state.reactionString = mReactionLabel->text().toStdString();
    const std::string text = numComments() ? std::string() : comments::noCommentString(state);
    if (mNoComments) {
        mNoComments->setText(qs(text));
        mNoComments->setVisible(!text.empty());
    }
    if (text == mLastNoComments) return;
    mLastNoComments = text;
    if (text.empty()) HalvoLog("NCS: hidden");
    else HalvoLog("NCS changed to: %s", text.c_str());
}

std::string CommentWindowController::noCommentText() const { return mNoComments ? mNoComments->text().toStdString() : ""; }
std::string CommentWindowController::reactionText() const {
    return mReactionLabel ? mReactionLabel->text().toStdString() : "";
}

std::string CommentWindowController::promoteTitleFor(const HVCommentItem& item) const {
    const std::string last = mServices.lastPromotedCommentId ? mServices.lastPromotedCommentId() : "";
    const bool exists = mServices.promotedOverlayExists && mServices.promotedOverlayExists();
    const comments::PromoteState state = comments::promoteState(item.commentID, last, exists);
    if (state == comments::PromoteState::AddAndForget && mServices.setLastPromotedCommentId)
        mServices.setLastPromotedCommentId("");
    return comments::promoteTitle(state);
}

void CommentWindowController::likeClicked(int row) {
    HVCommentItem* item = mModel->item(row);
    if (!item || !item->canLike) return;
    item->liked = !item->liked;
    // The row's record says what it shows, so a refused like that puts the
    // stored record back rebuilds the row.
    if (item->liked) item->record[comments::kUserLikes] = 1;
    else item->record.erase(comments::kUserLikes);
    if (mServices.likeComment) mServices.likeComment(item->record, item->liked);
    reloadComments();
}

void CommentWindowController::promoteClicked(int row) {
    HVCommentItem* item = mModel->item(row);
    if (!item) return;
    const std::string last = mServices.lastPromotedCommentId ? mServices.lastPromotedCommentId() : "";
    const bool exists = mServices.promotedOverlayExists && mServices.promotedOverlayExists();
    if (comments::promoteState(item->commentID, last, exists) == comments::PromoteState::Remove) {
        if (!(mServices.promotedOverlayVisible && mServices.promotedOverlayVisible())) {
            HalvoLog("not hiding already hidden comment");
            return;
        }
        HalvoLog("hiding comment");
        if (mServices.hidePromotedOverlay) mServices.hidePromotedOverlay();
        reloadComments();
        return;
    }
    const std::string id = item->commentID;
    if (mServices.promoteComment)
        mServices.promoteComment(item->promotedText(), item->placeholderImage ? QImage() : item->commentImage);
    if (mServices.setLastPromotedCommentId) mServices.setLastPromotedCommentId(id);
    reloadComments();
}

void CommentWindowController::commentSent() {
    if (!mEntry) return;
    const std::string text = mEntry->toPlainText().toStdString();
    if (text.empty()) return;
    if (mServices.postComment) mServices.postComment(text);
    mEntry->clear();
}

std::string CommentWindowController::commentStringForID(const std::string& commentID) {
    std::lock_guard<std::recursive_mutex> hold(mCommentsLock);
    const HVCommentItem* item = mModel->item(commentID);
    return item ? item->promotedText() : std::string();
}

QImage CommentWindowController::commentImageForID(const std::string& commentID) {
    std::lock_guard<std::recursive_mutex> hold(mCommentsLock);
    const HVCommentItem* item = mModel->item(commentID);
    return item && !item->placeholderImage ? item->commentImage.copy() : QImage();
}

QListView* CommentWindowController::table() const { return mTable; }
QPlainTextEdit* CommentWindowController::entryField() const { return mEntry; }

void CommentWindowController::setFieldMaxLength(int length) {
    if (auto* field = static_cast<EntryField*>(mEntry.data())) field->setMaxLength(length);
}

QRect CommentWindowController::avatarRect(int row) const {
    const HVCommentItem* item = mModel->item(row);
    return item && mTable ? geometry(mTable->visualRect(mModel->index(row)), *item, mScaleFactor).avatar : QRect();
}

QRect CommentWindowController::promoteButtonRect(int row) const {
    const HVCommentItem* item = mModel->item(row);
    return item && mTable ? geometry(mTable->visualRect(mModel->index(row)), *item, mScaleFactor).promote : QRect();
}

QRect CommentWindowController::likeButtonRect(int row) const {
    const HVCommentItem* item = mModel->item(row);
    return item && mTable ? geometry(mTable->visualRect(mModel->index(row)), *item, mScaleFactor).like : QRect();
}

// Floating emoji: over the screen in a translucent window that takes no
// input, while a compositing manager runs; without one such a window would be
// drawn opaque and black the screen out, so they float inside the comments
// window then. 👎 floats down, every other one up.
void CommentWindowController::makeReactionAnimation(const std::string& emoji, image::Color) {
    QWidget* w = window();
    if (!w || !w->isVisible() || !mDefaults.boolForKey(kAnimateReactionsKey)) return;
    const int d = emoji == "👎" ? -1 : 1;
    const double r = double(QRandomGenerator::global()->bounded(100)) / 100 - 0.5;
    const double q = double(QRandomGenerator::global()->bounded(100)) / 100;
    QWidget* parent = w;
    QPoint start;
    double reach = 1;  // inside the window the path is half as long
    QScreen* screen = w->screen();
    if (screen && HVRedRingWindow::compositing()) {
        const QRect frame = screen->geometry();
        if (!mEmojiOverlay || mEmojiOverlay->geometry() != frame) {
            mEmojiOverlay = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint |
                                                                   Qt::WindowStaysOnTopHint |
                                                                   Qt::WindowDoesNotAcceptFocus |
                                                                   Qt::X11BypassWindowManagerHint);
            mEmojiOverlay->setObjectName(QStringLiteral("emojiOverlay"));
            mEmojiOverlay->setAttribute(Qt::WA_TranslucentBackground);
            mEmojiOverlay->setAttribute(Qt::WA_TransparentForMouseEvents);
            mEmojiOverlay->setAttribute(Qt::WA_ShowWithoutActivating);
            mEmojiOverlay->setScreen(screen);
            mEmojiOverlay->setGeometry(frame);
            mEmojiOverlay->show();
        }
        mEmojiOverlay->raise();
        parent = mEmojiOverlay.get();
        const QRect comments = w->frameGeometry();
        start = QPoint(comments.center().x(), comments.top() + 30) - frame.topLeft();
    } else {
        mEmojiOverlay.reset();
        start = QPoint(w->width() / 2, d > 0 ? w->height() - 60 : 30);
        reach = 0.5;
    }
    auto* label = new QLabel(qs(emoji), parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = label->font();
    font.setPixelSize(45);
    label->setFont(font);
    label->adjustSize();
    start -= QPoint(label->width() / 2, 0);
    const QPoint end(start.x() + int(250 * r * reach), start.y() - int((200 + 100 * q) * d * reach));
    mLastEmojiPath = {start, end};
    label->move(start);
    label->show();
    auto* move = new QPropertyAnimation(label, "pos", label);
    move->setDuration(1000);
    move->setStartValue(start);
    move->setEndValue(end);
    move->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(move, &QPropertyAnimation::finished, label, &QObject::deleteLater);
    move->start();
    ++mFloated;
}

}  // namespace hv
