#pragma once
// The stage's lock note: "Scene Locked" or "Overlay Locked" in a grey bubble
// over the top of the picture, with an unlock button. It shows for 3 s; when
// the time is up while the pointer rests on it, it stays until the pointer
// has moved away (rearm() starts a 3.5 s wait then). A child of the stage.
// Main thread only.
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

class QPushButton;

namespace hv {

class StageLockNote : public QWidget {
public:
    explicit StageLockNote(QWidget* stage);

    void showMessage(const std::string& text);
    void hideNote();
    // The pointer moved elsewhere: a note kept under the pointer hides 3.5 s later.
    void rearm();
    bool shown() const { return !isHidden(); }
    const std::string& text() const { return mText; }
    bool timerRunning() const { return mTimer.isActive(); }
    // Puts the note at the top centre of the stage.
    void place();

    // The unlock button.
    std::function<void()> onUnlock;

protected:
    void paintEvent(QPaintEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Time up: the note stays while the pointer rests on it.
    void maybeHide();
    bool pointerOver() const;

    std::string mText;
    QPushButton* mUnlock;
    QTimer mTimer;
};

}  // namespace hv
