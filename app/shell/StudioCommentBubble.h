#pragma once
// Comments on the main window as drawn: the latest comment's bubble over the
// program preview (avatar, commenter and message on a translucent grey
// bubble), the comment button and the views button of the bottom bar. The
// bubble fades in and out; once shown it asks to be hidden after 30 s unless
// the pointer rests on it. A click on the bubble, on the comment button or on
// the views button is handed to the studio.
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QPropertyAnimation;
class QPushButton;

namespace hv {

class StudioCommentBubble : public QWidget {
public:
    static constexpr int kHideSeconds = 30;

    // The bubble over `preview` (a child of the preview's parent); the two
    // buttons are made on `bar` for the window to lay out.
    StudioCommentBubble(QWidget* preview, QWidget* bar);

    void setLabel(const std::string& label);
    void setText(const std::string& text);
    void setImage(const QImage& image, bool round);
    // Re-arms the 30 s timer and fades in; fades out.
    void showBubble();
    void hideBubble();
    // Hidden, or on its way out.
    bool bubbleHidden() const { return !mShown; }
    bool pointerOver() const;
    QString text() const;

    QPushButton* commentButton() const { return mCommentButton; }
    QPushButton* viewsButton() const { return mViewsButton; }
    void setViewsTitle(const std::string& title);

    std::function<void()> clicked;         // the bubble
    std::function<void()> timedOut;        // 30 s passed without the pointer on it
    std::function<void()> commentClicked;  // the comment button
    std::function<void()> viewsClicked;    // the views button

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void fadeTo(double opacity);

    QPointer<QWidget> mPreview;
    QLabel* mImage = nullptr;
    QLabel* mLabel = nullptr;
    QLabel* mText = nullptr;
    QPushButton* mCommentButton = nullptr;
    QPushButton* mViewsButton = nullptr;
    QPropertyAnimation* mFade = nullptr;
    QTimer mHideTimer;
    bool mShown = false;
};

}  // namespace hv
