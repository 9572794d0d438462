#pragma once
// One NDI source as a video input. The NDI helper receives it; starting and
// stopping the input starts and stops it there. A call guest's feed sends its
// audio to the call-guest bus; any other source's audio counts only while
// the input is picked as a microphone. The call program's active-speaker
// feed is shown only when SHOW_ACTIVE_SPEAKER is on and three guest feeds exist.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/HVPixelBufferPoolManager.h"
#include "video/inputs/HVVideoInput.h"

namespace hv {

class NDIController;


class HVNDIVideoInput : public HVVideoInput {
public:
    // `name` is the input's (unique) name; `controller` starts and stops the source in the helper.
    static std::shared_ptr<HVNDIVideoInput> initWithNDISource(const std::string& name, const std::string& url,
                                                              std::weak_ptr<NDIController> controller);

    // The save name a helper's list may set: the forms the helper makes
    // ("ACTIVE_SPEAKER", "ITS_SKYPE_0" … "ITS_SKYPE_9") for guest feeds;
    // otherwise clean UTF-8 of at most 256 bytes that no other kind of input
    // uses; anything else becomes "NDI:" and a hash of the source's name.
    static std::string acceptedSaveName(const std::string& saveName, bool isSkype, const std::string& name);

    void startUp() { setRunning(includeInSwitcher()); }
    void setRunning(bool running) override;
    bool matchesIdentifier(const std::string& identifier) override { return identifier == sourceURL(); }
    bool providesAudio() override { return !ndiSourceIsSkype(); }
    bool hidden() override;
    void pause() override {}
    void unpause() override {}
    void lockExposureAndFocus(bool) override {}
    std::string description() override;

    // Audio from the helper: interleaved 32-bit floats.
    void captureAudio(const void* bytes, std::size_t length, int sampleRate, int numChannels);

    std::string sourceURL() const;
    bool ndiSourceIsSkype() const { return mIsSkype.load(); }
    void setNdiSourceIsSkype(bool on) { mIsSkype.store(on); }
    bool ndiSourceIsSkypeActiveSpeaker() const { return mIsActiveSpeaker.load(); }
    void setNdiSourceIsSkypeActiveSpeaker(bool on) { mIsActiveSpeaker.store(on); }

private:
    std::weak_ptr<NDIController> mController;
    mutable std::mutex mURLLock;
    std::string mSourceURL;
    std::atomic<bool> mIsSkype{false}, mIsActiveSpeaker{false};
};

}  // namespace hv
