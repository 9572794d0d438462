#pragma once
// A sound effect of the sound library, an item of the sound tree: a file copied
// into the library's Sounds folder (Ogg Vorbis converted to WAV), with its end
// action ("stop" or "loop") and volume factor. A group of sounds plays its
// sounds one after another.
//
// The fields are read by the sound-effect player's fade thread and by the
// threads that report on playback while the main thread writes them: every
// field is atomic or kept under the sound's own lock.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "scenes/model/HVOutlineItem.h"

namespace hv {

class HVSound;
using HVSoundRef = std::shared_ptr<HVSound>;

// Keys of the sound record (besides the list record's).
inline constexpr const char* kSoundCachePathKey = "CachePath";
inline constexpr const char* kSoundOrigPathKey = "OrigPath";
inline constexpr const char* kSoundVolumeKey = "Volume";
inline constexpr const char* kSoundActionKey = "Action";
// End actions.
inline constexpr const char* kSoundActionStop = "stop";
inline constexpr const char* kSoundActionLoop = "loop";
// The origin of a built-in sound: this prefix, then the sound's name.
inline constexpr const char* kPreloadedPrefix = "PRELOADED/";

class HVSound : public HVOutlineItem {
public:
    // The plain initialisation (no identifier); see init().
    HVSound() = default;
    ~HVSound() override = default;

    // A leaf sound with a new uuid; volume 0 and no action (a record fills them).
    static HVSoundRef init();
    HVOutlineItemRef makeInstance() const override { return init(); }
    // A group of sounds titled `name`.
    static HVSoundRef folderNamed(const std::string& name) { return HVOutlineItem::folderNamed<HVSound>(name); }

    // The item's `_init` (new uuid, leaf), then volume 1.0 and action "stop".
    void _init() override;
    // A new sound of the file at `path`: the file is copied into the Sounds
    // folder; title = the file's name with its extension. None when it cannot
    // be copied or converted.
    static HVSoundRef initWithFile(const std::string& path);
    // A built-in sound: the resource "<name>.mp3", copied like any file, with
    // origin "PRELOADED/<name>" and title `name`. None when the resource is
    // missing or cannot be copied.
    static HVSoundRef soundWithPreloadedMP3(const std::string& name);
    // The sound or group a sound record describes; none for a record that is
    // not a dictionary.
    static HVSoundRef soundWithDict(const Value& record);

    // Copies (or, for Ogg Vorbis, converts to WAV) the file into the Sounds
    // folder under a new name; the copy's path, or none.
    static std::optional<std::string> cacheSoundFile(const std::string& path);
    // The Sounds folder of the application's data folder, made on first use.
    static std::filesystem::path cacheDirectoryPath();
    // A new file path in that folder with the extension of `path`.
    static std::filesystem::path cachePath(const std::string& path);
    // The built-in resource "<name>.mp3"; none when it is not there.
    static std::optional<std::filesystem::path> preloadedResourcePath(const std::string& name);
    // Where built-in sounds are looked for first (tests point it elsewhere);
    // empty: beside the program, then the source tree's resources.
    static void setResourcesDirectory(const std::filesystem::path& folder);

    using HVOutlineItem::dictionary;
    // The list record plus "CachePath" and "OrigPath" (when set), "Volume" and
    // "Action" (the action, or "stop" without one), for groups too.
    Value dictionary(bool copy, bool json) const override;
    // The item copy plus volume, action, origin and cache path (the copy plays
    // the same cache file).
    HVOutlineItemRef copy() const override;

    std::string cachePath() const;
    void setCachePath(const std::string& path);
    std::string origPath() const;
    void setOrigPath(const std::string& path);
    // The end action; empty when none is set.
    std::string action() const;
    void setAction(const std::string& action);
    float volume() const { return mVolume; }
    void setVolume(float volume) { mVolume = volume; }
    std::string hotKey() const;
    void setHotKey(const std::string& hotKey);
    float duration() const { return mDuration; }
    void setDuration(float duration) { mDuration = duration; }
    // 0 not yet known, 1 ready to play, 2 failed.
    std::int64_t status() const { return mStatus; }
    void setStatus(std::int64_t status) { mStatus = status; }

private:
    bool _initWithFile(const std::string& path);

    std::atomic<float> mVolume{0};
    std::atomic<float> mDuration{0};
    std::atomic<std::int64_t> mStatus{0};
    mutable std::mutex mSoundLock;  // the strings below
    std::string mCachePath;
    std::string mOrigPath;
    std::string mAction;
    std::string mHotKey;
};

}  // namespace hv
