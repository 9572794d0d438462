#pragma once
// The messages over the program preview: the end-of-broadcast panel (its
// headline, the post's line with View Post and Delete Post, the recording's
// Show File and Send To YouTube, and OK) and the inline message bubble, which
// fades out 7 s after its last showing. Buttons reach the studio through the
// std::function members. Main thread only.
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "app/controller/LiveServices.h"

class QLabel;

namespace hv {

class GrayThingView;
class HalvoVidaButton;

class EndMessagePanel : public QWidget {
public:
    explicit EndMessagePanel(QWidget* over);

    void showMessage(const EndMessage& message);
    // Hidden again (the controller's messageOkClicked).
    void dismiss();
    bool showing() const { return isVisible(); }
    std::string headline() const;

    std::function<void()> okClicked, viewPostClicked, deletePostClicked, showFileClicked, youTubeClicked;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QWidget* mOver;
    QLabel *mHeadline = nullptr, *mText = nullptr;
    HalvoVidaButton *mView = nullptr, *mDelete = nullptr, *mShow = nullptr, *mYouTube = nullptr, *mOk = nullptr;
};

// The inline message bubble at the top of the preview with its one button
// beside it: "OK" for a message, which also fades after kLifeMs; a welcome
// message's own title, and it stays until the button is pressed. The button
// takes the bubble away and calls `buttonClicked`.
class InlineMessage {
public:
    static constexpr int kLifeMs = 7000;
    explicit InlineMessage(QWidget* over);
    void show(const std::string& text);
    void showWelcome(const std::string& text, const std::string& buttonTitle);
    void dismiss();
    GrayThingView* bubble() const { return mBubble; }
    HalvoVidaButton* button() const { return mButton; }

    std::function<void()> buttonClicked;

private:
    void place(const std::string& text, const std::string& buttonTitle);

    QWidget* mOver;
    GrayThingView* mBubble;
    HalvoVidaButton* mButton;
    QTimer mTimer;
};

}  // namespace hv
