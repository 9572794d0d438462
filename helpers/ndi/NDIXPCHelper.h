#pragma once
// The NDI helper's object for one studio connection: the list of inputs (one
// per source, in order of discovery), the source list it sends, the frames
// and audio of the running sources, and which call guest's audio is passed on.
//
// Messages to the studio are dictionaries whose keys are the protocol's own:
// each is sent as an XPCPeer call named after its first key, the dictionary
// as its arguments; a "VideoFrame" carries its buffer's surface descriptor
// beside it (the key's value is the descriptor's index, 0) and waits for the
// studio's reply. At most 30 frames wait; further frames are dropped.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "helpers/ndi/NDIReceiver.h"
#include "helpers/ndi/NDIXPCHelperInput.h"
#include "helpers/ndi/NewestListGate.h"
#include "platform/ipc/XPCPeer.h"
#include "platform/media/PixelBuffer.h"

namespace hv {

class NDIXPCHelper : public std::enable_shared_from_this<NDIXPCHelper> {
public:
    static constexpr int kMaxFramesQueued = 30;

    // A helper speaking to `app`: discovery starts (when the runtime is
    // installed) and the first list is sent.
    static std::shared_ptr<NDIXPCHelper> make(std::shared_ptr<ipc::XPCPeer> app);
    // Ends discovery and every receiving thread (a new greeting replaces this helper).
    void stop();

    void startSource(const std::string& url);
    void stopSource(const std::string& url);
    void sendNDIList();
    void sendLogMessage(const std::string& line);
    // Takes the buffer over until the studio answers (or drops it).
    void captureVideo(media::PixelBufferRef buffer, const std::string& url);
    void captureAudioData(const float* samples, int numFrames, int sampleRate, int numChannels, const std::string& url);
    void updateNDIAudioMaster();

    std::shared_ptr<NDIXPCHelperInput> findInputWithIdentifier(const std::string& url);
    std::shared_ptr<NDIXPCHelperInput> findInputWithSaveName(const std::string& saveName);
    int framesQueued() const { return mFramesQueued.load(); }

private:
    explicit NDIXPCHelper(std::shared_ptr<ipc::XPCPeer> app) : mApp(std::move(app)) {}
    void getNDIInputs();
    void ndiConnected();
    void ndiDisconnected();
    void setRunning(bool running, const std::string& url);
    std::shared_ptr<ipc::XPCPeer> app();

    std::recursive_mutex mListLock;  // guards videoInputs and every scan of it
    std::vector<std::shared_ptr<NDIXPCHelperInput>> videoInputs;
    NewestListGate mListGate;  // a list built before one already sent is not sent
    std::set<std::string> mStartWhenFound;  // started by the studio before discovery found them
    std::atomic<int> mFramesQueued{0};
    std::shared_ptr<NDIReceiver> ndiReceiver;
    std::mutex mAppLock;
    std::shared_ptr<ipc::XPCPeer> mApp;
};

}  // namespace hv
