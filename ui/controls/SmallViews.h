#pragma once
// Small views and windows of the interface: each a platform class changed in
// one or two behaviours. Main thread only.
#include <QColor>
#include <QScrollArea>
#include <QWidget>
#include <QtWebEngineWidgets/QWebEngineView>


namespace hv {

// Fills its bounds with black, then draws as a plain view does.
class BlackView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Fills its bounds with white, then draws as a plain view does.
class WhiteView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Fills what it draws with its colour at alpha 0.8; the window can be dragged by it.
class HVColoredRect : public QWidget {
public:
    using QWidget::QWidget;
    QColor theColor() const { return mColor; }
    void setTheColor(const QColor& color) {
        mColor = color;
        update();
    }
    bool mouseDownCanMoveWindow() const { return true; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor mColor;
};

// Qt's coordinates already start at the top: a scroll view's content starts there.
class FlippedClipView : public QWidget {
public:
    using QWidget::QWidget;
    bool isFlipped() const { return true; }
};

// Its size is its content's.
class HVSizingScrollView : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override { return widget() ? widget()->sizeHint() : QScrollArea::sizeHint(); }
};

// Display-only web content: the mouse passes through to the views beneath.
class UnresponsiveWebView : public QWebEngineView {
public:
    explicit UnresponsiveWebView(QWidget* parent = nullptr) : QWebEngineView(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
};

// A window that can become the key window, also without a frame.
class HVKeyPanel : public QWidget {
public:
    explicit HVKeyPanel(QWidget* parent = nullptr) : QWidget(parent, Qt::Window) {}
    bool canBecomeKeyWindow() const { return true; }
};

// A window that can become the key window and is not moved by its background.
class HVMovableWindow : public QWidget {
public:
    explicit HVMovableWindow(QWidget* parent = nullptr) : QWidget(parent, Qt::Window) {}
    bool canBecomeKeyWindow() const { return true; }
    bool isMovableByWindowBackground() const { return false; }
};

}  // namespace hv
