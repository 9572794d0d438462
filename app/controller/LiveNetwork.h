#pragma once
// The network as going live asks about it: whether it is reachable now, a
// connectivity test against a small web page, and one-shot operations that
// fire once the watched host can be reached again.
//
// QtLiveNetwork reads both addresses from the user defaults:
//   "CONNECTIVITY_TEST_URL"  the page the connectivity test fetches
//   "REACHABILITY_HOST"      host[:port] the one-shot operations watch
// Reachability comes from QNetworkInformation when a backend is available,
// else from a probe of the watched host.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace hv {

class UserDefaults;

// Fires its block once; destroying it (or cancel) stops the watch.
class ReachabilityOperation {
public:
    virtual ~ReachabilityOperation() = default;
    virtual void cancel() = 0;
};

class LiveNetwork {
public:
    virtual ~LiveNetwork() = default;
    // The general reachability of the network now.
    virtual bool reachable() = 0;
    // Fetches the test page, bypassing caches, with a 3 s time-out; true when
    // data came back. Blocks: call it off the main thread.
    virtual bool testConnection() = 0;
    // Calls `fired` once (on a thread of its own) when the watched host answers.
    virtual std::unique_ptr<ReachabilityOperation> whenReachable(std::function<void()> fired) = 0;
};

class QtLiveNetwork : public LiveNetwork {
public:
    static constexpr const char* kDefaultTestURL = "https://www.halvovida.com/connectivity.txt";
    static constexpr const char* kDefaultHost = "www.facebook.com";
    static constexpr double kTestTimeout = 3.0;

    // `pollSeconds`: how often a one-shot operation probes the watched host.
    explicit QtLiveNetwork(UserDefaults& defaults, double pollSeconds = 1.0);
    bool reachable() override;
    bool testConnection() override;
    std::unique_ptr<ReachabilityOperation> whenReachable(std::function<void()> fired) override;

    std::string testURL() const;
    std::string watchedHost() const;
    // Whether a TCP connection to host[:port] (port 443 when none) opens within `seconds`.
    static bool probeHost(const std::string& hostAndPort, double seconds);

private:
    UserDefaults& mDefaults;
    double mPollSeconds;
};

}  // namespace hv
