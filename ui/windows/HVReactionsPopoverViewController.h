#pragma once
// HVReactionsPopoverViewController: who reacted to the broadcast, one row per
// reaction record (the reaction's emoji, the person's name), in a popup to the
// right of the control that opens it, kept on that control's screen. A click on a row opens that person's
// page in the browser. The list fades at its bottom while it is 450 points or
// longer and not scrolled to its end. The main window's reactions bar and box
// (HVReactionsView, HVTrackingReactionsBox) close it once the pointer left them.
// Main thread only.
#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QUrl>

#include "platform/foundation/Value.h"

class QStandardItemModel;
class QWidget;

namespace hv {

class CommentsFadingView;
class HVReactionsView;
class HVSizingTableView;

struct ReactionsPopoverServices {
    // The current destination's reaction records (`id`, `name`, `type`).
    std::function<Value()> getReactions;
    // The current destination's emoji for a reaction type.
    std::function<std::string(const std::string& type)> emojiForReaction;
    // The page of the person with that id (none: no page to open).
    std::function<std::optional<QUrl>(const std::string& id)> profileURL;
    // Opens an address in the default browser.
    std::function<void(const QUrl& url)> openURL;
};

class HVReactionsPopoverViewController {
public:
    static constexpr double kFadeFrom = 450;  // points of list before the bottom fades

    explicit HVReactionsPopoverViewController(ReactionsPopoverServices services);
    ~HVReactionsPopoverViewController();
    HVReactionsPopoverViewController(const HVReactionsPopoverViewController&) = delete;
    HVReactionsPopoverViewController& operator=(const HVReactionsPopoverViewController&) = delete;

    // Reads the reactions again and refreshes the list, its size and its fade.
    void updateReactionsPopover();
    // Shows the popover to the right of `rect` (in `view`), only with at least one reaction.
    void showPopoverForView(QWidget* view, const QRect& rect);
    // Where a popover of `size` goes for a control at `anchor` (global
    // coordinates) on a screen whose free area is `screen`: to the right of the
    // control and centred on it, on its left when the right has no room, and
    // moved up or down as far as needed to stay on the screen.
    static QPoint placement(const QRect& anchor, const QSize& size, const QRect& screen);
    void closeIt();
    bool showing() const;

    // The table's answers: the "emoji" and "name" columns (empty for any other).
    int numberOfRows() const;
    std::string objectValue(const std::string& column, int row) const;
    // tableView:didClickedRow:.
    void didClickedRow(int row);

    // The bottom fade: a list of `documentHeight` seen from `visibleY` over `visibleHeight`.
    static bool bottomFade(double documentHeight, double visibleY, double visibleHeight);
    bool fadeShown() const { return mFadeShown; }

    // The popover's view (made on first use of view()) and its list.
    HVReactionsView* view();
    HVSizingTableView* list();

private:
    void updateFade();

    ReactionsPopoverServices mServices;
    Value mReactions = Value::array();
    QPointer<HVReactionsView> mPopover;
    QPointer<HVSizingTableView> mList;
    QStandardItemModel* mModel = nullptr;  // owned by the list
    QPointer<CommentsFadingView> mFade;    // owned by the list
    bool mFadeShown = false;
};

}  // namespace hv
