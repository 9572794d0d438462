/*
 * Keeps a process-wide table of node factories keyed by component description, and the number of
 * the bus whose chain is under construction. Registration, lookup and creation share one mutex,
 * while the bus number is a separate atomic that node constructors can read without it.
 */
#include "engine/audio/AudioNode.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace hv {

namespace {

struct Registration {
    AudioComponentDescription description;
    std::string name;
    std::uint32_t version;
    AudioNodeFactory factory;
};

// The flags and their mask are ignored, so descriptions that differ only there share one entry.
bool matches(const AudioComponentDescription& a, const AudioComponentDescription& b) {
    return a.componentType == b.componentType && a.componentSubType == b.componentSubType &&
           a.componentManufacturer == b.componentManufacturer;
}

// A function-local static is built on first use, so registering from another file's static
// initialiser works whatever the initialisation order.
std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

std::vector<Registration>& registry() {
    static std::vector<Registration> entries;
    return entries;
}

// -1 means no bus has been set yet.
std::atomic<int> gBusBeingBuilt{-1};

}  // namespace

void registerAudioNode(const AudioComponentDescription& description, const std::string& name, std::uint32_t version,
                       AudioNodeFactory factory) {
    std::lock_guard<std::mutex> lock(registryLock());
    for (auto& r : registry()) {
        if (matches(r.description, description)) {
            // Overwriting in place keeps at most one entry per description, which lets lookups
            // stop at the first match.
            r = Registration{description, name, version, std::move(factory)};
            return;
        }
    }
    registry().push_back(Registration{description, name, version, std::move(factory)});
}

std::unique_ptr<AudioNode> instantiateAudioNode(const AudioComponentDescription& description) {
    // The factory is copied under the lock but called after its release. A node constructor may
    // then use the registry itself without deadlocking on the non-recursive mutex.
    AudioNodeFactory factory;
    {
        std::lock_guard<std::mutex> lock(registryLock());
        for (auto& r : registry())
            if (matches(r.description, description)) factory = r.factory;
    }
    return factory ? factory(description) : nullptr;
}

std::string registeredAudioNodeName(const AudioComponentDescription& description) {
    std::lock_guard<std::mutex> lock(registryLock());
    for (auto& r : registry())
        if (matches(r.description, description)) return r.name;
    return {};
}

int audioGraphBusBeingBuilt() { return gBusBeingBuilt.load(); }
bool audioGraphBusIsPlaythrough() { return gBusBeingBuilt.load() == 5; }
void setAudioGraphBusBeingBuilt(int bus) { gBusBeingBuilt.store(bus); }

}  // namespace hv
