#pragma once
// Discovery of the NDI sources on the network: a thread waits for the
// runtime's source list to change (at most 5000 ms), keeps the latest list,
// hides the studio's own NDI output, and reports additions and removals
// (the "NDIDeviceAdded" and "NDIDeviceRemoved" of the helper) on that thread,
// then pauses 1 s.
//
// The thread holds the receiver it serves; stop() asks it to leave at its
// next pass, after which the runtime's finder is destroyed.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ndi/NdiRuntime.h"

namespace hv {

struct NDISource {
    std::string name;  // the runtime's name bytes, as they came
    std::string url;
};

class NDIReceiver : public std::enable_shared_from_this<NDIReceiver> {
public:
    // A receiver with its finder; none when the runtime cannot be initialised
    // or gives no finder. Its discovery starts with start(), once its owner
    // holds it: the first report may come at once, and an owner that does
    // not hold the receiver yet cannot read the sources it reports.
    static std::shared_ptr<NDIReceiver> make(const ndi::NdiCalls& ndi, std::function<void()> added,
                                             std::function<void()> removed);
    void start();
    ~NDIReceiver();

    int getNumSources();
    // A copy of the source at `index`; nothing outside the list.
    std::optional<NDISource> getSource(int index);
    // Connects `receiver` to the current source with that URL; false (logged) when none has it.
    bool connect(NDIlib_recv_instance_t receiver, const std::string& url);
    // Asks the discovery thread to end.
    void stop() { mStop.store(true); }
    static bool discoveryThreadsRunning(int* count = nullptr);

    // The local addresses of the last rebuild.
    static void resetHost();
    static bool isOurOutput(const NDISource& source);

private:
    NDIReceiver(const ndi::NdiCalls& ndi, std::function<void()> added, std::function<void()> removed);
    void ndiSourcesChangedThread();
    bool discoveryPass();

    const ndi::NdiCalls& mNdi;
    NDIlib_find_instance_t pNDI_find = nullptr;
    std::function<void()> mAdded, mRemoved;
    std::mutex mLock;  // guards the three below
    std::vector<NDISource> m_sources;
    std::vector<std::string> sourceURLs;
    std::atomic<bool> mStop{false};
};

}  // namespace hv
