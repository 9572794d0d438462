#pragma once
// The studio's movie player: plays one movie file at a time on one bus of the
// audio engine. On bus 1 it is the movie source: it pulls decoded frames on
// its own serial queue "com.halvo.videoplayback" at the program's frame rate
// and hands them to the main window controller, reports its position to the
// stage view, loops, goes to the next scene or ends the broadcast near the end
// of a clip, and starts the engine's transition once a clip for a transition
// has its first frames. On other buses (sound effects) it only plays audio.
//
// Audio: an audio thread of the player pulls the current item's chosen audio
// track, 1024 frames at a time at the pace of the item's time line, through
// the player's audio tap into the audio engine's tap feed.
//
// Threads: the frame pull on "com.halvo.videoplayback"; the position report,
// clip-end handling, auto-next and auto-stop on the main queue; the tap on the
// player's audio thread. The player's own monitor guards the item, the video
// output, `newMovie` and the transport calls.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/audio/AudioTypes.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "video/player/HVPlayerItem.h"
#include "video/player/PlayerAudioEngine.h"
#include "video/player/PlayerClock.h"
#include "video/player/PlayerEngine.h"
#include "video/player/PlayerMessages.h"
#include "video/compositor/CompositorSceneController.h"
#include "video/player/PlayerStageView.h"
#include "video/player/PlayerViewController.h"

namespace hv {

// Posted (object: the item) when an item's time line reaches its end while playing.
inline constexpr const char* kPlayerItemDidPlayToEndTimeNotification = "HVPlayerItemDidPlayToEndTime";
// The pixel-buffer attachment that carries a movie frame's rotation in degrees.
inline constexpr const char* kMovieRotationDegreesAttachment = "movieRotationDegrees";

// A player's audio processing tap: one per item, made with the item.
class PlayerAudioTap {
public:
    explicit PlayerAudioTap(int bus) : mBus(bus) {}
    int bus() const { return mBus; }

private:
    const int mBus;
};

struct HVPlayerServices {
    PlayerViewController* viewController = nullptr;
    PlayerStageView* stageView = nullptr;
    PlayerEngine* engine = nullptr;
    CompositorSceneController* sceneController = nullptr;
    PlayerAudioEngine* audioEngine = nullptr;
    UserDefaults* defaults = nullptr;             // null: the standard defaults
    NotificationCenter* notifications = nullptr;  // null: the default centre
    std::shared_ptr<PlayerClock> clock;           // null: the steady clock
    uint32_t pixelFormat = media::kPixelFormat_32BGRA;
};

class HVPlayer : public std::enable_shared_from_this<HVPlayer> {
public:
    static constexpr double kAudioSampleRate = 44100;
    static constexpr uint32_t kAudioChunkFrames = 1024;

    static std::shared_ptr<HVPlayer> initWithBus(int bus, HVPlayerServices services);
    ~HVPlayer();
    HVPlayer(const HVPlayer&) = delete;
    HVPlayer& operator=(const HVPlayer&) = delete;

    // Stops the frame pull, the position reports and the audio feed, waiting
    // for any of them under way: once it returns the player calls neither its
    // engine, its audio engine nor its controller, which may then go. A player
    // that has ended stays ended.
    void endPlayback();
    bool playbackEnded() const { return mEnded.load(); }

    // Items.
    HVPlayerItemRef playerItemForPath(const std::optional<std::string>& path);
    void setItem(const HVPlayerItemRef& item);
    HVPlayerItemRef currentItem() const;

    // Transport.
    void startPlaying();
    void startPlayback(float rate);
    void pausePlayback();
    void playPause(bool flag);
    void frame(int count);
    void seekToSeconds(double seconds, bool async);
    void setRate(float rate);
    float rate() const;
    void clearMyRate();
    float myRateValue() const { return myRate.load(); }

    double currentSeconds() const { return currentPlayLocation.load(); }
    double movieTimeLength() const { return movieTimeLength_.load(); }
    // The item's current time now.
    double currentItemTime() const;

    // Frames are pulled only while `playing` (condition 0).
    void unlockWithCondition(int condition);
    bool playing() const { return playing_.load(); }

    void updateTransitionDuration();
    void updateEndFadeDuration();
    float fadeTransitionDuration() const { return mFadeTransitionDuration.load(); }
    float endFadeDuration() const { return mEndFadeDuration.load(); }

    void getAMovieFrame(bool transition);
    void startTransition();
    void timeChanged();
    void playerItemDidReachEnd(const HVPlayerItemRef& item);
    // One tick of the frame pull.
    void doLoop();
    bool hasAnOutput();

    // The time observer's tick (main queue, every 1/50 s): the end of the item,
    // and on bus 1 the position report.
    void periodicTick();
    // Feeds the audio tap up to the item's current time (the audio thread's step).
    void pumpAudio();

    int busNum() const { return mBusNum.load(); }
    void setBusNum(int bus) { mBusNum = bus; }
    bool forTransition() const { return mForTransition.load(); }
    void setForTransition(bool forTransition) { mForTransition = forTransition; }
    void setVolume(float gain) { mVolume = gain; }
    float volume() const { return mVolume.load(); }
    void setAudioOutputDeviceUniqueID(const std::optional<std::string>& uid);
    bool audioOnlyMovie() const { return mAudioOnlyMovie.load(); }
    int movieRotation() const { return mMovieRotation.load(); }
    bool prerollFinishedValue() const { return prerollFinished.load(); }
    bool frameTimerRunning() const { return mMovieVideoThreadRunning.load(); }
    audio::AudioStreamBasicDescription tapASBD() const;

    // Forgets that a movie frame was pulled since launch (tests start afresh).
    static void resetFramePulledSinceLaunch();

private:
    HVPlayer(int bus, HVPlayerServices services);
    void setUp();
    void handleItemStatus(const HVPlayerItemRef& item);
    void itemFailed(const HVPlayerItemRef& item);
    void outputIsReady();
    media::PixelBufferRef getFrame();
    void startFrameTimer();
    void startAudioThread();
    void stopAudioThread();
    void processTap(uint32_t frames);
    void setTapASBD(const audio::AudioStreamBasicDescription& format);
    UserDefaults& defaults() const;
    NotificationCenter& notifications() const;

    const HVPlayerServices mServices;
    std::shared_ptr<PlayerClock> mClock;

    std::atomic<double> currentPlayLocation{0};
    std::atomic<double> movieTimeLength_{0};
    std::atomic<bool> newMovie{false};
    std::atomic<bool> gotFirstFrame{false};
    std::atomic<bool> gotSecondFrame{false};
    std::atomic<bool> startedTransitionToNextScene{false};
    std::atomic<float> myRate{0};
    std::shared_ptr<HVPlayerItemVideoOutput> videoPlayerOutput;
    std::shared_ptr<PlayerAudioTap> tapRef;
    std::atomic<bool> mMovieVideoThreadRunning{false};
    std::atomic<bool> mAudioOnlyMovie{false};
    std::atomic<int> mMovieRotation{0};
    std::atomic<bool> mAutoPlay{false};
    std::atomic<float> mFadeTransitionDuration{0};
    std::atomic<float> mEndFadeDuration{0};
    std::atomic<bool> prerollFinished{false};
    std::unique_ptr<DispatchQueue> render_dispatch_queue;
    std::unique_ptr<DispatchTimer> m_render_timer;
    std::atomic<bool> playing_{true};
    std::atomic<bool> mEnded{false};
    std::atomic<bool> mForTransition{false};
    std::atomic<int> mBusNum{0};
    std::atomic<float> mVolume{1};
    std::optional<std::string> mOutputDeviceUID;

    mutable std::mutex mTapFormatLock;
    audio::AudioStreamBasicDescription mTapASBD{};

    mutable std::recursive_mutex mMonitor;  // the player's own monitor
    HVPlayerItemRef mItem;
    float mRateWithoutItem = 0;

    std::unique_ptr<DispatchTimer> mTimeObserver;
    double mLastReportedTime = -1;
    std::vector<UserDefaults::ObserverToken> mDefaultsTokens;
    NotificationCenter::ObserverToken mEndToken = 0;

    // The audio thread and its decoder (used on that thread only).
    std::thread mAudioThread;
    std::atomic<bool> mAudioThreadStop{false};
    std::mutex mAudioMutex;  // pumpAudio runs one at a time
    struct AudioFeed;
    std::unique_ptr<AudioFeed> mAudioFeed;
};

}  // namespace hv
