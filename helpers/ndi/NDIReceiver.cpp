/*
 * Polls the NDI finder on a background thread, replaces the kept source list under mLock, and
 * calls the added and removed callbacks once that lock is released, so that a callback can read
 * the list back. A receiver comes from make() and works after start(); the thread's own shared
 * pointer then keeps it and its finder alive until the loop ends. The local addresses are shared
 * by all receivers under gHostLock, which a pass takes while it holds mLock, so code holding
 * gHostLock must not ask for mLock.
 */
#include "helpers/ndi/NDIReceiver.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "helpers/ndi/HelperThreads.h"
#include "helpers/ndi/NDIHelperLog.h"
#include "helpers/ndi/NDISourceNames.h"

namespace hv {

namespace {

std::mutex gHostLock;
std::vector<std::string> gLocalAddresses;
std::atomic<int> gDiscoveryThreads{0};

}  // namespace

std::shared_ptr<NDIReceiver> NDIReceiver::make(const ndi::NdiCalls& ndi, std::function<void()> added,
                                               std::function<void()> removed) {
    if (!ndi.initialize()) return nullptr;
    std::shared_ptr<NDIReceiver> receiver(new NDIReceiver(ndi, std::move(added), std::move(removed)));
    // The true makes the finder list this machine's sources too, which is why the studio's own
    // output must be filtered out later.
    const NDIlib_find_create_t settings{true, nullptr, nullptr};
    receiver->pNDI_find = ndi.find_create_v2(&settings);
    if (!receiver->pNDI_find) return nullptr;
    return receiver;
}

void NDIReceiver::start() {
    // Counted before the thread exists, so a thread that is requested but not yet scheduled
    // already shows as running.
    ++gDiscoveryThreads;
    helper_threads::start([receiver = shared_from_this()] {
        receiver->ndiSourcesChangedThread();
        --gDiscoveryThreads;
    });
}

NDIReceiver::NDIReceiver(const ndi::NdiCalls& ndi, std::function<void()> added, std::function<void()> removed)
    : mNdi(ndi), mAdded(std::move(added)), mRemoved(std::move(removed)) {}

NDIReceiver::~NDIReceiver() {
    if (pNDI_find) mNdi.find_destroy(pNDI_find);
}

bool NDIReceiver::discoveryThreadsRunning(int* count) {
    if (count) *count = gDiscoveryThreads.load();
    return gDiscoveryThreads.load() > 0;
}

int NDIReceiver::getNumSources() {
    std::lock_guard<std::mutex> hold(mLock);
    return int(m_sources.size());
}

std::optional<NDISource> NDIReceiver::getSource(int index) {
    std::lock_guard<std::mutex> hold(mLock);
    // The list can shrink between a caller's getNumSources() and this call, so an index that was
    // valid a moment ago may land here.
    if (index < 0 || index >= int(m_sources.size())) return std::nullopt;
    return m_sources[std::size_t(index)];
}

bool NDIReceiver::connect(NDIlib_recv_instance_t receiver, const std::string& url) {
    std::lock_guard<std::mutex> hold(mLock);
    for (const NDISource& source : m_sources) {
        if (source.url != url) continue;
        // Borrows the strings of the list entry; mLock stays held through recv_connect so that a
        // pass cannot replace them meanwhile.
        const NDIlib_source_t wanted{source.name.c_str(), source.url.c_str()};
        mNdi.recv_connect(receiver, &wanted);
        return true;
    }
    logMessageToApp("didn't find requested source %s", url.c_str());
    return false;
}

void NDIReceiver::resetHost() {
    std::vector<std::string> addresses = ndi_names::localAddresses();
    std::lock_guard<std::mutex> hold(gHostLock);
    gLocalAddresses = std::move(addresses);
}

bool NDIReceiver::isOurOutput(const NDISource& source) {
    std::lock_guard<std::mutex> hold(gHostLock);
    return ndi_names::isOurOutput(source.name, source.url, gLocalAddresses);
}

void NDIReceiver::ndiSourcesChangedThread() {
    while (!mStop.load()) {
        discoveryPass();
        // The pause is ten short sleeps so that stop() is noticed within about 100 ms here; during
        // the finder's wait it can take up to 5 s.
        for (int i = 0; i < 10 && !mStop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool NDIReceiver::discoveryPass() {
    mNdi.find_wait_for_sources(pNDI_find, 5000);
    if (mStop.load()) return false;
    bool added = false, removed = false;
    {
        std::lock_guard<std::mutex> hold(mLock);
        std::uint32_t count = 0;
        const NDIlib_source_t* sources = mNdi.find_get_current_sources(pNDI_find, &count);
        if (count > 0) resetHost();
        std::vector<NDISource> current;
        std::vector<std::string> urls;
        for (std::uint32_t i = 0; i < count && sources; ++i) {
            NDISource source{sources[i].p_ndi_name ? sources[i].p_ndi_name : "",
                             sources[i].p_url_address ? sources[i].p_url_address : ""};
            const bool ours = !source.name.empty() && !source.url.empty() && isOurOutput(source);
            if (!ours) {
                // sourceURLs still holds the previous pass: with A before and A, B now, B counts
                // as added. Our own output stays in the list but never enters the URLs, so it is
                // not reported.
                if (std::find(sourceURLs.begin(), sourceURLs.end(), source.url) == sourceURLs.end()) added = true;
                urls.push_back(source.url);
            }
            current.push_back(std::move(source));
        }
        // Compared by URL alone: A, B before and B now reports a removal, while a changed name
        // under the same URL reports nothing.
        for (const std::string& url : sourceURLs)
            if (std::none_of(current.begin(), current.end(), [&](const NDISource& s) { return s.url == url; }))
                removed = true;
        m_sources = std::move(current);
        sourceURLs = std::move(urls);
    }
    if (added && mAdded) mAdded();
    if (removed && mRemoved) mRemoved();
    return added || removed;
}

}  // namespace hv
