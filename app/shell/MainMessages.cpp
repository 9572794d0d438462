/*
 * Lays messages over another widget without making them its children: the panel and the bubble
 * both hang on that widget's parent, so they share its coordinates and can be raised above it. A
 * message's texts go in before its size is measured, since the centred position follows from that
 * size. The panel filters the events of the widget beneath to stay centred, while the bubble goes
 * away through a single-shot timer or its button. Clicks leave through std::function members read
 * at the moment of the click, so these may be assigned after construction.
 */
#include "app/shell/MainMessages.h"

#include "app/shell/MainControls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/controls/GrayThingView.h"
#include "ui/controls/HalvoVidaButton.h"

namespace hv {

namespace {

HalvoVidaButton* smallButton(QWidget* parent, const char* name, const char* title, const QColor& background) {
    // makeStudioButton hands its button back hidden, so it is shown here; otherwise the OK button,
    // which showMessage does not touch, would stay invisible.
    HalvoVidaButton* button = makeStudioButton(parent, name, background, 5);
    button->setTitle(title);
    button->setVisible(true);
    return button;
}

}  // namespace

EndMessagePanel::EndMessagePanel(QWidget* over) : QWidget(over->parentWidget()), mOver(over) {
    setObjectName("endMessage");
    const QColor grey(90, 90, 90), blue = QColor::fromRgbF(0.28515625f, 0.484375f, 0.98046875f, 1.0f);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 18, 24, 18);
    mHeadline = new QLabel(this);
    mHeadline->setObjectName("endMessageHeadline");
    mHeadline->setStyleSheet("color: white; font-size: 20px; font-weight: bold;");
    mHeadline->setAlignment(Qt::AlignCenter);
    mText = new QLabel(this);
    mText->setObjectName("endMessageText");
    mText->setStyleSheet("color: white;");
    mText->setAlignment(Qt::AlignCenter);
    column->addWidget(mHeadline);
    column->addWidget(mText);
    auto* buttons = new QHBoxLayout();
    mView = smallButton(this, "endMessageViewButton", "View Post", grey);
    mDelete = smallButton(this, "endMessageDeleteButton", "Delete Post", grey);
    mShow = smallButton(this, "endMessageShowButton", "Show File", grey);
    mYouTube = smallButton(this, "endMessageYoutubeButton", "Send To YouTube", grey);
    mOk = smallButton(this, "endMessageOkButton", "OK", blue);
    for (HalvoVidaButton* b : {mView, mDelete, mShow, mYouTube, mOk}) buttons->addWidget(b);
    column->addLayout(buttons);
    // Takes a pointer to the member rather than its current value: the hooks are still empty
    // during construction and are looked up at each click. An empty one makes the click do
    // nothing.
    auto wire = [this](HalvoVidaButton* button, std::function<void()> EndMessagePanel::*hook) {
        QObject::connect(button, &QAbstractButton::clicked, this, [this, hook] {
            if (this->*hook) (this->*hook)();
        });
    };
    wire(mOk, &EndMessagePanel::okClicked);
    wire(mView, &EndMessagePanel::viewPostClicked);
    wire(mDelete, &EndMessagePanel::deletePostClicked);
    wire(mShow, &EndMessagePanel::showFileClicked);
    wire(mYouTube, &EndMessagePanel::youTubeClicked);
    mOver->installEventFilter(this);
    setVisible(false);
}

// The rows are shown or hidden before place(), because the layout leaves hidden widgets out of the
// size that adjustSize() takes. Delete needs showPost as well as its own flag, and YouTube needs
// showRecording in the same way.
void EndMessagePanel::showMessage(const EndMessage& message) {
    mHeadline->setText(QString::fromStdString(message.headline));
    mText->setText(QString::fromStdString(message.text));
    mText->setVisible(!message.text.empty());
    mView->setVisible(message.showPost);
    mDelete->setVisible(message.showPost && message.showDeleteButton);
    mShow->setVisible(message.showRecording);
    mYouTube->setVisible(message.showRecording && message.showYouTubeButton);
    place();
    setVisible(true);
    raise();
}

void EndMessagePanel::dismiss() { setVisible(false); }

std::string EndMessagePanel::headline() const { return mHeadline->text().toStdString(); }

// Centred over the preview.
void EndMessagePanel::place() {
    // With the widget beneath at (0, 0) sized 640 x 360 and a panel of 300 x 120, the panel lands
    // at (170, 120).
    adjustSize();
    const QRect area = mOver->geometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

bool EndMessagePanel::eventFilter(QObject* watched, QEvent* event) {
    // A hidden panel is skipped, as showMessage places it afresh anyway. Returning false lets the
    // watched widget handle its own event.
    if (watched == mOver && (event->type() == QEvent::Resize || event->type() == QEvent::Move) && isVisible())
        place();
    return false;
}

void EndMessagePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    body.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(body, QColor(30, 30, 30, 235));
}

// This class is no QObject, so the bubble serves as the connections' context. The lambdas hold
// `this`, which must therefore live as long as the button can be clicked.
InlineMessage::InlineMessage(QWidget* over)
    : mOver(over),
      mBubble(new GrayThingView(over->parentWidget())),
      mButton(makeStudioButton(over->parentWidget(), "inlineMessageButton",
                               QColor::fromRgbF(0.28515625f, 0.484375f, 0.98046875f, 1.0f), 5)) {
    mBubble->setObjectName("inlineHint");
    mBubble->awakeFromNib();
    mBubble->textField()->setStyleSheet("color: white;");
    mBubble->setVisible(false);
    mTimer.setSingleShot(true);
    mTimer.setInterval(kLifeMs);
    QObject::connect(&mTimer, &QTimer::timeout, mBubble, [this] { dismiss(); });
    QObject::connect(mButton, &QAbstractButton::clicked, mBubble, [this] {
        // Dismissed before the hook runs, so that a new message shown from the hook is not hidden
        // again.
        dismiss();
        if (buttonClicked) buttonClicked();
    });
}

void InlineMessage::show(const std::string& text) {
    place(text, "OK");
    // Starting a running timer restarts it, so a second message gets the full time.
    mTimer.start();
}

void InlineMessage::showWelcome(const std::string& text, const std::string& buttonTitle) {
    // Stops the countdown of an earlier message, which would otherwise take the welcome away.
    mTimer.stop();
    place(text, buttonTitle);
}

void InlineMessage::dismiss() {
    mTimer.stop();
    mBubble->setVisible(false);
    mButton->setVisible(false);
}

// The bubble centred at the top of the preview, its button right beside it.
void InlineMessage::place(const std::string& text, const std::string& buttonTitle) {
    mBubble->setText(QString::fromStdString(text));
    mBubble->adjustSize();
    mButton->setTitle(QString::fromStdString(buttonTitle));
    mButton->adjustSize();
    const QRect area = mOver->geometry();
    const int gap = 8, width = mBubble->width() + gap + mButton->width();
    // A bubble of 200 and a button of 60 make 268 with the gap; over an area 640 wide from x = 0
    // the bubble starts at 186 and the button at 394.
    const int left = area.x() + (area.width() - width) / 2, top = area.y() + 16;
    mBubble->move(left, top);
    mButton->move(left + mBubble->width() + gap, top + (mBubble->height() - mButton->height()) / 2);
    for (QWidget* part : {static_cast<QWidget*>(mBubble), static_cast<QWidget*>(mButton)}) {
        part->setVisible(true);
        part->raise();
    }
    mBubble->updateFrame();
}

}  // namespace hv
