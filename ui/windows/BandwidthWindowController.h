#pragma once
// BandwidthWindowController: the bandwidth window, a small floating tool window
// that shows the stream's upload monitor (BandwidthController) while a stream
// runs: labels with the sent and queued rates, the stream's data rate and the
// send ring, a level bar with the seconds of stream held in the ring, and the
// scrolling graph (HVGraphView).
//
// It owns the one monitor of the application and hands it out as
// mainBandwidthController; the monitor starts and stops the window's updates
// with the stream (startUpdating / stopUpdating, from any thread: the work runs
// on the main queue). While updating, a 0.1 s timer advances the graph's x
// position, refreshes the labels and redraws the graph when the window is
// visible; stopped, the labels and the graph are dimmed.
//
// The window keeps its place under "POSITION_FOR_Bandwidth" and remembers
// whether it is open in the user default SHOW_BANDWIDTH. Like every tool window
// it hands key presses to the main window controller's hot-key handler first.
//
// Create it with create(); use it on the main thread.
#include <array>
#include <memory>

#include "ui/windows/BandwidthViewController.h"
#include "engine/rtmp/BandwidthWindowUpdates.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/keys/HVKeyHandlingWindowController.h"

class QGraphicsOpacityEffect;
class QLabel;
class QProgressBar;
class QTimer;
class QWidget;

namespace hv {

class BandwidthController;
class HVGraphView;

class BandwidthWindowController : public HVKeyHandlingWindowController,
                                  public BandwidthWindowUpdates,
                                  public std::enable_shared_from_this<BandwidthWindowController> {
public:
    static constexpr const char* kFrameAutosaveName = "Bandwidth";
    static constexpr const char* kNoValue = "--";
    static constexpr double kDimmedAlpha = 0.3;
    static constexpr double kLevelAlpha = 0.9;
    static constexpr int kUpdateIntervalMs = 100;
    static constexpr int kAlphaAnimationMs = 250;
    static constexpr int kGraphWidth = 300;  // 30 s of graph
    static constexpr int kGraphHeight = 200;
    static constexpr double kLevelFullSeconds = 10.0;  // seconds buffered that fill the level bar

    // `monitor` defaults to a new BandwidthController; the window is not built yet.
    static std::shared_ptr<BandwidthWindowController> create(BandwidthViewController* viewController,
                                                             UserDefaults& defaults = UserDefaults::standard(),
                                                             std::shared_ptr<BandwidthController> monitor = nullptr);
    ~BandwidthWindowController() override;

    // Builds the window (once) and calls windowDidLoad.
    void loadWindow();
    void windowDidLoad() override;

    std::shared_ptr<BandwidthController> mainBandwidthController() const { return bandwidthController; }

    // ---- Updates, driven by the monitor (any thread) ----
    void startUpdating() override;
    void stopUpdating() override;
    bool isUpdating() const { return mTimer != nullptr; }
    // One tick of the 0.1 s timer.
    void updateBar();

    // ---- The window ----
    // Orders the window front without making it key; SHOW_BANDWIDTH = YES.
    void showBandwidthWindow();
    // At start-up: shows the window when SHOW_BANDWIDTH is YES.
    void showIfWanted();
    // The window is closing (by the user): SHOW_BANDWIDTH = NO.
    void windowWillClose();
    // From now on the window stays up while the application is inactive. The flag is ignored.
    void isStreaming(bool flag);
    bool hidesOnDeactivate() const { return mHidesOnDeactivate; }
    // The application became active or inactive.
    void applicationActiveChanged(bool active);

    int xTime() const { return mXTime; }
    void setXTime(int xTime) { mXTime = xTime; }
    void drawGraph() {}

    // ---- The widgets, for the window and for tests ----
    QProgressBar* level() const { return mLevel; }
    QLabel* target() const { return mTarget; }
    QLabel* bandwidth() const { return mBandwidth; }
    QLabel* required() const { return mRequired; }
    QLabel* bandwidthBandwidth() const { return mBandwidthBandwidth; }
    QLabel* averageBandwidth() const { return mAverageBandwidth; }
    QLabel* requiredBandwidth() const { return mRequiredBandwidth; }
    QLabel* momentaryBandwidth() const { return mMomentaryBandwidth; }
    QLabel* momentaryRequiredBandwidth() const { return mMomentaryRequiredBandwidth; }
    HVGraphView* graphView() const { return mGraphView; }
    // The alpha the dimmed widgets show now (it moves while an animation runs).
    double labelAlpha() const;

    // Text of a rate in bytes per second, as megabits per second ("2.50 Mbps").
    static std::string rateText(double bytesPerSecond);
    // Text of the send ring: its size in megabytes and the seconds it takes to drain.
    static std::string bufferText(long long bytesInBuffer, double timeToEmpty);

private:
    class Window;
    static constexpr int kDimmedCount = 8;  // the seven labels and the graph

    BandwidthWindowController(BandwidthViewController* viewController, UserDefaults& defaults,
                              std::shared_ptr<BandwidthController> monitor);
    void buildWindow();
    void startUpdatingOnMain();
    void stopUpdatingOnMain();
    void refreshValues();
    void animateAlpha(double alpha);
    // Runs `work` at once on the main thread, otherwise on the main queue.
    void onMain(void (BandwidthWindowController::*work)());

    UserDefaults& mDefaults;
    std::shared_ptr<BandwidthController> bandwidthController;
    std::unique_ptr<QTimer> mTimer;
    int mXTime = 0;
    bool mHidesOnDeactivate = true;
    bool mHiddenByDeactivation = false;
    int mLevelBaseHeight = 0;

    QProgressBar* mLevel = nullptr;
    QLabel* mTarget = nullptr;
    QLabel* mBandwidth = nullptr;
    QLabel* mRequired = nullptr;
    QLabel* mBandwidthBandwidth = nullptr;
    QLabel* mAverageBandwidth = nullptr;
    QLabel* mRequiredBandwidth = nullptr;
    QLabel* mMomentaryBandwidth = nullptr;
    QLabel* mMomentaryRequiredBandwidth = nullptr;
    HVGraphView* mGraphView = nullptr;
    std::array<QGraphicsOpacityEffect*, kDimmedCount> mDimmed{};
};

}  // namespace hv
