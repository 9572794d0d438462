#pragma once
// The DSLR service: runs the live view of the photo cameras the studio starts.
//
// Messages from the studio (requests answer {"message", "result"}):
//   "startCam" {"camID", "name"}: opens the camera and answers 0 once live view
//     gave its first picture (at once when it runs already), −111 when no
//     camera has the identifier, else libgphoto2's error;
//   "stopCam" {"camID"}: ends that camera's live view;  "ping": nothing.
// To the studio:
//   "captured" {"surface": global surface ID, "camID"} for each picture, a
//     request whose reply frees the surface (a camera sends its next picture
//     only after that reply, so a slow studio skips pictures);
//   "statusChanged" {"message", "state": libgphoto2's code, "camID"} when live
//     view fails after its start (the camera is closed);
//   "logMessage" {"text"}.
// Each camera's live view runs on a thread of its own, at most 30 pictures a second.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "helpers/dslr/DSLRCamera.h"
#include "platform/ipc/XPCPeer.h"

namespace hv::dslr {

class DSLRService : public std::enable_shared_from_this<DSLRService> {
public:
    DSLRService(std::shared_ptr<ipc::XPCPeer> app, std::unique_ptr<DSLRCameraAccess> access);
    ~DSLRService();
    void handle(ipc::XPCMessage& message);
    // Stops every camera (the studio has gone).
    void end();

private:
    struct LiveView {
        std::string cameraID;
        std::atomic<bool> stopping{false};
        std::atomic<bool> finished{false};
        std::atomic<bool> awaitingReply{false};
        std::thread thread;
    };
    void startCam(const ipc::XPCMessage& request);
    void stopCam(const ipc::XPCMessage& request);
    void run(const std::shared_ptr<LiveView>& live, std::unique_ptr<DSLRCamera> camera, ipc::XPCMessage request);
    bool sendPicture(const std::shared_ptr<LiveView>& live, const std::vector<uint8_t>& jpeg);
    void answer(const ipc::XPCMessage& request, const std::string& message, int result);
    // Takes the camera's live view out of the list and waits for its thread.
    void finish(const std::string& cameraID);

    std::shared_ptr<ipc::XPCPeer> mApp;
    std::unique_ptr<DSLRCameraAccess> mAccess;
    std::mutex mLock;  // guards mCameras
    std::map<std::string, std::shared_ptr<LiveView>> mCameras;
};

}  // namespace hv::dslr
