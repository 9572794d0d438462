/*
 * Keeps settings as JSON values in memory, answers reads from the stored value and then the
 * registered one, and saves the stored ones to a single file. Construction loads the file, or
 * moves a damaged one aside. A change edits mStored and raises mChangeCount under mLock, releases
 * the lock, saves directly or wakes the writer thread, and then calls the observers. Both saving
 * paths end in synchronize(), which takes mWriteLock before mLock; no caller may hold mLock when
 * entering it from a change, or two threads could block each other.
 */
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/BoundedValue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PlatformLog.h"

namespace hv {
namespace {

namespace fs = std::filesystem;

// Binary data has no JSON form of its own: it is kept in the file as
// {"$data": "<base64>"} and read back as binary.
constexpr const char* kDataKey = "$data";
constexpr const char* kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits them as four letters of six bits each. The bytes 00 ff
// 10 give the indexes 0, 15, 60 and 16, hence "AP8Q".
std::string base64Encode(const Value::binary_t& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out += kBase64Alphabet[(v >> shift) & 63];
    }
    // One byte left over: its 8 bits need two letters, and "==" fills the group of four.
    if (i + 1 == bytes.size()) {
        const unsigned v = bytes[i] << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        // Two bytes left over: 16 bits need three letters and one '='.
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Collects six bits per letter and emits a byte whenever eight are ready. Decoding ends at the
// first '='; bits that do not fill a byte are dropped. A character outside the alphabet makes the
// whole text fail. High bits pushed out of buffer do no harm, since no more than 12 are pending at
// a time.
std::optional<Value::binary_t> base64Decode(const std::string& text) {
    Value::binary_t out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const char* p = std::strchr(kBase64Alphabet, c);
        // strchr also finds the terminating zero of the alphabet, so a zero character in the text
        // has to be refused separately.
        if (!p || c == '\0') return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(p - kBase64Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// Rebuilds the value recursively, so binary data is wrapped at whatever depth it sits.
// decodeFromFile is the counterpart on loading.
Value encodeForFile(const Value& value) {
    if (value.is_binary()) return Value{{kDataKey, base64Encode(value.get_binary())}};
    if (value.is_object()) {
        Value out = Value::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = encodeForFile(it.value());
        return out;
    }
    if (value.is_array()) {
        Value out = Value::array();
        for (const Value& item : value) out.push_back(encodeForFile(item));
        return out;
    }
    return value;
}

Value decodeFromFile(const Value& value) {
    if (value.is_object()) {
        // Only an object whose sole entry is this key with a string counts as binary. If the
        // string does not decode, the object is kept as an ordinary dictionary.
        if (value.size() == 1 && value.contains(kDataKey) && value[kDataKey].is_string()) {
            if (auto bytes = base64Decode(value[kDataKey].get<std::string>())) return Value::binary(std::move(*bytes));
        }
        Value out = Value::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = decodeFromFile(it.value());
        return out;
    }
    if (value.is_array()) {
        Value out = Value::array();
        for (const Value& item : value) out.push_back(decodeFromFile(item));
        return out;
    }
    return value;
}

// Values nested deeper than kSettingsFileLimits.maxDepth are not settings the
// studio writes; reading, comparing and writing them recurse, so such a file
// is set aside unread, as is a file larger than kSettingsFileLimits.maxBytes
// (read no further than that).

// A writer that died between creating its temporary file and renaming it leaves
// "<file>.tmp-<pid>-<n>" behind. Those of processes that no longer run are removed.
void removeStaleTemporaries(const fs::path& file) {
    std::error_code ec;
    const std::string prefix = atomicTemporaryPrefix(file);
    // With the error code, a folder that does not exist yet yields no entries instead of an
    // exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(file.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        // strtol stops at the dash after the process number, so a remainder of "1234-7" reads as
        // 1234.
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        // Signal 0 sends nothing and only tests whether the process exists. Only ESRCH proves it
        // gone; EPERM means it runs under another user, so its file stays. The pid > 0 test
        // matters because 0 and negative numbers address process groups.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove(entry.path(), ec);
    }
}

// A number beyond the integers saturates (NaN reads as 0) instead of being undefined.
std::int64_t clampedInteger(double number) {
    if (std::isnan(number)) return 0;
    // The bound is 2^63, which a double holds exactly. The largest int64 is one less and has no
    // exact double, so the comparison has to be >= against 2^63.
    if (number >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (number <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(number);
}

// Takes a copy to lower-case it. Text that is none of the four words counts by its leading
// integer: "17" is true, while "0", "no" and "0.5" are false.
bool textIsTrue(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text == "yes" || text == "true" || text == "y" || text == "t" || std::atoll(text.c_str()) != 0;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    // Never destroyed: settings may still be read while the process exits. Its
    // changes are written off the callers' threads, and what is pending at exit
    // is written then.
    static UserDefaults* defaults = [] {
        auto* made = new UserDefaults(paths::defaultsFile("HalvoVida"));
        made->setWritesCoalesced(true);
        // Turning coalescing off joins the writer thread and then saves if the last successful
        // write is behind the newest change.
        std::atexit([] { UserDefaults::standard().setWritesCoalesced(false); });
        return made;
    }();
    return *defaults;
}

// load() runs before another thread can know the object, which is why it sets mStored and
// mUnreadable without a lock.
UserDefaults::UserDefaults(std::filesystem::path file) : mFile(std::move(file)) { load(); }

// The writer thread uses the members, so it must be joined before they go; destroying a joinable
// std::thread would also terminate the program.
UserDefaults::~UserDefaults() { setWritesCoalesced(false); }

void UserDefaults::setWritesCoalesced(bool coalesced) {
    if (coalesced) {
        std::lock_guard lock(mWriterLock);
        // A writer is already running; assigning a second thread over a joinable one would
        // terminate the program.
        if (mWriter.joinable()) return;
        mWriterStop = false;
        mCoalesced = true;
        mWriter = std::thread([this] { writerLoop(); });
        return;
    }
    stopWriter();
    // Compared with the written count, not the attempted one, so a change whose save failed gets
    // one more try here.
    if (mWrittenCount.load() != mChangeCount.load()) synchronize();
}

// Moves the thread out under the lock and joins it after releasing it, because writerLoop needs
// mWriterLock to wake and see mWriterStop. Without a running writer the joinable test turns this
// into a mere reset of the flags.
void UserDefaults::stopWriter() {
    std::thread writer;
    {
        std::lock_guard lock(mWriterLock);
        mCoalesced = false;
        mWriterStop = true;
        writer = std::move(mWriter);
    }
    mWriterWake.notify_all();
    if (writer.joinable()) writer.join();
}

// Called once mLock is released. In coalesced mode mWriterLock is taken and dropped before the
// notify: the count was raised outside that lock, so without this the writer could test its
// condition, miss the new count, and then go to sleep after the wake-up had passed.
void UserDefaults::changed() {
    if (!mCoalesced.load()) {
        synchronize();
        return;
    }
    { std::lock_guard lock(mWriterLock); }
    mWriterWake.notify_one();
}

void UserDefaults::writerLoop() {
    std::unique_lock lock(mWriterLock);
    for (;;) {
        // A write that failed is tried again at the next change, not in a loop.
        mWriterWake.wait(lock, [this] { return mWriterStop || mAttemptedCount.load() != mChangeCount.load(); });
        // Leaves without saving; setWritesCoalesced writes what is pending once the thread is
        // joined.
        if (mWriterStop) return;
        // Released during the save so that changed() never waits for the disk. If the count goes
        // from 5 to 9 during a write of state 5, the condition holds again at once and a single
        // further write covers 6 to 9.
        lock.unlock();
        synchronize();
        lock.lock();
    }
}

// The contents of `file`: nothing (with `missing` set) when there is no such
// file; nothing, with the reason, when it is there but cannot be read; up to
// one byte past the size limit (`tooBig` set) when it is larger.
static std::optional<std::string> readSettingsFile(const fs::path& file, bool& missing, bool& tooBig,
                                                   std::string& why) {
    missing = tooBig = false;
    // Non-blocking, so that a pipe in the file's place cannot stall the reader.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means a parent in the path is a plain file, so the settings file cannot exist
        // there either. Other errors, such as a refused permission, must not pass for a missing
        // file.
        missing = errno == ENOENT || errno == ENOTDIR;
        why = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    // Checks the opened descriptor rather than the path, so the file tested is the file read.
    // Folders and pipes can be opened for reading and are turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, std::size_t(n));
        // Tested after each chunk, so the text can pass the limit by up to one buffer before
        // reading ends. A file of exactly maxBytes is accepted.
        if (text.size() > kSettingsFileLimits.maxBytes) {
            tooBig = true;
            break;
        }
    }
    ::close(fd);
    return text;
}

void UserDefaults::load() {
    removeStaleTemporaries(mFile);
    bool missing = false, tooBig = false;
    std::string problem;
    const std::optional<std::string> text = readSettingsFile(mFile, missing, tooBig, problem);
    if (!text) {
        // mUnreadable stays empty, so the first save is free to create the file.
        if (missing) return;  // not written yet
        // A non-empty reason makes synchronize() refuse to write for the life of the object.
        mUnreadable = problem;
        platformLog("User defaults %s cannot be read (%s); starting empty and leaving the file as it is", mFile.c_str(),
                    problem.c_str());
        return;
    }
    const char* why = nullptr;
    Value parsed;
    // Static because why keeps a pointer into it beyond the branch that sets it. The shift by 20
    // turns bytes into MiB.
    static const std::string tooLarge =
        "larger than " + std::to_string(kSettingsFileLimits.maxBytes >> 20) + " MiB";
    // The order matters: size first, then nesting measured on the raw text, and only then the
    // parse, since decodeFromFile recurses as deep as the values are nested.
    if (tooBig) {
        why = tooLarge.c_str();
    } else if (jsonNesting(*text, kSettingsFileLimits.maxDepth) > kSettingsFileLimits.maxDepth) {
        why = "nested too deeply";
    } else if ((parsed = parseBoundedJson(*text, kSettingsFileLimits, "The settings file")).is_discarded()) {
        why = "not JSON";
    } else if (!parsed.is_object()) {
        why = "not a dictionary";
    } else {
        mStored = decodeFromFile(parsed);
        return;
    }
    setAside(why);
}

void UserDefaults::setAside(const char* why) {
    // Gives ".bad" for 1, ".bad.2" for 2, and so on.
    const auto slot = [this](int n) {
        return fs::path(mFile.string() + ".bad" + (n > 1 ? "." + std::to_string(n) : std::string()));
    };
    // The first free name; when every one is taken, the oldest is replaced.
    std::error_code ec;
    int oldest = 1;
    std::string failure;
    for (int n = 1; n <= kMaxSetAsideFiles && failure.empty(); ++n) {
        // RENAME_NOREPLACE makes the test for a free name and the move one step, so a copy kept by
        // another process at the same moment is not overwritten.
        bool moved = ::renameat2(AT_FDCWD, mFile.c_str(), AT_FDCWD, slot(n).c_str(), RENAME_NOREPLACE) == 0;
        if (!moved && errno == EINVAL && !fs::exists(fs::symlink_status(slot(n), ec))) {
            // A file system that cannot refuse to replace: the name was free a moment ago.
            moved = ::rename(mFile.c_str(), slot(n).c_str()) == 0;
            if (!moved) failure = std::strerror(errno);
        } else if (!moved && errno != EEXIST) {
            failure = std::strerror(errno);
        }
        if (moved) {
            platformLog("User defaults %s are damaged (%s); kept them as %s and started empty", mFile.c_str(), why,
                        slot(n).c_str());
            return;
        }
        // Reached when this name was not used. A rename keeps the modification time, so the times
        // compared are those at which the damaged files were last written. On a tie the lower
        // number stays.
        if (fs::last_write_time(slot(n), ec) < fs::last_write_time(slot(oldest), ec)) oldest = n;
    }
    // symlink_status does not follow links, so only a plain file is replaced; a folder or link
    // under that name is left alone.
    if (failure.empty() && fs::is_regular_file(fs::symlink_status(slot(oldest), ec))) {
        fs::rename(mFile, slot(oldest), ec);
        if (!ec) {
            platformLog(
                "User defaults %s are damaged (%s); kept them as %s, in place of the oldest damaged copy, "
                "and started empty",
                mFile.c_str(), why, slot(oldest).c_str());
            return;
        }
        failure = ec.message();
    }
    // Still empty when the oldest name holds something other than a regular file.
    if (failure.empty()) failure = "no free name to keep it under";
    // Kept where it is, and never written over.
    mUnreadable = std::string(why) + ", and it could not be set aside: " + failure;
    platformLog(
        "User defaults %s are damaged (%s) and could not be set aside (%s); starting empty and leaving the "
        "file as it is",
        mFile.c_str(), why, failure.c_str());
}

void UserDefaults::registerDefaults(const Value& defaults) {
    if (!defaults.is_object()) return;
    std::vector<std::pair<std::string, Value>> changes;
    {
        std::lock_guard lock(mLock);
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            // The value is read before and after registering, so a key hidden by a stored value,
            // or registered again with the same value, produces no call.
            const Value before = effectiveValue(it.key());
            mRegistered[it.key()] = it.value();
            const Value after = effectiveValue(it.key());
            if (before != after) changes.emplace_back(it.key(), after);
        }
    }
    // Runs after mLock is released, so an observer may take its time or wait for another thread
    // without blocking readers.
    for (const auto& [key, value] : changes) notifyObservers(key, value);
}

Value UserDefaults::effectiveValue(const std::string& key) const {
    if (auto it = mStored.find(key); it != mStored.end()) return *it;
    if (auto it = mRegistered.find(key); it != mRegistered.end()) return *it;
    return nullptr;
}

Value UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mLock);
    return effectiveValue(key);
}

bool UserDefaults::hasStoredValue(const std::string& key) const {
    std::lock_guard lock(mLock);
    return mStored.contains(key);
}

Value UserDefaults::objectOrDefault(const SettingKey& key) const {
    Value value = objectForKey(std::string(key));
    // Null means neither a stored nor a registered value answered, so the key's own default steps
    // in.
    return value.is_null() ? key.defaultValue() : value;
}

bool UserDefaults::boolForKey(const std::string& key) const { return boolOf(objectForKey(key)); }
std::int64_t UserDefaults::integerForKey(const std::string& key) const { return integerOf(objectForKey(key)); }
double UserDefaults::doubleForKey(const std::string& key) const { return doubleOf(objectForKey(key)); }
std::string UserDefaults::stringForKey(const std::string& key) const { return stringOf(objectForKey(key)); }

bool UserDefaults::boolOf(const Value& value) {
    if (value.is_boolean()) return value.get<bool>();
    // Any non-zero number is true, 0.5 included, whereas the text "0.5" is false because
    // textIsTrue reads integers.
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) return textIsTrue(value.get<std::string>());
    return false;
}

// The float and unsigned tests come first because is_number() also matches both. An unsigned
// 18446744073709551615 is capped at 9223372036854775807 instead of turning negative.
std::int64_t UserDefaults::integerOf(const Value& value) {
    if (value.is_number_float()) return clampedInteger(value.get<double>());
    if (value.is_number_unsigned()) {
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
    }
    if (value.is_number()) return value.get<std::int64_t>();
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Reads the leading digits: "17" gives 17, "YES" gives 0, and text beyond the range ends at
    // the nearest limit.
    if (value.is_string()) return std::strtoll(value.get<std::string>().c_str(), nullptr, 10);
    return 0;
}

double UserDefaults::doubleOf(const Value& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) return std::strtod(value.get<std::string>().c_str(), nullptr);
    return 0;
}

// Numbers are returned as their JSON text, 42 as "42". Booleans, lists, dictionaries, binary data
// and null give an empty string.
std::string UserDefaults::stringOf(const Value& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return value.dump();
    return {};
}

void UserDefaults::setObject(const std::string& key, const Value& value) {
    if (value.is_null()) {
        removeObjectForKey(key);
        return;
    }
    Value before;
    {
        std::lock_guard lock(mLock);
        // Compares with the stored value only, so storing a value equal to the registered one is
        // still saved. JSON numbers compare by value: setting 1.0 over a stored 1 changes nothing
        // and leaves the integer in place.
        if (auto it = mStored.find(key); it != mStored.end() && *it == value) return;  // nothing changes
        before = effectiveValue(key);
        mStored[key] = value;
        // Raised under mLock together with the edit, so a snapshot and its change number belong
        // together.
        ++mChangeCount;
    }
    changed();
    // Compares effective values: storing 6 over a registered 6 is saved, but no observer hears of
    // it.
    if (before != value) notifyObservers(key, value);
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    Value before;
    Value after;
    {
        std::lock_guard lock(mLock);
        if (!mStored.contains(key)) return;
        before = effectiveValue(key);
        mStored.erase(key);
        after = effectiveValue(key);  // the registered value, if any, answers again
        ++mChangeCount;
    }
    changed();
    // With 1 stored over a registered 5, observers receive 5. If both were equal, the file changes
    // and nobody is called.
    if (before != after) notifyObservers(key, after);
}

std::vector<std::string> UserDefaults::storedKeys() const {
    std::lock_guard lock(mLock);
    std::vector<std::string> keys;
    for (auto it = mStored.begin(); it != mStored.end(); ++it) keys.push_back(it.key());
    return keys;
}

UserDefaults::ObserverToken UserDefaults::addObserver(const std::string& key, Observer observer) {
    std::lock_guard lock(mObserverLock);
    // Tokens count upwards and are not handed out again, so removing with an old token cannot hit
    // a newer observer.
    const ObserverToken token = mNextToken++;
    mObservers.push_back({token, key, std::move(observer)});
    return token;
}

void UserDefaults::removeObserver(ObserverToken token) {
    std::lock_guard lock(mObserverLock);
    mObservers.erase(
        std::remove_if(mObservers.begin(), mObservers.end(), [&](const ObserverEntry& e) { return e.token == token; }),
        mObservers.end());
}

// Works on a copy of the matching entries, so observers may add or remove observers while the
// calls run. One added meanwhile first hears of the next change. mObserverLock is not recursive
// and is therefore released before each call.
void UserDefaults::notifyObservers(const std::string& key, const Value& newValue) {
    std::vector<std::pair<ObserverToken, Observer>> matching;
    {
        std::lock_guard lock(mObserverLock);
        for (const ObserverEntry& entry : mObservers) {
            if (entry.key == key) matching.emplace_back(entry.token, entry.observer);
        }
    }
    for (const auto& [token, observer] : matching) {
        {
            // An observer removed by an earlier one is not called.
            std::lock_guard lock(mObserverLock);
            const bool present = std::any_of(mObservers.begin(), mObservers.end(),
                                             [&, t = token](const ObserverEntry& e) { return e.token == t; });
            if (!present) continue;
        }
        // The change is already in place, so an exception is logged and the remaining observers
        // still get their call.
        try {
            observer(key, newValue);
        } catch (const std::exception& e) {
            platformLog("Observer of the default %s threw: %s", key.c_str(), e.what());
        } catch (...) {
            platformLog("Observer of the default %s threw", key.c_str());
        }
    }
}

bool UserDefaults::synchronize() {
    if (!mUnreadable.empty()) {
        // The file could not be read: writing would replace settings we never saw.
        if (!mUnwrittenLogged.exchange(true)) {
            platformLog("User defaults not saved: %s could not be read (%s) and is left as it is", mFile.c_str(),
                        mUnreadable.c_str());
        }
        return false;
    }
    // Held from the snapshot to the end of the write. If the snapshot were taken first, a slower
    // thread could put an older state over a newer one.
    std::lock_guard writeLock(mWriteLock);
    Value snapshot;
    std::uint64_t change;
    {
        std::lock_guard lock(mLock);
        snapshot = mStored;
        // Remembers which change the copy contains; changes made during the write keep the count
        // ahead and so remain pending.
        change = mChangeCount.load();
    }
    // Invalid UTF-8 in a string is replaced on output; the default handling would throw and the
    // save would be lost.
    const std::string text = encodeForFile(snapshot).dump(2, ' ', false, Value::error_handler_t::replace) + "\n";
    const std::string error = writeFileAtomically(mFile, text);
    // Recorded for a failed write too, so the same state does not wake the writer again, while
    // mWrittenCount stays behind and shows that it is unsaved.
    mAttemptedCount = change;
    if (error.empty()) {
        mWrittenCount = change;
        return true;
    }
    platformLog("User defaults not saved: %s", error.c_str());
    return false;
}

}  // namespace hv
