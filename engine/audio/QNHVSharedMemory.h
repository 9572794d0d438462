#pragma once
// The call-audio channel: the shared-memory ring the call-recording agent
// writes into, and the loopback server the agent connects to. The agent runs
// inside a video-call program that does not exist on this system, so the
// server never sees an agent: `skypeConnected` stays NO and recording
// requests do nothing. Left-over ring files are still cleaned up at start.
#include <filesystem>

namespace hv {

class QNHVSharedMemory {
public:
    // The folder of the ring files: "HVVX1_tmp" in the user's temporary folder.
    static std::filesystem::path tempFolder();
    // Deletes every file in that folder (symbolic links themselves, never
    // what they point to); answers how many were deleted.
    static int cleanupTempFiles();
};

class HVHelperAVDOServer {
public:
    // The single server of the run, made on first use.
    static HVHelperAVDOServer& sharedConnectionServer();

    bool skypeConnected() const { return false; }
    // Called by the call-guest inputs; nothing to tell without an agent.
    void recordingWillStart() {}
    void recordingWillStop() {}
};

}  // namespace hv
