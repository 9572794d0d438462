/*
 * Builds the bandwidth window and keeps its figures in step with the upload monitor. The monitor's
 * start and stop calls pass through onMain to the main thread, where a timer is created or
 * dropped; each tick runs updateBar, which reads the monitor afresh and writes the labels, the
 * level bar and the graph. loadWindow has to come first, because starting and stopping do nothing
 * while there is no graph view. The widget pointers belong to the window, so the window's life
 * bounds their use.
 */
#include "ui/windows/BandwidthWindowController.h"

#include <algorithm>
#include <cmath>

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <fmt/format.h>

#include "engine/rtmp/BandwidthController.h"
#include "ui/windows/HVGraphView.h"
#include "platform/foundation/Dispatch.h"
#include "engine/SettingsKeys.h"
#include "ui/controls/Formatters.h"

namespace hv {
namespace {


// Plain text keeps Qt from guessing that a string is rich text. The parent owns the label.
QLabel* makeLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// The window itself: tells its controller when it closes.
class BandwidthWindowController::Window : public QWidget {
public:
    // The window keeps a plain reference to its controller, which is sound because the
    // controller's destructor destroys the window first.
    explicit Window(BandwidthWindowController& controller) : mController(controller) {}

protected:
    // Runs on a close but not on a plain hide(), so hiding the window on deactivation leaves the
    // stored open state alone.
    void closeEvent(QCloseEvent* event) override {
        mController.windowWillClose();
        QWidget::closeEvent(event);
    }

private:
    BandwidthWindowController& mController;
};

std::shared_ptr<BandwidthWindowController> BandwidthWindowController::create(
    BandwidthViewController* viewController, UserDefaults& defaults, std::shared_ptr<BandwidthController> monitor) {
    if (!monitor) monitor = std::make_shared<BandwidthController>();
    // The constructor is private, so make_shared cannot reach it. The monitor is linked only
    // afterwards because it needs a shared_ptr to the controller, which does not exist during
    // construction.
    std::shared_ptr<BandwidthWindowController> controller(
        new BandwidthWindowController(viewController, defaults, std::move(monitor)));
    controller->bandwidthController->setWindowController(controller);
    return controller;
}

BandwidthWindowController::BandwidthWindowController(BandwidthViewController* viewController, UserDefaults& defaults,
                                                     std::shared_ptr<BandwidthController> monitor)
    : HVKeyHandlingWindowController(defaults, viewController),
      mDefaults(defaults),
      bandwidthController(std::move(monitor)) {}

BandwidthWindowController::~BandwidthWindowController() {
    // The timer's callback holds a plain `this`, so it goes first and no tick can reach widgets
    // that are being destroyed.
    mTimer.reset();
    // The widgets call back into this controller: they go while it is whole.
    setWindow(nullptr);
}

// ---- The window ----

void BandwidthWindowController::loadWindow() {
    // Makes repeated calls harmless; showBandwidthWindow relies on this and calls it each time.
    if (window()) return;
    buildWindow();
    windowDidLoad();
}

// Creates the widgets and hands the window to the base class. Every widget gets the window as its
// parent, so the raw member pointers own nothing.
void BandwidthWindowController::buildWindow() {
    auto window = std::make_unique<Window>(*this);
    window->setWindowTitle("Bandwidth");
    // A floating tool window: not in the window list, and shown without taking the keyboard.
    window->setWindowFlag(Qt::Tool, true);
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    palette.setColor(QPalette::WindowText, QColor(225, 225, 225));
    window->setPalette(palette);
    window->setAutoFillBackground(true);

    // Row 0 holds the column headings and column 0 the row names, so rates start at row 1, column
    // 1. The grid has no parent until addLayout puts it into the column layout.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->addWidget(makeLabel("Sent", window.get()), 0, 1);
    grid->addWidget(makeLabel("Queued", window.get()), 0, 2);
    const char* rows[] = {"Rolling", "Average", "Momentary"};
    for (int row = 0; row < 3; ++row) grid->addWidget(makeLabel(rows[row], window.get()), row + 1, 0);
    mBandwidthBandwidth = makeLabel({}, window.get());
    mRequired = makeLabel({}, window.get());
    mAverageBandwidth = makeLabel({}, window.get());
    mRequiredBandwidth = makeLabel({}, window.get());
    mMomentaryBandwidth = makeLabel({}, window.get());
    mMomentaryRequiredBandwidth = makeLabel({}, window.get());
    grid->addWidget(mBandwidthBandwidth, 1, 1);
    grid->addWidget(mRequired, 1, 2);
    grid->addWidget(mAverageBandwidth, 2, 1);
    grid->addWidget(mRequiredBandwidth, 2, 2);
    grid->addWidget(mMomentaryBandwidth, 3, 1);
    grid->addWidget(mMomentaryRequiredBandwidth, 3, 2);
    // The headings do not apply to this row: it shows the stream's data rate, then the size and
    // drain time of the send ring.
    grid->addWidget(makeLabel("Stream", window.get()), 4, 0);
    mTarget = makeLabel({}, window.get());
    grid->addWidget(mTarget, 4, 1);
    mBandwidth = makeLabel({}, window.get());
    grid->addWidget(mBandwidth, 4, 2);

    mLevel = new QProgressBar(window.get());
    mLevel->setRange(0, 100);
    mLevel->setTextVisible(false);
    mLevelBaseHeight = 6;
    mLevel->setFixedHeight(mLevelBaseHeight);

    mGraphView = new HVGraphView(bandwidthController, this, window.get());
    mGraphView->setFixedSize(kGraphWidth, kGraphHeight);

    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(10, 10, 10, 10);
    column->addLayout(grid);
    column->addWidget(mLevel);
    column->addWidget(mGraphView);
    // Ties the window's size to its contents: the user cannot resize it, and it follows when a
    // child's fixed height changes.
    column->setSizeConstraint(QLayout::SetFixedSize);

    // The cast gives null when there is no GUI application; the window then works without hiding
    // on deactivation. Using the window as the connection's context ends the connection with it,
    // so the captured `this` is not used later.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(
            app, &QGuiApplication::applicationStateChanged, window.get(),
            [this](Qt::ApplicationState state) { applicationActiveChanged(state == Qt::ApplicationActive); });
    }

    setWindowFrameAutosaveName(kFrameAutosaveName);
    setWindow(std::move(window));
}

void BandwidthWindowController::windowDidLoad() {
    HVKeyHandlingWindowController::windowDidLoad();
    // The level bar has a constant opacity. Its effect is not in mDimmed, so the fades leave it
    // alone.
    auto* effect = new QGraphicsOpacityEffect(mLevel);
    effect->setOpacity(kLevelAlpha);
    mLevel->setGraphicsEffect(effect);

    // The order matters: the target label comes last so that the font loop, which stops one short,
    // skips it. mBandwidth is not in the list, so it keeps its default font and is not dimmed.
    const std::array<QLabel*, 7> valueLabels = {
        mBandwidthBandwidth,         mRequired, mAverageBandwidth, mRequiredBandwidth, mMomentaryBandwidth,
        mMomentaryRequiredBandwidth, mTarget};
    // Figures that change ten times a second keep still in a font whose digits share one width.
    for (size_t i = 0; i + 1 < valueLabels.size(); ++i) {
        // Takes only the family from the system's fixed font and keeps each label's own point
        // size.
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSizeF(valueLabels[i]->font().pointSizeF());
        font.setWeight(QFont::Normal);
        valueLabels[i]->setFont(font);
    }
    for (QLabel* label : valueLabels) label->setText(kNoValue);
    mBandwidth->setText(kNoValue);

    // Slots 0 to 6 follow the order of valueLabels and slot 7 is the graph. setGraphicsEffect
    // passes ownership to the widget, so mDimmed only refers to the effects.
    for (size_t i = 0; i < valueLabels.size(); ++i) {
        mDimmed[i] = new QGraphicsOpacityEffect(valueLabels[i]);
        valueLabels[i]->setGraphicsEffect(mDimmed[i]);
    }
    mDimmed[7] = new QGraphicsOpacityEffect(mGraphView);
    mGraphView->setGraphicsEffect(mDimmed[7]);
    // Puts the window into its resting, dimmed look. This must come after all of mDimmed is
    // filled, since the fade uses every entry. No timer has run yet, so the labels keep their
    // placeholder.
    stopUpdating();
}

void BandwidthWindowController::showBandwidthWindow() {
    loadWindow();
    // An explicit show replaces a pending return from deactivation, so the next activation has
    // nothing to restore.
    mHiddenByDeactivation = false;
    window()->show();
    window()->raise();
    mDefaults.setBool(kShowBandwidthKey, true);
}

void BandwidthWindowController::showIfWanted() {
    if (mDefaults.boolForKey(kShowBandwidthKey)) showBandwidthWindow();
}

void BandwidthWindowController::windowWillClose() { mDefaults.setBool(kShowBandwidthKey, false); }

// This is one-way: nothing in the class sets the member back to true.
void BandwidthWindowController::isStreaming(bool /*flag*/) { mHidesOnDeactivate = false; }

void BandwidthWindowController::applicationActiveChanged(bool active) {
    if (!window()) return;
    // Only a visible window is hidden and marked for return, so one the user has closed does not
    // reappear on activation. The return does not look at mHidesOnDeactivate, so a window hidden
    // before isStreaming still comes back.
    if (!active && mHidesOnDeactivate && window()->isVisible()) {
        window()->hide();
        mHiddenByDeactivation = true;
    } else if (active && mHiddenByDeactivation) {
        mHiddenByDeactivation = false;
        window()->show();
    }
}

// ---- Updates ----

void BandwidthWindowController::onMain(void (BandwidthWindowController::*work)()) {
    // On the main thread the work is finished when the call returns, which windowDidLoad relies
    // on. Such a direct call can run ahead of work another thread has queued.
    if (DispatchQueue::main().isCurrent()) {
        (this->*work)();
        return;
    }
    // A weak pointer lets the controller be destroyed while work is queued; the work is then
    // dropped. It needs a controller owned by a shared_ptr, as create() returns.
    std::weak_ptr<BandwidthWindowController> weak = weak_from_this();
    DispatchQueue::main().async([weak, work] {
        if (auto self = weak.lock()) (self.get()->*work)();
    });
}

void BandwidthWindowController::startUpdating() { onMain(&BandwidthWindowController::startUpdatingOnMain); }

void BandwidthWindowController::stopUpdating() { onMain(&BandwidthWindowController::stopUpdatingOnMain); }

void BandwidthWindowController::startUpdatingOnMain() {
    // A second start during a run is ignored, so the graph and its position are not reset midway.
    if (mTimer || !mGraphView) return;
    mXTime = 0;
    mGraphView->reset();
    animateAlpha(1.0);
    // The connection has no context object, but the timer belongs to this controller and cannot
    // outlive it. The first tick comes one interval after the start.
    mTimer = std::make_unique<QTimer>();
    mTimer->setTimerType(Qt::PreciseTimer);
    mTimer->setInterval(kUpdateIntervalMs);
    QObject::connect(mTimer.get(), &QTimer::timeout, [this] { updateBar(); });
    mTimer->start();
}

void BandwidthWindowController::stopUpdatingOnMain() {
    if (!mGraphView) return;
    // Without a run there are no final figures, and refreshing would overwrite the placeholders.
    const bool wasUpdating = mTimer != nullptr;
    mTimer.reset();
    // The monitor has just settled its final figures; show them dimmed.
    if (wasUpdating) refreshValues();
    animateAlpha(kDimmedAlpha);
    // Has to follow refreshValues, which sets the bar from the buffered seconds. The labels keep
    // the last figures while the bar is emptied.
    mLevel->setValue(0);
    mLevel->setFixedHeight(2 * mLevelBaseHeight);
}

void BandwidthWindowController::updateBar() {
    // Position and labels advance even while the window is hidden, so it is current when shown
    // again; only the repaint is saved. Ten ticks make a second, so 30 s bring the position to
    // 300.
    ++mXTime;
    refreshValues();
    if (window() && window()->isVisible()) mGraphView->update();
}

void BandwidthWindowController::refreshValues() {
    const BandwidthController& bw = *bandwidthController;
    mBandwidthBandwidth->setText(QString::fromStdString(rateText(bw.rollingBandwidthUsed())));
    mRequired->setText(QString::fromStdString(rateText(bw.rollingBandwidthRequired())));
    mAverageBandwidth->setText(QString::fromStdString(rateText(bw.averageBandwidthUsed())));
    mRequiredBandwidth->setText(QString::fromStdString(rateText(bw.averageBandwidthRequired())));
    mMomentaryBandwidth->setText(QString::fromStdString(rateText(bw.momentaryBandwidthUsed())));
    mMomentaryRequiredBandwidth->setText(QString::fromStdString(rateText(bw.momentaryBandwidthRequired())));
    mTarget->setText(QString::fromStdString(rateText(bw.dataRate())));
    mBandwidth->setText(QString::fromStdString(bufferText(bw.bytesInBuffer(), bw.timeToEmpty())));

    double buffered = bw.timeBuffered();
    // std::clamp would let a NaN through to the rounding. Infinity needs no care: it clamps to a
    // full bar. For example, 2.5 s of 10 give 0.25 and a bar value of 25, while 12 s give 100.
    if (std::isnan(buffered)) buffered = 0;
    const double fill = std::clamp(buffered / kLevelFullSeconds, 0.0, 1.0);
    mLevel->setValue(static_cast<int>(std::lround(fill * mLevel->maximum())));
}

void BandwidthWindowController::animateAlpha(double alpha) {
    for (QGraphicsOpacityEffect* effect : mDimmed) {
        // No start value is set, so the fade begins at the current opacity and a reversed fade
        // does not jump.
        auto* animation = new QPropertyAnimation(effect, "opacity", effect);
        animation->setDuration(kAlphaAnimationMs);
        animation->setEndValue(alpha);
        // A newer animation of the same effect takes over from a running one.
        for (QPropertyAnimation* running : effect->findChildren<QPropertyAnimation*>()) {
            // The new animation is already a child of the effect, so it has to be skipped.
            // Stopping an older one also frees it, because it was started with DeleteWhenStopped.
            if (running != animation) running->stop();
        }
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// Slot 0 stands for all of them, as they fade together. Before windowDidLoad it is null and the
// answer is full opacity.
double BandwidthWindowController::labelAlpha() const { return mDimmed[0] ? mDimmed[0]->opacity() : 1.0; }

// ---- Texts ----

std::string BandwidthWindowController::rateText(double bytesPerSecond) {
    // A rate that is infinite or not a number shows the same placeholder as a window without
    // figures.
    if (!std::isfinite(bytesPerSecond)) return kNoValue;
    return MBpsValueTransformer::transformedValue(Value(bytesPerSecond));
}

std::string BandwidthWindowController::bufferText(long long bytesInBuffer, double timeToEmpty) {
    // Megabytes are decimal here: 1,500,000 bytes with 3 s to drain read "1.5 MB / 3.0 s". When
    // the time is not finite, only the size is shown.
    const std::string megabytes = fmt::format("{:.1f} MB", static_cast<double>(bytesInBuffer) / 1e6);
    if (!std::isfinite(timeToEmpty)) return megabytes;
    return fmt::format("{} / {:.1f} s", megabytes, timeToEmpty);
}

}  // namespace hv
