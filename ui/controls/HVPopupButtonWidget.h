#pragma once
// The pop-up button as the windows show it: the selected item's title as its
// label (white bold, light grey when disabled, the label colour when vibrant),
// an optional image at its left, and its menu (`themenu`, the model of
// engine/destination/HVPopupButton.h). A press calls the button's action only
// while the menu holds more than one item; the studio's actions pop the menu up
// at the button with popUpMenu(). Main thread only.
#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QImage>
#include <QPointer>

#include "engine/destination/HVPopupButton.h"

class QMenu;

namespace hv {

class HVPopupButtonWidget : public QAbstractButton, public HVPopupButton {
public:
    using Action = std::function<void(HVPopupButtonWidget* sender)>;

    explicit HVPopupButtonWidget(QWidget* parent = nullptr);
    ~HVPopupButtonWidget() override;

    // The interface file's set-up: a new empty menu, enabled.
    void awakeFromNib();
    void setAction(Action action) { mAction = std::move(action); }
    void setImage(const QImage& image) {
        mImage = image;
        update();
    }

    void updateState() override;

    // Pops the menu up with the selected item at `at` (global coordinates; by
    // default over the button); a picked item performs its action. Answers the
    // shown menu (closed and deleted when done).
    QMenu* popUpMenu();
    QMenu* popUpMenu(QPoint at);
    // The menu as the platform shows it (check marks, key equivalents,
    // submenus); `menu` outlives `qmenu`. An item picked after `menu` was
    // emptied and filled again (the shown menu went stale) acts only when the
    // item now at its place has its title; else the pick does nothing.
    static void fillMenu(QMenu& qmenu, HVMenu& menu);

    QSize sizeHint() const override;

protected:
    void labelChanged() override { update(); }
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // `owner` keeps a submenu alive with the shown menu (null for the top level).
    static void fillMenu(QMenu& qmenu, HVMenu& menu, const std::shared_ptr<HVMenu>& owner);

    Action mAction;
    QImage mImage;
    QPointer<QMenu> mShown;
};

// The label's colour and font.
QColor hvPopupLabelColour(const HVPopupButtonLabel& label);
QFont hvPopupLabelFont(const HVPopupButtonLabel& label);

}  // namespace hv
