#pragma once
// One NDI source inside the helper: its display name and save name, its
// runtime receiver (UYVY, or BGRA where the frame has alpha; highest
// bandwidth), and while running a thread of its own that captures every
// 50 ms, converts each video frame into a pool buffer ('420v', or BGRA for a
// title) and hands frames and audio to the helper object.
//
// The receiving thread holds its input, so a stop that gives up after 5 s
// frees nothing the thread still uses.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/HVPixelBufferPoolManager.h"
#include "helpers/ndi/NDIReceiver.h"
#include "platform/codec/PixelTransfer.h"
#include "platform/foundation/Value.h"

namespace hv {

class NDIXPCHelper;

class NDIXPCHelperInput : public std::enable_shared_from_this<NDIXPCHelperInput> {
public:
    // The input of a source; none when its name cannot be read, it is the call
    // program's local preview, or no receiver can be made.
    static std::shared_ptr<NDIXPCHelperInput> initWithNDISource(const NDISource& source,
                                                                std::shared_ptr<NDIReceiver> finder,
                                                                const std::shared_ptr<NDIXPCHelper>& helper);
    ~NDIXPCHelperInput();

    // The source record sent to the studio.
    Value jsonInfo();
    bool matchesIdentifier(const std::string& url) const { return url == sourceURL(); }
    void setRunning(bool running);
    bool running() const { return mRunning.load(); }
    bool threadRunning() const { return mThreadRunning.load(); }

    std::string name() const;
    std::string saveName() const;
    std::string sourceURL() const { return mSourceURL; }
    bool ndiSourceIsSkype() const { return mIsSkype; }
    bool ndiSourceIsSkypeActiveSpeaker() const { return mIsActiveSpeaker; }
    bool ndiSkypeSourceAudioMaster() const { return mAudioMaster.load(); }
    void setNdiSkypeSourceAudioMaster(bool master) { mAudioMaster.store(master); }
    bool isTitle() const { return mIsTitle.load(); }
    int currentResolutionHeight() const { return mHeight.load(); }

    // Whether a title is passed on without conversion: a BGRA source whose
    // name holds neither "OBS Link" nor "Scan Converter".
    static bool mayBeTitle(std::uint32_t fourCC, const std::string& name);
    // The long_name a metadata text gives, or nothing.
    static std::optional<std::string> longNameOf(const std::string& metadata);

private:
    NDIXPCHelperInput() = default;
    void startRunning();
    void stopRunning();
    void grabData();
    void handleVideo(const NDIlib_video_frame_v2_t& frame);
    void handleAudio(const NDIlib_audio_frame_v2_t& frame);
    void handleMetadata(const NDIlib_metadata_frame_t& frame);
    void copyPixelBuffer(const codec::PlanarImage& image);

    const ndi::NdiCalls* mNdi = nullptr;
    std::shared_ptr<NDIReceiver> mFinder;
    std::weak_ptr<NDIXPCHelper> mHelper;
    NDIlib_recv_instance_t pNDI_recv = nullptr;
    std::string mSourceURL;
    bool mIsSkype = false, mIsActiveSpeaker = false;
    mutable std::mutex mNameLock;  // guards the two names
    std::string mName, mSaveName;
    bool mRenamed = false;
    std::atomic<bool> mAudioMaster{false}, mIsTitle{false}, mRunning{false};
    std::atomic<bool> mThreadRunning{false}, mKeepRunning{false};
    std::atomic<int> mHeight{0};
    std::vector<float> tempBuffer;
    std::mutex mTransferLock;  // guards the transfer session and the pool
    std::unique_ptr<codec::PixelTransfer> mPixelTransfer;
    std::shared_ptr<HVPixelBufferPoolManager> pixelBufferManager;
};

}  // namespace hv
