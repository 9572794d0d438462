#pragma once
// The base of every video source: running and paused, the frame watchdog,
// the current and pending frame slots, the input's effect settings for the
// program and for the scene being prepared, its chroma-key backdrop, colour
// lookup and corrections, and saving and loading them under
// "<saveName>:<KEY>" (per scene through the scene controller, or as user
// defaults for all scenes).
//
// A device input derives from it: it starts and stops its device in its
// override of setRunning() (always calling the base), hands every frame to
// HVVideoInputController::captureVideo() and answers matchesIdentifier().
// A bare HVVideoInput serves as the holder of a frame (the movie frame of the
// picture-in-picture). Make inputs with std::make_shared.
//
// Frame slots: each slot holds its own reference to its frame or surface, so
// a frame stays alive while it can be in either slot or in a compositor's
// hands. Only code that holds imageLock() reads or writes the four slots.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/Surface.h"
#include "video/compositor/CompositorInput.h"
#include "video/compositor/EffectsData.h"

namespace hv {

class DispatchTimer;
class HVChromaKeyOverlay;
class HVDeclutterer;

// Keys of the per-input settings (each stored as "<saveName>:<KEY>").
namespace input_keys {
inline constexpr const char* kChromaKey = "CHROMA_KEY";
inline constexpr const char* kChromaKeyImage = "CHROMA_KEY_IMAGE";
inline constexpr const char* kChromaKeyTransparent = "CHROMA_KEY_TRANSPARENT";
inline constexpr const char* kChromaKeyBlur = "CHROMA_KEY_BLUR";
inline constexpr const char* kChromaKeyBlurLevel = "CHROMA_KEY_BLUR_LEVEL";
inline constexpr const char* kPTZ = "PTZ";
inline constexpr const char* kMirror = "MIRROR";
inline constexpr const char* kRotate = "ROTATE";
inline constexpr const char* kZoom = "ZOOM";
inline constexpr const char* kPanX = "PANX";
inline constexpr const char* kPanY = "PANY";
inline constexpr const char* kChromaKeyThreshold = "CHROMA_KEY_THRESHOLD";
inline constexpr const char* kDeinterlace = "DEINTERLACE";
inline constexpr const char* kMaxResolution = "MAXRESOLUTION";
inline constexpr const char* kClutFile = "CLUT_FILE";
inline constexpr const char* kClutName = "CLUT_NAME";
inline constexpr const char* kLutLevel = "LUT_LEVEL";
inline constexpr const char* kManualFocus = "MANUAL_FOCUS";
inline constexpr const char* kManualFocusLevel = "MANUAL_FOCUS_LEVEL";
inline constexpr const char* kGamma = "GAMMA";
inline constexpr const char* kTemp = "TEMP";
inline constexpr const char* kTint = "TINT";
inline constexpr const char* kSaturation = "SATURATION";
inline constexpr const char* kBrightness = "BRIGHTNESS";
}  // namespace input_keys


#define HV_INPUT_PROPERTY(type, getter, setter, initial) \
public:                                                  \
    type getter() { return m_##getter.load(); }          \
    void setter(type value) { m_##getter.store(value); } \
                                                         \
private:                                                 \
    std::atomic<type> m_##getter { initial }

class HVVideoInput : public CompositorInput, public std::enable_shared_from_this<HVVideoInput> {
public:
    HVVideoInput();
    ~HVVideoInput() override;
    HVVideoInput(const HVVideoInput&) = delete;
    HVVideoInput& operator=(const HVVideoInput&) = delete;

    // Running and the watchdog -------------------------------------------
    bool running() const { return mRunning.load(); }
    bool paused() const { return mPaused.load(); }
    // Starts or stops the watchdog; device inputs start or stop capture first.
    virtual void setRunning(bool running);
    // Stops an input that provides no audio (remembering it was paused).
    virtual void pause();
    virtual void unpause();
    // Asks the controller to hand the current frame on again.
    virtual void pullFrame();
    void pingWatchDog();
    // One watchdog tick: hands the input on when nothing came for 0.2 s.
    void watchDogTimer();
    // Host clock time (nanoseconds) of the last hand-off or of switching on.
    int64_t lastFrameTime() const { return mLastFrameTime.load(); }
    bool hasWatchdogTimer() const;

    // What a device input overrides ---------------------------------------
    virtual bool matchesIdentifier(const std::string& identifier);
    virtual bool providesAudio() { return false; }
    virtual void lockExposureAndFocus(bool) {}
    virtual bool hidden() { return false; }
    bool fitToFill() override { return true; }
    virtual bool iOSDevice() { return false; }
    virtual void configureCameraFrameRate() {}
    virtual std::string camInfoString();
    virtual void resLabelClicked() {}
    virtual void setFocusMode() {}
    virtual void setManualFocus(bool on) { m_manualFocus.store(on); }
    virtual void setManualFocusLevel(float level) { m_manualFocusLevel.store(level); }
    virtual void setDeckLinkMode(int64_t mode) { m_deckLinkMode.store(mode); }
    // The device's fixed capture modes, each {"height", "name", "key"}; empty
    // for inputs that choose their format themselves.
    virtual Value getFormats() { return Value::array(); }
    // "<Class: 0x…> name" for the log.
    virtual std::string description();

    // Switcher and default camera ----------------------------------------
    bool includeInSwitcher();
    void setIncludeInSwitcher(bool include);
    void setAsDefaultCamera();

    // Settings -------------------------------------------------------------
    void saveEffectsSettings();
    void saveEffectsChromaKeyImage();
    void loadEffectsSettings() { loadEffectsSettings(false); }
    void loadEffectsSettings(bool forTransition);
    void completeTransition();
    // A backdrop from a file the user chose; false when it cannot be made.
    bool createChromaKeyLayerWithImage(const std::string* path, bool blur, float blurLevel);

    // Colour lookup ----------------------------------------------------------
    std::string clutPath() const;
    void setClutPath(const std::string& path);
    std::string clutName() const;
    void setClutName(const std::string& name);
    void setupCLUT();

    // Titles -------------------------------------------------------------------
    bool titles() override;
    bool isActuallyTitle() override { return mIsActuallyTitle.load(); }
    void setTitles(bool titles) { mIsActuallyTitle.store(titles); }

    // Frame slots (hold imageLock() around reads and writes) -----------------
    std::recursive_mutex& imageLock() override { return mImageLock; }
    media::PixelBufferRef imageBuffer() override;
    std::shared_ptr<media::Surface> ioSurface() override;
    media::PixelBufferRef imageBuffer_b();
    std::shared_ptr<media::Surface> ioSurface_b();
    void setImageBuffer(media::PixelBufferRef buffer);
    void setImageBuffer_b(media::PixelBufferRef buffer);
    void setIoSurface(std::shared_ptr<media::Surface> surface);
    void setIoSurface_b(std::shared_ptr<media::Surface> surface);
    // Empties all four slots.
    void clearImageBuffers();
    // Moves a pending frame or surface into the current slot; true when one moved.
    bool promotePendingFrame();

    // Effects and backdrops ------------------------------------------------------
    std::shared_ptr<EffectsData> effects() override;
    std::shared_ptr<EffectsData> effectsForTransition() override;
    std::shared_ptr<CompositorBackdrop> chromaKeyLayer() override;
    std::shared_ptr<CompositorBackdrop> chromaKeyLayerForTransition() override;
    std::shared_ptr<HVChromaKeyOverlay> chromaKeyOverlay();
    std::shared_ptr<HVChromaKeyOverlay> chromaKeyOverlayForTransition();
    void setChromaKeyLayer(std::shared_ptr<HVChromaKeyOverlay> layer);
    void setChromaKeyLayerForTransition(std::shared_ptr<HVChromaKeyOverlay> layer);
    std::shared_ptr<HVChromaKeyOverlay> defaultBackground();
    std::shared_ptr<HVChromaKeyOverlay> defaultBackgroundForTransition();
    // The backdrop already built for a scene, or none.
    std::shared_ptr<HVChromaKeyOverlay> cachedChromaKeyLayer(const std::string& sceneID);
    std::shared_ptr<image::Filter> clut() override;
    HVDeclutterer* declutterer() override { return mDeclutterer.get(); }

    // Names ---------------------------------------------------------------------
    std::string name() const;
    void setName(const std::string& name);
    std::string saveName() const;
    void setSaveName(const std::string& saveName);
    std::string manufacturer() const;
    void setManufacturer(const std::string& manufacturer);
    std::string assumedIdentity() const;
    void setAssumedIdentity(const std::string& identity);
    std::string formatName() const;
    void setFormatName(const std::string& name);
    media::MediaTime frameOffset() const;
    void setFrameOffset(const media::MediaTime& offset);

    // Properties whose change refreshes the effects window's camera information.
    int32_t currentResolutionHeight() { return mCurrentResolutionHeight.load(); }
    void setCurrentResolutionHeight(int32_t height);
    float currentMaxFPS() { return mCurrentMaxFPS.load(); }
    void setCurrentMaxFPS(float fps);

    // The settings key of this input for `suffix`.
    std::string settingsKey(const char* suffix) const { return saveName() + ":" + suffix; }

protected:
    // The black placeholder frame's size (the height no real frame has).
    static constexpr int kPlaceholderHeight = 100;

private:
    bool canSaveOrLoadSettings() const;
    void startWatchdogOnMain();
    std::shared_ptr<HVChromaKeyOverlay> placeholderBackdrop(bool forTransition);
    std::shared_ptr<HVChromaKeyOverlay> backdropFromRecord(const Value& record, const std::string& sceneID);
    // The frame size of the current slot, or (0, 0).
    void currentFrameSize(int& width, int& height);
    std::string switcherEntry() const;

    std::atomic<bool> mPaused{false};
    std::atomic<bool> mRunning{false};
    std::atomic<int64_t> mLastFrameTime{0};
    mutable std::mutex mTimerLock;
    // The timer while running; the ticking timer lives on until its next tick
    // finds mWatchdogTimer empty.
    std::shared_ptr<DispatchTimer> mWatchdogTimer;
    std::shared_ptr<DispatchTimer> mTickingTimer;
    std::atomic<bool> mIsActuallyTitle{false};

    HV_INPUT_PROPERTY(bool, useStandinFrame, setUseStandinFrame, false);
    HV_INPUT_PROPERTY(bool, defaultAVCaptureDevice, setDefaultAVCaptureDevice, false);
    HV_INPUT_PROPERTY(bool, hasMultipleSizes, setHasMultipleSizes, false);
    HV_INPUT_PROPERTY(bool, newFrame, setNewFrame, false);
    HV_INPUT_PROPERTY(bool, automaticDeinterlacing, setAutomaticDeinterlacing, false);
    HV_INPUT_PROPERTY(bool, detectedInterlacing, setDetectedInterlacing, false);
    HV_INPUT_PROPERTY(bool, deinterlace, setDeinterlace, false);
    HV_INPUT_PROPERTY(bool, hasManualFocus, setHasManualFocus, false);
    HV_INPUT_PROPERTY(bool, manualFocus, setManualFocusValue, false);
    HV_INPUT_PROPERTY(bool, maxResolution, setMaxResolution, false);
    HV_INPUT_PROPERTY(bool, chromaKey, setChromaKey, false);
    HV_INPUT_PROPERTY(bool, chromaKeyForTransition, setChromaKeyForTransition, false);
    HV_INPUT_PROPERTY(bool, muxed, setMuxed, false);
    HV_INPUT_PROPERTY(bool, supportsAuto, setSupportsAuto, true);
    HV_INPUT_PROPERTY(uint32_t, camIndex, setCamIndex, 0);
    HV_INPUT_PROPERTY(float, manualFocusLevel, setManualFocusLevelValue, 0.0f);
    HV_INPUT_PROPERTY(int32_t, maxResolutionHeight, setMaxResolutionHeight, 0);
    HV_INPUT_PROPERTY(float, currentMinFPS, setCurrentMinFPS, 0.0f);
    HV_INPUT_PROPERTY(float, gamma, setGamma, 0.0f);
    HV_INPUT_PROPERTY(float, brightness, setBrightness, 0.0f);
    HV_INPUT_PROPERTY(float, temp, setTemp, 0.0f);
    HV_INPUT_PROPERTY(float, tint, setTint, 0.0f);
    HV_INPUT_PROPERTY(float, saturation, setSaturation, 0.0f);
    HV_INPUT_PROPERTY(float, lutLevel, setLutLevel, 1.0f);
    HV_INPUT_PROPERTY(float, chromaKeyThreshold, setChromaKeyThreshold, 0.33f);
    HV_INPUT_PROPERTY(int64_t, deckLinkMode, setDeckLinkModeValue, 0);

private:
    std::atomic<int32_t> mCurrentResolutionHeight{0};
    std::atomic<float> mCurrentMaxFPS{0};

    std::recursive_mutex mImageLock;
    media::PixelBufferRef mImageBuffer, mImageBuffer_b;
    std::shared_ptr<media::Surface> mIoSurface, mIoSurface_b;

    mutable std::mutex mPropsLock;  // the object fields below
    std::string mName, mSaveName, mManufacturer, mAssumedIdentity, mFormatName, mClutPath, mClutName;
    media::MediaTime mFrameOffset = media::MediaTime::zero();
    std::shared_ptr<EffectsData> mEffects, mEffectsForTransition;
    std::shared_ptr<HVChromaKeyOverlay> mChromaKeyLayer, mChromaKeyLayerForTransition;
    std::shared_ptr<HVChromaKeyOverlay> mDefaultBackground, mDefaultBackgroundForTransition;
    std::shared_ptr<image::Filter> mClut;

    std::mutex mChromaKeyLayerCacheLock;
    std::map<std::string, std::shared_ptr<HVChromaKeyOverlay>> mChromaKeyLayerCache;

    std::unique_ptr<HVDeclutterer> mDeclutterer;
};

#undef HV_INPUT_PROPERTY

// Host clock in nanoseconds (monotonic).
int64_t hostTimeNanoseconds();

}  // namespace hv
