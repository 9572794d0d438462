/*
 * Builds sounds from files, built-in resources or saved records, and turns them back into records.
 * A sound made from a file or resource first gets its own copy in the Sounds folder, and only then
 * are its paths and title set. A sound made from a record takes the stored paths as they are and
 * copies nothing. The string fields are read and written under the sound's own lock, while the
 * folder override for built-in sounds is shared by the whole process under a separate one.
 */
#include "scenes/sounds/HVSound.h"

#include <unistd.h>

#include "engine/audio/HVVorbisToWAV.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Paths.h"
#include "scenes/model/ScenesViewController.h"
#include "scenes/model/SettingsKeys.h"

namespace hv {

namespace fs = std::filesystem;

namespace {

// A missing key and a value of another type both give an empty string, so callers need one check
// for "not given".
std::string textOf(const Value& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Accepts numbers as well as booleans: 1 is true and 0 is false. Other types, such as the string
// "true", count as false.
bool truthy(const Value& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return false;
}

// A static inside the function is created on first use, and safely so across threads, so it is
// ready even for code that runs during static initialisation.
std::mutex& resourcesLock() {
    static std::mutex lock;
    return lock;
}
fs::path& resourcesOverride() {
    static fs::path folder;
    return folder;
}

// The folder of the running program.
fs::path programFolder() {
    std::error_code ec;
    // On Linux this link leads to the running executable. An error gives an empty path instead of
    // an exception.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

}  // namespace

// The qualified call runs the base step alone. A plain _init() would reach the override below and
// set volume 1.0 and "stop", which a sound built from a record must not start with.
HVSoundRef HVSound::init() {
    auto sound = std::make_shared<HVSound>();
    sound->HVOutlineItem::_init();
    return sound;
}

void HVSound::_init() {
    HVOutlineItem::_init();
    setVolume(1.0f);
    setAction(kSoundActionStop);
}

HVSoundRef HVSound::initWithFile(const std::string& path) {
    auto sound = std::make_shared<HVSound>();
    sound->_init();
    return sound->_initWithFile(path) ? sound : nullptr;
}

// The copy is made first, so a failure leaves the paths and title untouched and initWithFile drops
// the object. For "/music/Horn.wav" the title becomes "Horn.wav".
bool HVSound::_initWithFile(const std::string& path) {
    const std::optional<std::string> copy = cacheSoundFile(path);
    if (!copy) return false;
    setOrigPath(path);
    setCachePath(*copy);
    setTitle(fs::path(path).filename().string());
    return true;
}

HVSoundRef HVSound::soundWithPreloadedMP3(const std::string& name) {
    const std::optional<fs::path> resource = preloadedResourcePath(name);
    if (!resource) return nullptr;
    HVSoundRef sound = initWithFile(resource->string());
    if (!sound) return nullptr;
    // Replaces what initWithFile set: the resource's real path becomes "PRELOADED/Triangle" and
    // the title "Triangle.mp3" becomes "Triangle". The saved origin then does not depend on where
    // the program is installed.
    sound->setOrigPath(kPreloadedPrefix + name);
    sound->setTitle(name);
    return sound;
}

// Calls itself for the members of a group. Missing fields do not reject a record: without a uuid
// the fresh one from init() stays, and without a numeric volume the sound gets 0.
HVSoundRef HVSound::soundWithDict(const Value& record) {
    if (!record.is_object()) return nullptr;
    HVSoundRef sound = init();
    if (const std::string uuid = textOf(record, kOutlineUUIDKey); !uuid.empty()) sound->setUuid(uuid);
    sound->setTitle(textOf(record, kOutlineTitleKey));
    sound->setAction(textOf(record, kSoundActionKey));
    sound->setLocked(truthy(record, kOutlineLockedKey));
    const Value volume = record.value(kSoundVolumeKey, Value());
    sound->setVolume(volume.is_number() ? volume.get<float>() : 0.0f);
    sound->setChildren(HVOutlineItemList{});
    // The presence of the key decides, whatever its value. A leaf returns here with its paths, and
    // a group goes on to its expanded state and children.
    if (!record.contains(kOutlineGroupKey)) {
        sound->setCachePath(textOf(record, kSoundCachePathKey));
        sound->setOrigPath(textOf(record, kSoundOrigPathKey));
        return sound;
    }
    sound->setExpanded(truthy(record, kOutlineExpandedKey));
    sound->setGroup(true);
    sound->setIsLeaf(false);
    auto children = record.find(kOutlineChildrenKey);
    if (children != record.end() && children->is_array()) {
        for (const Value& child : *children) {
            // A child that is not a dictionary is skipped, and the rest of the group still loads.
            if (HVSoundRef member = soundWithDict(child)) sound->childrenArray()->append(member);
        }
    }
    return sound;
}

fs::path HVSound::cacheDirectoryPath() {
    // Runs once per process, so the folder is not made again if it disappears later. If it cannot
    // be made, that is logged and the path is still returned; later copies into it then fail on
    // their own.
    static const fs::path folder = [] {
        fs::path p = paths::applicationSupportDir("HalvoVida") / "Sounds";
        std::error_code ec;
        fs::create_directories(p, ec);
        if (ec) HalvoLog("HVSound cannot create %s: %s", p.c_str(), ec.message().c_str());
        return p;
    }();
    return folder;
}

// The fresh identifier as a name keeps two sounds added from the same file apart. += joins the
// extension to the name, giving "<id>.mp3", where / would have made a subfolder.
fs::path HVSound::cachePath(const std::string& path) {
    fs::path file = cacheDirectoryPath() / ScenesViewController::UUIDString();
    const fs::path extension = fs::path(path).extension();
    if (!extension.empty()) file += extension;
    return file;
}

std::optional<std::string> HVSound::cacheSoundFile(const std::string& path) {
    const fs::path destination = cachePath(path);
    if (HVVorbisToWAV::isVorbis(path)) {
        fs::path wav = destination;
        // Changes "<id>.ogg" to "<id>.wav", so that the name matches the converted data.
        wav.replace_extension("wav");
        if (!HVVorbisToWAV::vorbisFile(path, wav.string())) return std::nullopt;
        return wav.string();
    }
    std::error_code ec;
    // The error code is set by whichever call failed. For a folder it stays clear, so the result
    // is none without a log line.
    if (!fs::is_regular_file(path, ec) || !fs::copy_file(path, destination, ec)) {
        if (ec) HalvoLog("HVSound cannot copy %s: %s", path.c_str(), ec.message().c_str());
        return std::nullopt;
    }
    return destination.string();
}

void HVSound::setResourcesDirectory(const fs::path& folder) {
    std::lock_guard<std::mutex> guard(resourcesLock());
    resourcesOverride() = folder;
}

std::optional<fs::path> HVSound::preloadedResourcePath(const std::string& name) {
    // A built-in name is one plain file name; anything else names no resource.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
    std::vector<fs::path> folders;
    {
        std::lock_guard<std::mutex> guard(resourcesLock());
        // An override replaces the folders below altogether: a name missing there is not looked up
        // elsewhere. The path is copied under the lock, so the file checks run without holding it.
        if (!resourcesOverride().empty()) folders.push_back(resourcesOverride());
    }
    if (folders.empty()) {
        folders.push_back(programFolder() / "resources" / "sounds");
#ifdef HV_SOURCE_RESOURCES_DIR
        folders.push_back(fs::path(HV_SOURCE_RESOURCES_DIR) / "sounds");
#endif
    }
    for (const fs::path& folder : folders) {
        // The suffix is joined to the name as text, because replacing an extension would cut a
        // name that contains a dot.
        const fs::path file = folder / (name + ".mp3");
        std::error_code ec;
        if (fs::is_regular_file(file, ec)) return file;
    }
    return std::nullopt;
}

Value HVSound::dictionary(bool copy, bool json) const {
    Value record = HVOutlineItem::dictionary(copy, json);
    // A null record is passed on unchanged, so that saveSounds can leave the item out.
    if (record.is_null()) return record;
    if (const std::string cache = cachePath(); !cache.empty()) record[kSoundCachePathKey] = cache;
    if (const std::string orig = origPath(); !orig.empty()) record[kSoundOrigPathKey] = orig;
    record[kSoundVolumeKey] = volume();
    const std::string act = action();
    record[kSoundActionKey] = act.empty() ? std::string(kSoundActionStop) : act;
    return record;
}

HVOutlineItemRef HVSound::copy() const {
    // The cast relies on the base copy producing an HVSound. Hot key, duration and status are not
    // carried over here.
    auto sound = std::static_pointer_cast<HVSound>(HVOutlineItem::copy());
    sound->setVolume(volume());
    sound->setAction(action());
    sound->setOrigPath(origPath());
    sound->setCachePath(cachePath());
    return sound;
}

// This and the other string getters return a copy made under the lock, so a reader keeps a whole
// string while another thread writes. Each call locks separately: two getters in a row may see
// values from before and after a change.
std::string HVSound::cachePath() const {
    std::lock_guard<std::mutex> guard(mSoundLock);
    return mCachePath;
}
void HVSound::setCachePath(const std::string& path) {
    std::lock_guard<std::mutex> guard(mSoundLock);
    mCachePath = path;
}
std::string HVSound::origPath() const {
    std::lock_guard<std::mutex> guard(mSoundLock);
    return mOrigPath;
}
void HVSound::setOrigPath(const std::string& path) {
    std::lock_guard<std::mutex> guard(mSoundLock);
    mOrigPath = path;
}
std::string HVSound::action() const {
    std::lock_guard<std::mutex> guard(mSoundLock);
    return mAction;
}
void HVSound::setAction(const std::string& action) {
    std::lock_guard<std::mutex> guard(mSoundLock);
    mAction = action;
}
std::string HVSound::hotKey() const {
    std::lock_guard<std::mutex> guard(mSoundLock);
    return mHotKey;
}
void HVSound::setHotKey(const std::string& hotKey) {
    std::lock_guard<std::mutex> guard(mSoundLock);
    mHotKey = hotKey;
}

}  // namespace hv
