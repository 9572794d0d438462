#pragma once
// The outline view of the list windows (overlays, scenes, sounds): it sizes
// itself to its rows — a short list is fixed to its rows, a list of 200
// points or more gets 200 as its least height and lets the user size the
// window — and offers every key to the main window controller's hot keys
// before it handles the key itself (arrows, type-select). Selected rows are
// drawn by HVTableRowView. HVOverlayOutlineView is 6 points taller, for the
// space above the overlays list's second heading.
// Main thread only.
#include <QSize>
#include <QTreeView>

namespace hv {

class KeyHandlingViewController;

class HVOutlineView : public QTreeView {
public:
    // A height constraint of the interface file: its constant and whether it is active.
    struct HeightConstraint {
        double constant = 0;
        bool active = true;
    };
    static constexpr double kLeastListHeight = 200;
    static constexpr int kWindowMinimumWidth = 240;

    // `hotKeys` null: the app-wide main window controller.
    explicit HVOutlineView(QWidget* parent = nullptr, KeyHandlingViewController* hotKeys = nullptr);

    HeightConstraint fixedHeight, minHeight;
    double topSpace = 0, bottomSpace = 0;
    double rowHeight() const { return mRowHeight; }
    void setRowHeight(double height) { mRowHeight = height; }
    double intercellSpacing() const { return mIntercellSpacing; }
    void setIntercellSpacing(double spacing) { mIntercellSpacing = spacing; }

    // minHeight off; the window's least size 240 × (top + bottom + 200).
    void awakeFromNib();
    // The height from the rows, switching the constraints (see the header comment).
    virtual QSize intrinsicContentSize();
    // rows × row height + max(rows, 1) × spacing + 5.
    static double heightForRows(int rows, double rowHeight, double spacing);
    // The rows shown (expanded groups' children included).
    int numberOfRows() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Applies the active constraint to the widget.
    void applyConstraints();

private:
    KeyHandlingViewController* mHotKeys;
    double mRowHeight = 24;
    double mIntercellSpacing = 2;
};

class HVOverlayOutlineView : public HVOutlineView {
public:
    using HVOutlineView::HVOutlineView;
    QSize intrinsicContentSize() override;
};

// The row of a list: its item, and its selection drawn as a thin rounded outline.
class HVTableRowView {
public:
    // Nothing when the row's highlight style is none.
    static void drawSelectionInRect(QPainter& painter, const QRect& bounds, bool highlightNone = false);
};

}  // namespace hv
