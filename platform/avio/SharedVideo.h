#pragma once
// Frame sharing between programs: the video streams other programs publish on
// PipeWire as "Video/Source" nodes, and a client that receives one of them.
//
// The directory lists the shared streams: nodes of class "Video/Source"
// of no device ("device.id" or "device.api": cameras, found through V4L2) and other
// than the studio's own virtual camera ("halvovida-virtualcam", whose picture
// would come back into the program). Each is described by a record:
//   "SyphonServerDescriptionAppNameKey"  the publisher's "application.name"
//                                        (else its node name)
//   "SyphonServerDescriptionNameKey"     the node's description (else its name)
//   "SyphonServerDescriptionUUIDKey"     the node's "object.serial", as text
// The directory runs on a PipeWire thread loop of its own for the whole run;
// observers are called on that thread with the records that came and went.
//
// SharedVideoClient receives one stream on a PipeWire thread loop of its own
// (shared-memory buffers in BGRx, BGRA, RGBx, RGBA, NV12, I420 or YUY2) and
// hands each frame, as planes in the stream's memory, to its frame handler on
// that thread. stop() ends the loop and joins its thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/codec/PixelTransfer.h"
#include "platform/foundation/Value.h"

struct spa_pod;

namespace hv::avio {

inline constexpr const char* kSharedVideoAppNameKey = "SyphonServerDescriptionAppNameKey";
inline constexpr const char* kSharedVideoNameKey = "SyphonServerDescriptionNameKey";
inline constexpr const char* kSharedVideoUUIDKey = "SyphonServerDescriptionUUIDKey";
inline constexpr const char* kOwnVirtualCameraNode = "halvovida-virtualcam";

// Whether a node with these properties is a shared stream, and its record
// when it is (null otherwise).
Value sharedVideoRecordForNode(const Value& properties);

class SharedVideoDirectory {
public:
    // Called with the records that came and the records that went.
    using Observer = std::function<void(const std::vector<Value>& added, const std::vector<Value>& removed)>;

    // The process's directory, connected on first use.
    static SharedVideoDirectory& shared();

    SharedVideoDirectory();
    ~SharedVideoDirectory();
    SharedVideoDirectory(const SharedVideoDirectory&) = delete;
    SharedVideoDirectory& operator=(const SharedVideoDirectory&) = delete;

    // The records listed now.
    std::vector<Value> servers();
    uint64_t addObserver(Observer observer);
    void removeObserver(uint64_t token);

    struct Impl;

private:
    void nodeAdded(uint32_t id, const Value& record);
    void nodeRemoved(uint32_t id);

    std::unique_ptr<Impl> mImpl;
    std::mutex mMutex;
    std::vector<std::pair<uint32_t, Value>> mServers;
    std::vector<std::pair<uint64_t, Observer>> mObservers;
    uint64_t mNextToken = 1;
};

class SharedVideoClient {
public:
    // Frames of the stream, as planes valid only during the call; `alphaUnset`
    // for BGRx and RGBx, whose fourth byte is padding.
    using FrameHandler = std::function<void(const codec::PlanarImage& frame, bool alphaUnset)>;

    SharedVideoClient(std::string serial, FrameHandler handler);
    ~SharedVideoClient();  // stops
    SharedVideoClient(const SharedVideoClient&) = delete;
    SharedVideoClient& operator=(const SharedVideoClient&) = delete;

    // Connects to the stream; false (logged) when PipeWire refused.
    bool start();
    // Ends the loop and joins its thread; no frame arrives after it.
    void stop();

    struct Impl;

private:
    static void onProcess(void* self);
    static void onParamChanged(void* self, uint32_t id, const ::spa_pod* param);
    void process();

    std::unique_ptr<Impl> mImpl;
    std::string mSerial;
    FrameHandler mHandler;
    uint32_t mFormat = 0;  // negotiated, as our four-character code
    bool mAlphaUnset = false;
    int mWidth = 0, mHeight = 0;
};

}  // namespace hv::avio
