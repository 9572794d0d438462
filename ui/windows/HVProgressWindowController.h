#pragma once
// A sheet with a label, a progress bar, a time-remaining line and Cancel, for
// long file operations. The owner sets the label and what a cancel stops,
// starts it, feeds the completed fraction and stops it; the sheet shows only
// when the operation lasts longer than half a second.
#include <functional>
#include <optional>
#include <string>

#include <QDialog>
#include <QPointer>

class QLabel;
class QProgressBar;
class QTimer;

namespace hv {

// The time-remaining line: estimates from the elapsed time and the fraction
// done, shown only when they do not rise.
class HVProgressEstimator {
public:
    void start() { mLastSeconds = -1; }
    // The line to show at `elapsed` seconds with `value` done, or none (the
    // line stays as it is).
    std::optional<std::string> tick(double elapsed, float value);
    static long estimate(double elapsed, float value);
    static std::string timeRemainingText(long seconds);
    double lastSeconds() const { return mLastSeconds; }

private:
    double mLastSeconds = -1;
};

class HVProgressWindowController : public QDialog {
public:
    // `clock` gives seconds on a steady clock (the system's when empty).
    explicit HVProgressWindowController(std::function<double()> clock = {});

    void setMainWindow(QWidget* window) { mMainWindow = window; }
    // What receives `cancel` when the user cancels.
    void setCancelWhat(std::function<void()> cancel) { mCancelWhat = std::move(cancel); }
    void setForSharing(bool sharing) { mForSharing = sharing; }
    // "Exporting <file name>..." or, for sharing, "Preparing <name without extension>...".
    void setLabel(const std::string& path);
    void setRawLabel(const std::string& text);
    std::string textLabel() const;
    void setValue(float value);
    float value() const { return mValue; }
    void setTotal(float total) { mTotal = total; }
    float total() const { return mTotal; }
    void setIndeterminate(bool indeterminate);

    void startProgress();
    void stopProgress();
    // The timer's action (every 0.1 s while started).
    void updateTimeRemaining();
    void cancel();

    bool haveSheet() const { return mHaveSheet; }
    bool timerRunning() const;
    std::string timeRemaining() const;

private:
    double now() const;
    void progressPanelDidEnd();

    std::function<double()> mClock;
    QPointer<QWidget> mMainWindow;
    std::function<void()> mCancelWhat;
    HVProgressEstimator mEstimator;
    bool mForSharing = false, mHaveSheet = false, mStopped = false;
    float mValue = 0, mTotal = 0;
    double mStartTime = 0;
    QLabel* mTextField = nullptr;
    QLabel* mTimeRemainingField = nullptr;
    QProgressBar* mProgressIndicator = nullptr;
    QTimer* mProgressTimer = nullptr;
};

}  // namespace hv
