#pragma once
// The hint popover: a small pop-up next to a rectangle of the main window that
// shows one hint, optionally only once per hint text (remembered in the user
// defaults under the text itself, across launches). It closes when clicked, on
// a click elsewhere, and on the notification "CloseHintPopover" (posted when the
// main window resizes and on every press on the stage). Nothing is shown, and a
// once-hint is not marked, while the main window has a sheet. Main thread only.
#include <string>

#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "platform/foundation/NotificationCenter.h"

namespace hv {

class HVHintPopoverViewController;

class HVHintView : public QWidget {
public:
    explicit HVHintView(QWidget* parent = nullptr);
    HVHintPopoverViewController* controller = nullptr;  // not owned

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // A press anywhere else in the application closes it.
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class HVHintPopoverViewController {
public:
    static constexpr const char* kCloseHintPopover = "CloseHintPopover";
    static constexpr const char* kPopSound = "Pop";
    static constexpr int kWidth = 260;
    static constexpr int kExtraHeight = 72;

    HVHintPopoverViewController();
    ~HVHintPopoverViewController();
    HVHintPopoverViewController(const HVHintPopoverViewController&) = delete;
    HVHintPopoverViewController& operator=(const HVHintPopoverViewController&) = delete;

    // Subscribes to "CloseHintPopover".
    void viewDidLoad();
    bool showHint(const std::string& text, const QRect& location, bool top) {
        return showHint(text, location, false, top);
    }
    // `location` in the main window controller's view; shown above its top edge
    // with `top`, below its bottom edge otherwise. Answers whether it was shown.
    bool showHint(const std::string& text, const QRect& location, bool once, bool top);
    void closeIt();
    // Puts the shown pop-up at its place over its location, wherever the
    // main window now is.
    void placeIt();
    bool showing() const;
    // The shown pop-up, or null.
    HVHintView* popover() const { return mPopover; }
    QLabel* text() const { return mText; }

private:
    QPointer<HVHintView> mPopover;
    QPointer<QLabel> mText;
    QRect mLocation;  // in the main window controller's view
    bool mTop = true;
    NotificationObservation mCloseObservation;
};

}  // namespace hv
