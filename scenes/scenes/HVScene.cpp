/*
 * Builds scenes from nothing, from another scene or from a saved record, turns them back into
 * records, and reads and writes their thumbnail files. The uuid ties the parts together: a
 * duplicate's settings are stored under a key made from it, and the thumbnail file is named after
 * it, so it has to be final before either is used. Duplicating settings also walks the overlay
 * records, giving each a new uuid and its own cache file. The undo history, preview image and
 * sound share one mutex and are reached through locking accessors.
 */
#include "scenes/scenes/HVScene.h"

#include <system_error>

#include <QBuffer>
#include <QImageReader>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Paths.h"
#include "scenes/model/ScenesViewController.h"
#include "scenes/scenes/HVSceneController.h"
#include "scenes/scenes/SceneNeighbours.h"
#include "scenes/model/HVOverlay.h"

namespace hv {

namespace {

namespace fs = std::filesystem;

// Only booleans and numbers can be true; a string such as "1", a null or a missing value passed as
// null counts as false.
bool truthy(const Value& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    return false;
}

// A missing key and a value of another type both give an empty string, so callers need only one
// test.
std::string textOf(const Value& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The error_code overload keeps a failing file system query from throwing; it then counts as no
// file. Symbolic links are followed here.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// A file name that stays inside the folder it is joined to.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string duplicateOverlayFile(const std::string& path) {
    if (SceneOverlayList* overlays = SceneOverlayList::sharedController()) return overlays->duplicateCachePath(path);
    HalvoLog("HVScene: no overlay list to duplicate %s; the copy keeps the same file", path.c_str());
    return path;
}

}  // namespace

// The constructor alone leaves the scene without an identifier, so construction is followed by
// _init.
HVSceneRef HVScene::init() {
    auto scene = std::make_shared<HVScene>();
    scene->_init();
    return scene;
}

HVSceneRef HVScene::newSceneNamed(const std::optional<std::string>& title, HVSceneController& store) {
    HVSceneRef scene = init();
    scene->setTitle(title.value_or("Untitled"));
    store.setObject(store.defaultSourceMode(), "source", scene);
    store.setObject(false, "BLANK_PIP", scene);
    store.setObject(false, "CAM_PIP", scene);
    store.setObject(true, "SCREEN_PIP", scene);
    store.setObject(true, "MOVIE_PIP", scene);
    store.setObject(true, "CURRENT_APP", scene);
    store.setObject(true, "CROP_SPLIT_SCREEN", scene);
    return scene;
}

HVSceneRef HVScene::duplicateOfScene(const HVSceneRef& source, HVSceneController& store) {
    HVSceneRef scene = init();
    scene->setTitle(source->title());
    scene->setSceneSound(source->sceneSound());
    const Value stored = store.defaults().objectForKey(kScenePrefix + source->uuid());
    // Without a stored settings object the duplicate still carries the title and sound, and
    // nothing is written to the store.
    if (!stored.is_object()) return scene;
    Value copy = stored;
    auto overlays = stored.find(kSceneOverlaysKey);
    if (overlays != stored.end() && overlays->is_array()) {
        copy[kSceneOverlaysKey] = duplicateCachePaths(*overlays, copy, store);
    }
    store.defaults().setObject(kScenePrefix + scene->uuid(), copy);
    return scene;
}

// Walks the records recursively, with the same `settings` passed down to every level. Entries that
// are not objects are dropped, and anything but an array gives an empty array.
Value HVScene::duplicateCachePaths(const Value& records, Value& settings, HVSceneController& store) {
    Value result = Value::array();
    if (!records.is_array()) return result;
    const Value promoted = store.settingForCurrentScene(kLastPromotedCommentKey);
    for (const Value& record : records) {
        if (!record.is_object()) continue;
        Value copy = record;
        copy[kOutlineUUIDKey] = ScenesViewController::UUIDString();
        // The reference has to follow the record to its new uuid: if the promoted comment is "A"
        // and its copy becomes "B", `settings` now names "B".
        if (promoted.is_string() && record.contains(kOutlineUUIDKey) && record[kOutlineUUIDKey] == promoted) {
            settings[kLastPromotedCommentKey] = copy[kOutlineUUIDKey];
        }
        if (record.contains(kOutlineGroupKey)) {
            auto children = record.find(kOutlineChildrenKey);
            if (children != record.end()) copy[kOutlineChildrenKey] = duplicateCachePaths(*children, settings, store);
        } else if (record.contains(kOverlayCachePathKey)) {
            std::string path = textOf(record, kOverlayCachePathKey);
            const std::string origPath = textOf(record, kOverlayOrigPathKey);
            // The extension is borrowed from the original file when the cache path has none: "abc"
            // with an original "logo.png" becomes "abc.png".
            if (!fs::path(path).has_extension() && fs::path(origPath).has_extension()) {
                path += fs::path(origPath).extension().string();
            }
            const std::string duplicate = duplicateOverlayFile(path);
            copy[kOverlayCachePathKey] = duplicate;
            // An original that still exists stays shared by both records; a missing or empty one
            // is replaced by the duplicate.
            if (!fileExists(origPath)) copy[kOverlayOrigPathKey] = duplicate;
        }
        result.push_back(std::move(copy));
    }
    return result;
}

HVSceneRef HVScene::sceneWithDict(const Value& record) {
    if (!record.is_object()) return nullptr;
    HVSceneRef scene = init();
    // A record without a uuid keeps the new one from init().
    if (const std::string uuid = textOf(record, kOutlineUUIDKey); !uuid.empty()) scene->setUuid(uuid);
    scene->setTitle(textOf(record, kOutlineTitleKey));
    scene->setLocked(truthy(record.value(kOutlineLockedKey, Value())));
    const Value aspect = record.value(kSceneLastAspectKey, Value());
    scene->setLastAspect(aspect.is_number() ? aspect.get<float>() : 0.0f);
    scene->setChildren(HVOutlineItemList{});
    // The presence of the key makes a group, whatever its value. Members are built by recursion,
    // and those that are not dictionaries are left out.
    if (record.contains(kOutlineGroupKey)) {
        scene->setExpanded(truthy(record.value(kOutlineExpandedKey, Value())));
        scene->setGroup(true);
        scene->setIsLeaf(false);
        auto children = record.find(kOutlineChildrenKey);
        if (children != record.end() && children->is_array()) {
            for (const Value& child : *children) {
                if (HVSceneRef member = sceneWithDict(child)) scene->childrenArray()->append(member);
            }
        }
    }
    // Has to come after setUuid, since the thumbnail's path is made from the uuid.
    scene->setPreviewImage(scene->cachedThumb());
    if (record.contains(kSceneSoundKey)) {
        SceneSoundLibrary* sounds = SceneSoundLibrary::sharedController();
        const std::string soundUUID = textOf(record, kSceneSoundKey);
        scene->setSceneSound(sounds && !soundUUID.empty() ? sounds->itemWithUUID(soundUUID) : nullptr);
    }
    return scene;
}

Value HVScene::dictionary(bool copy, bool json) const {
    Value record = HVOutlineItem::dictionary(copy, json);
    // A null from the base class is passed on as it is; writing a key into it would turn it into
    // an object.
    if (record.is_null()) return record;
    record[kSceneLastAspectKey] = lastAspect();
    if (HVOutlineItemRef sound = sceneSound()) record[kSceneSoundKey] = sound->uuid();
    return record;
}

fs::path HVScene::cacheDirectoryPath() {
    // The static initialiser runs once, even with several threads calling. A failure to create the
    // folder is logged and the path is returned all the same, without another try later.
    static const fs::path folder = [] {
        fs::path p = paths::applicationSupportDir("HalvoVida") / "Scenes";
        std::error_code ec;
        fs::create_directories(p, ec);
        if (ec) HalvoLog("HVScene cannot create %s: %s", p.c_str(), ec.message().c_str());
        return p;
    }();
    return folder;
}

fs::path HVScene::cachePath() const { return cacheDirectoryPath() / (uuid() + "." + kSceneThumbExtension); }

QImage HVScene::cachedThumb() const {
    const fs::path path = cachePath();
    if (!fileExists(path.string())) return QImage();
    QImageReader reader(QString::fromStdString(path.string()));
    // The files hold PNG data under an extension of their own, so the format is taken from the
    // content.
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

bool HVScene::savePreviewImage(const QImage& image) const {
    if (image.isNull()) return false;
    // Encoding goes to memory first, so a failed encoding leaves the thumbnail on disk untouched.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        HalvoLog("HVScene: cannot encode the thumbnail of %s", uuid().c_str());
        return false;
    }
    const std::string error = writeFileAtomically(cachePath(), std::string_view(png.constData(), png.size()));
    if (error.empty()) return true;
    HalvoLog("HVScene: thumbnail not saved: %s", error.c_str());
    return false;
}

void HVScene::importSceneThumbnailFrom(const std::string& oldUUID) {
    const std::string name = oldUUID + "." + kSceneThumbExtension;
    // The old uuid becomes part of a path, so a value such as "../x" is refused before any file is
    // touched.
    if (!isPlainFileName(oldUUID) || !isPlainFileName(name)) {
        HalvoLog("HVScene: refused to import the thumbnail of \"%s\"", oldUUID.c_str());
        return;
    }
    const fs::path source = HVOverlay::cacheDirectoryPath() / "import" / name;
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link is not copied; a missing file
    // simply skips the copy.
    if (fs::is_regular_file(fs::symlink_status(source, ec))) {
        fs::copy_file(source, cachePath(), fs::copy_options::overwrite_existing, ec);
        if (ec) HalvoLog("HVScene: cannot copy %s: %s", source.c_str(), ec.message().c_str());
    }
    // Runs even when nothing was copied: the preview then shows the thumbnail already stored for
    // this scene, or becomes a null image.
    setPreviewImage(cachedThumb());
}

std::shared_ptr<UndoManager> HVScene::undo() const {
    // The shared pointer is copied under the lock, so the caller's history stays alive if another
    // thread replaces it.
    std::lock_guard<std::mutex> guard(mSceneLock);
    return mUndo;
}

void HVScene::setUndo(std::shared_ptr<UndoManager> undo) {
    std::lock_guard<std::mutex> guard(mSceneLock);
    mUndo = std::move(undo);
}

QImage HVScene::previewImage() const {
    std::lock_guard<std::mutex> guard(mSceneLock);
    return mPreviewImage;
}

void HVScene::setPreviewImage(const QImage& image) {
    std::lock_guard<std::mutex> guard(mSceneLock);
    mPreviewImage = image;
}

HVOutlineItemRef HVScene::sceneSound() const {
    std::lock_guard<std::mutex> guard(mSceneLock);
    return mSceneSound;
}

void HVScene::setSceneSound(HVOutlineItemRef sound) {
    // The mutex is not recursive and the previous sound is let go while it is held, so its
    // destruction must not call back into these accessors.
    std::lock_guard<std::mutex> guard(mSceneLock);
    mSceneSound = std::move(sound);
}

}  // namespace hv
