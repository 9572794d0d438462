#pragma once
// The main window's reactions bar (HVReactionsView) and its text box
// (HVTrackingReactionsBox): once the pointer has left the bar (at the next
// turn of the event loop) or the text box (after 0.5 s), the reactions popover
// closes unless the pointer is over the bar, the box or the popover. Main thread only.
#include <functional>

#include <QLabel>
#include <QWidget>

namespace hv {

namespace controls {
// Schedules the check on the main window controller's reactions timer
// (replacing a pending one): after `delayMs`, the popover closes unless the
// global pointer is over `view` or the popover's view.
void scheduleReactionsCheck(QWidget* view, int delayMs, std::function<QPoint()> pointer);
// The check itself.
void maybeHideReactions(QWidget* view, QPoint pointer);
}  // namespace controls

class HVReactionsView : public QWidget {
public:
    using Pointer = std::function<QPoint()>;
    explicit HVReactionsView(QWidget* parent = nullptr, Pointer pointer = {});
    void maybeHideReactions();

protected:
    void leaveEvent(QEvent* event) override;

private:
    Pointer mPointer;
};

class HVTrackingReactionsBox : public QLabel {
public:
    using Pointer = std::function<QPoint()>;
    static constexpr int kDelayMs = 500;
    explicit HVTrackingReactionsBox(QWidget* parent = nullptr, Pointer pointer = {});
    void maybeHideReactions();

protected:
    void leaveEvent(QEvent* event) override;

private:
    Pointer mPointer;
};

}  // namespace hv
