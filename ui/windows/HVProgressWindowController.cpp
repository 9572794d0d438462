#include "ui/windows/HVProgressWindowController.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace hv {

long HVProgressEstimator::estimate(double elapsed, float value) {
    if (value == 0) return 0;
    return static_cast<long>((1 - value) * elapsed / value);
}

std::string HVProgressEstimator::timeRemainingText(long s) {
    char text[96];
    if (s < 60) return "(Time Remaining: Less Than A Minute)";
    if (s < 120) return "(Time Remaining: About 1 Minute)";
    if (s < 3660) {
        std::snprintf(text, sizeof text, "(Time Remaining: %ld Minutes)", s / 60);
        return text;
    }
    const long h = s / 3600, m = (s / 60) % 60;
    const char* hours = s < 7200 ? "Hour" : "Hours";
    const char* minutes = m < 2 ? "Minute" : "Minutes";
    std::snprintf(text, sizeof text, "(Time Remaining: %ld %s %ld %s)", h, hours, m, minutes);
    return text;
}

std::optional<std::string> HVProgressEstimator::tick(double elapsed, float value) {
    const long s = estimate(elapsed, value);
    if (mLastSeconds == -1) {
        mLastSeconds = double(s);
        return std::string("(Time Remaining: Calculating)");
    }
    if (elapsed <= 3 || double(s) > mLastSeconds) {
        mLastSeconds = double(s);
        return std::nullopt;
    }
    mLastSeconds = double(s);
    return timeRemainingText(s);
}

HVProgressWindowController::HVProgressWindowController(std::function<double()> clock) : mClock(std::move(clock)) {
    auto* layout = new QVBoxLayout(this);
    mTextField = new QLabel(this);
    mProgressIndicator = new QProgressBar(this);
    mProgressIndicator->setRange(0, 1000);
    mTimeRemainingField = new QLabel(this);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    layout->addWidget(mTextField);
    layout->addWidget(mProgressIndicator);
    auto* row = new QHBoxLayout;
    row->addWidget(mTimeRemainingField, 1);
    row->addWidget(cancelButton);
    layout->addLayout(row);
    setMinimumWidth(420);
    mProgressTimer = new QTimer(this);
    connect(mProgressTimer, &QTimer::timeout, this, [this] { updateTimeRemaining(); });
}

double HVProgressWindowController::now() const {
    if (mClock) return mClock();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void HVProgressWindowController::setLabel(const std::string& path) {
    const std::filesystem::path file(path);
    setRawLabel(mForSharing ? "Preparing " + file.stem().string() + "..."
                            : "Exporting " + file.filename().string() + "...");
}

void HVProgressWindowController::setRawLabel(const std::string& text) {
    mTextField->setText(QString::fromStdString(text));
}

std::string HVProgressWindowController::textLabel() const { return mTextField->text().toStdString(); }

void HVProgressWindowController::setValue(float value) {
    mValue = value;
    mProgressIndicator->setValue(int(std::lround(value * 1000)));
}

void HVProgressWindowController::setIndeterminate(bool indeterminate) {
    mProgressIndicator->setRange(0, indeterminate ? 0 : 1000);
}

void HVProgressWindowController::startProgress() {
    mStopped = false;
    mStartTime = now();
    mEstimator.start();
    mProgressTimer->start(100);
    setValue(0);
}

void HVProgressWindowController::updateTimeRemaining() {
    const double elapsed = now() - mStartTime;
    if (auto line = mEstimator.tick(elapsed, mValue)) mTimeRemainingField->setText(QString::fromStdString(*line));
    if (!mHaveSheet && elapsed > 0.5 && !mStopped) {
        mHaveSheet = true;
        if (mMainWindow) {
            setParent(mMainWindow, Qt::Sheet | Qt::Dialog);
            setWindowModality(Qt::WindowModal);
        }
        open();
    }
}

void HVProgressWindowController::stopProgress() {
    mStopped = true;
    hide();
    progressPanelDidEnd();
}

void HVProgressWindowController::progressPanelDidEnd() {
    mHaveSheet = false;
    mProgressTimer->stop();
    setParent(nullptr, Qt::Dialog);
}

void HVProgressWindowController::cancel() {
    if (mCancelWhat) mCancelWhat();
}

bool HVProgressWindowController::timerRunning() const { return mProgressTimer->isActive(); }

std::string HVProgressWindowController::timeRemaining() const { return mTimeRemainingField->text().toStdString(); }

}  // namespace hv
