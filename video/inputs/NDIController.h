#pragma once
// The studio's side of the NDI helper (halvovida-ndi, beside the studio's
// program): started with one end of a socket pair as its descriptor 3 and
// greeted with {"Init": "Hello"}. Its source lists become NDI inputs of the
// video input controller; its frames (surface descriptors) and sound go to
// the input of their "sourceUrl". When the connection breaks, a new helper
// is started 1.0 s later and greeted again; the inputs stay and get their
// properties from the next list.
//
// A new helper's first lists are empty or partial (its discovery has just
// begun), so a list removes only inputs whose source this helper listed
// before, or, once kDepartureGraceSeconds have passed since the greeting,
// inputs it never listed (checked once more when that time is up).
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/ipc/XPCPeer.h"

namespace hv {

class HVVideoInputController;
class HVNDIVideoInput;

class NDIController : public std::enable_shared_from_this<NDIController> {
public:
    // `delegate` receives arrivals and departures until shutdown().
    static std::shared_ptr<NDIController> make(HVVideoInputController* delegate, std::string helperProgram);
    ~NDIController();
    // The helper's program beside this process's own.
    static std::string defaultHelperProgram();

    // Starts the helper and greets it (again after a broken connection).
    void startupXPC();
    // Ends the connection and the helper; nothing reaches the delegate after.
    void shutdown();

    void startDevice(const std::string& url);
    void stopDevice(const std::string& url);
    // The helper's process (for tests and logs), or -1.
    pid_t helperPid();

    static constexpr double kDepartureGraceSeconds = 10.0;
    void ndiList(const Value& sources);
    static void updateInputProperties(HVNDIVideoInput& input, const Value& entry);

private:
    NDIController(HVVideoInputController* delegate, std::string helperProgram)
        : mDelegate(delegate), mHelperProgram(std::move(helperProgram)) {}
    void handle(ipc::XPCMessage& message);
    void connectionEnded(const std::shared_ptr<ipc::XPCPeer>& peer, const char* why);
    void sendMessage(const Value& message);

    std::recursive_mutex mLock;  // guards the fields below, and the delegate while it is used
    HVVideoInputController* mDelegate;
    std::string mHelperProgram;
    std::shared_ptr<ipc::XPCPeer> conn;  // changed under mLock and mConnLock both
    // Taken alone, and last: a start or stop sent while the input list's lock
    // is held reads the connection under it, while the connection's own
    // thread holds mLock and waits for that list.
    std::mutex mConnLock;
    pid_t mHelperPid = -1;
    bool mShutDown = false;
    std::vector<std::string> mListedByThisHelper;  // every URL the current helper has listed
    Value mLastList = Value::array();
    std::chrono::steady_clock::time_point mGreeted;
};

}  // namespace hv
