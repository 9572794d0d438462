#include "ui/windows/HVReactionsPopoverViewController.h"
#include "ui/windows/CommentsFadingView.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "ui/controls/HVReactionsView.h"
#include "ui/controls/HVSizingTableView.h"

namespace hv {
namespace {

constexpr int kWidth = 220;
constexpr int kMaxHeight = 600;
constexpr const char* kColumns[] = {"emoji", "name"};

std::string textOf(const Value& record, const char* key) {
    const Value v = record.is_object() ? record.value(key, Value()) : Value();
    return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace

HVReactionsPopoverViewController::HVReactionsPopoverViewController(ReactionsPopoverServices services)
    : mServices(std::move(services)) {}

HVReactionsPopoverViewController::~HVReactionsPopoverViewController() { delete mPopover.data(); }

HVReactionsView* HVReactionsPopoverViewController::view() {
    if (mPopover) return mPopover;
    mPopover = new HVReactionsView(nullptr);
    mPopover->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    mPopover->setObjectName("reactionsPopover");
    mPopover->setStyleSheet("background: #1e1e1e; color: white;");
    auto* layout = new QVBoxLayout(mPopover);
    layout->setContentsMargins(6, 6, 6, 6);
    mList = new HVSizingTableView(mPopover);
    mList->setObjectName("reactionsList");
    mModel = new QStandardItemModel(0, 2, mList);
    mList->setModel(mModel);
    mList->horizontalHeader()->hide();
    mList->verticalHeader()->hide();
    mList->setShowGrid(false);
    mList->setSelectionMode(QAbstractItemView::NoSelection);
    mList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    mList->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    mList->horizontalHeader()->setStretchLastSection(true);
    mList->verticalHeader()->setDefaultSectionSize(int(mList->rowHeight() + mList->intercellSpacing()));
    mList->didClickedRow = [this](HVSizingTableView*, int row) { didClickedRow(row); };
    QObject::connect(mList->verticalScrollBar(), &QScrollBar::valueChanged, mList, [this] { updateFade(); });
    layout->addWidget(mList);
    return mPopover;
}

HVSizingTableView* HVReactionsPopoverViewController::list() {
    view();
    return mList;
}

void HVReactionsPopoverViewController::updateReactionsPopover() {
    const Value reactions = mServices.getReactions ? mServices.getReactions() : Value::array();
    mReactions = reactions.is_array() ? reactions : Value::array();
    view();
    mModel->setRowCount(0);
    for (int row = 0; row < numberOfRows(); ++row) {
        QList<QStandardItem*> cells;
        for (const char* column : kColumns) {
            auto* cell = new QStandardItem(QString::fromStdString(objectValue(column, row)));
            cell->setForeground(Qt::white);
            cells.push_back(cell);
        }
        mModel->appendRow(cells);
    }
    const int height = std::min(mList->intrinsicContentSize().height(), kMaxHeight);
    mList->setFixedHeight(height);
    mPopover->resize(kWidth, height + 12);
    mPopover->layout()->activate();
    updateFade();
}

void HVReactionsPopoverViewController::showPopoverForView(QWidget* anchor, const QRect& rect) {
    view();
    if (!anchor || numberOfRows() == 0) return;
    const QRect global(anchor->mapToGlobal(rect.topLeft()), rect.size());
    const QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(global.center(), mPopover->size());
    mPopover->move(placement(global, mPopover->size(), area));
    mPopover->show();
    updateFade();
}

QPoint HVReactionsPopoverViewController::placement(const QRect& anchor, const QSize& size, const QRect& screen) {
    int x = anchor.right() + 1;
    if (x + size.width() > screen.right() + 1) x = anchor.left() - size.width();
    x = std::max(screen.left(), std::min(x, screen.right() + 1 - size.width()));
    const int centred = anchor.center().y() - size.height() / 2;
    const int y = std::max(screen.top(), std::min(centred, screen.bottom() + 1 - size.height()));
    return {x, y};
}

void HVReactionsPopoverViewController::closeIt() {
    if (mPopover) mPopover->hide();
}

bool HVReactionsPopoverViewController::showing() const { return mPopover && mPopover->isVisible(); }

int HVReactionsPopoverViewController::numberOfRows() const { return int(mReactions.size()); }

std::string HVReactionsPopoverViewController::objectValue(const std::string& column, int row) const {
    if (row < 0 || row >= numberOfRows()) return {};
    const Value& record = mReactions[std::size_t(row)];
    if (column == "emoji") {
        const std::string type = textOf(record, "type");
        const std::string emoji = mServices.emojiForReaction ? mServices.emojiForReaction(type) : std::string();
        return emoji.empty() ? type : emoji;  // an unmapped type shows its own text
    }
    if (column == "name") return textOf(record, "name");
    return {};
}

void HVReactionsPopoverViewController::didClickedRow(int row) {
    if (row < 0 || row >= numberOfRows()) return;
    const std::string id = textOf(mReactions[std::size_t(row)], "id");
    if (id.empty() || !mServices.profileURL || !mServices.openURL) return;
    if (const auto url = mServices.profileURL(id)) mServices.openURL(*url);
}

bool HVReactionsPopoverViewController::bottomFade(double documentHeight, double visibleY, double visibleHeight) {
    return documentHeight >= kFadeFrom && documentHeight - visibleY - visibleHeight > 0;
}

void HVReactionsPopoverViewController::updateFade() {
    if (!mList) return;
    const QScrollBar* bar = mList->verticalScrollBar();
    const double document = mList->intrinsicContentSize().height();
    const double visible = mList->viewport()->height();
    mFadeShown = bottomFade(document, bar->value(), visible);  // the list scrolls by pixels
    if (!mFade) {
        mFade = new CommentsFadingView(mList);
        mFade->fadeBottom(true);
    }
    mFade->toggleFade(mFadeShown);
}

}  // namespace hv
