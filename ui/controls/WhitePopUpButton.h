#pragma once
// WhitePopUpButton: a pop-up button whose item titles are white and bold
// (black and regular with setMenuColors(true)), disabled items light grey, that
// opens only while its menu holds more than one item and keeps its own title
// (the selection never replaces it). MenuButtonThing hands its presses to
// another button (`popup`), so clicking it opens that pop-up. Main thread only.
#include <QAbstractButton>
#include <QComboBox>
#include <QPointer>

namespace hv {

class WhitePopUpButton : public QComboBox {
public:
    explicit WhitePopUpButton(QWidget* parent = nullptr);

    void awakeFromNib();
    void setMenuColors(bool black);
    void updateState();
    bool popupEnabled() const { return mPopupEnabled; }
    // The button's own title, kept whatever item is selected.
    QString title() const { return mTitle; }
    void setTitle(const QString& title);
    void setItemEnabled(int index, bool enabled);

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool mPopupEnabled = true;
    bool mBlack = false;
    QString mTitle;
};

class MenuButtonThing : public QAbstractButton {
public:
    explicit MenuButtonThing(QWidget* parent = nullptr) : QAbstractButton(parent) {}
    void setPopup(QWidget* popup) { mPopup = popup; }
    QWidget* popup() const { return mPopup; }

protected:
    void paintEvent(QPaintEvent*) override {}
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<QWidget> mPopup;
};

}  // namespace hv
