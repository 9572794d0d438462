#pragma once
// User defaults: a JSON dictionary kept in one file, written atomically
// (temporary file, fsync, rename). Registered defaults answer for keys that were
// never set and are never written. Observers are called once per change of a
// key's value, on the thread that made the change, with no lock held.
//
// By default every change writes the file before it returns. With coalesced
// writes (the application's defaults) a change only marks the file stale; a
// writer thread of the instance writes the newest state, as often as it can,
// each write still atomic. synchronize() writes at once and waits; the
// destructor writes what is pending; the application's defaults are also
// written when the process exits.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/foundation/SettingKey.h"
#include "platform/foundation/Value.h"

namespace hv {

class UserDefaults {
public:
    using Observer = std::function<void(const std::string& key, const Value& newValue)>;
    using ObserverToken = std::uint64_t;

    // The application's defaults, in paths::defaultsFile("HalvoVida").
    static UserDefaults& standard();

    // Reads `file` when it exists. A file that does not parse is kept beside it as
    // "<file>.bad" ("<file>.bad.2" … when earlier ones are kept; at most
    // kMaxSetAsideFiles, the oldest replaced after that) and the defaults start
    // empty, with a log line. A file that exists but cannot be read (no
    // permission, a folder or other non-file in its place) is left as it is:
    // the defaults start empty, with a log line, and are never written over it.
    explicit UserDefaults(std::filesystem::path file);
    static constexpr int kMaxSetAsideFiles = 10;
    // Writes what is still pending.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Adds `defaults` (a dictionary) to the registered values; existing
    // registrations of the same keys are replaced.
    void registerDefaults(const Value& defaults);

    // The stored value, else the registered one, else null.
    Value objectForKey(const std::string& key) const;
    bool hasStoredValue(const std::string& key) const;
    bool boolForKey(const std::string& key) const;             // false when absent
    std::int64_t integerForKey(const std::string& key) const;  // 0 when absent
    double doubleForKey(const std::string& key) const;         // 0 when absent
    std::string stringForKey(const std::string& key) const;    // "" when absent

    // Reads of a named key that answer with the key's default while it is not
    // stored (nor registered). The reads above answer as for an absent key.
    Value objectOrDefault(const SettingKey& key) const;
    bool boolOrDefault(const SettingKey& key) const { return boolOf(objectOrDefault(key)); }
    std::int64_t integerOrDefault(const SettingKey& key) const { return integerOf(objectOrDefault(key)); }
    double doubleOrDefault(const SettingKey& key) const { return doubleOf(objectOrDefault(key)); }
    std::string stringOrDefault(const SettingKey& key) const { return stringOf(objectOrDefault(key)); }

    // Stores and writes the file. Setting null removes the key.
    void setObject(const std::string& key, const Value& value);
    void setBool(const std::string& key, bool value) { setObject(key, value); }
    void setInteger(const std::string& key, std::int64_t value) { setObject(key, value); }
    void setDouble(const std::string& key, double value) { setObject(key, value); }
    void setString(const std::string& key, const std::string& value) { setObject(key, value); }
    void removeObjectForKey(const std::string& key);

    // Stored keys (not registered ones).
    std::vector<std::string> storedKeys() const;

    ObserverToken addObserver(const std::string& key, Observer observer);
    void removeObserver(ObserverToken token);

    // Writes the file now; false (with a log line) when it could not be written.
    bool synchronize();

    // Changes are written off the caller's thread (see above); turning it off
    // writes what is pending first.
    void setWritesCoalesced(bool coalesced);
    bool writesCoalesced() const { return mCoalesced.load(); }

    const std::filesystem::path& file() const { return mFile; }
    // Why the file, which exists, could not be read; empty when it could (or
    // did not exist). While not empty, synchronize() writes nothing.
    const std::string& unreadableReason() const { return mUnreadable; }

private:
    // A value as each typed read answers it.
    static bool boolOf(const Value& value);
    static std::int64_t integerOf(const Value& value);
    static double doubleOf(const Value& value);
    static std::string stringOf(const Value& value);
    void load();
    // Moves the damaged file aside under the first free "<file>.bad" name.
    void setAside(const char* why);
    // The stored value, else the registered one, else null. Called with mLock held.
    Value effectiveValue(const std::string& key) const;
    void notifyObservers(const std::string& key, const Value& newValue);
    // After a change of mStored: writes the file, or wakes the writer.
    void changed();
    void writerLoop();
    void stopWriter();

    std::filesystem::path mFile;
    std::string mUnreadable;  // set while loading, then never changed
    std::atomic<bool> mUnwrittenLogged{false};
    std::mutex mWriteLock;  // one writer of the file at a time, newest state last
    mutable std::recursive_mutex mLock;
    Value mStored = Value::object();
    Value mRegistered = Value::object();
    struct ObserverEntry {
        ObserverToken token;
        std::string key;
        Observer observer;
    };
    std::vector<ObserverEntry> mObservers;
    ObserverToken mNextToken = 1;
    std::mutex mObserverLock;

    // Changes made (counted under mLock) and the newest change a write has
    // attempted / succeeded with.
    std::atomic<std::uint64_t> mChangeCount{0}, mAttemptedCount{0}, mWrittenCount{0};
    std::atomic<bool> mCoalesced{false};
    std::mutex mWriterLock;  // the writer thread's start, stop and wake-ups
    std::condition_variable mWriterWake;
    bool mWriterStop = false;
    std::thread mWriter;
};

}  // namespace hv
