#pragma once
// A scene: a named preset of the whole studio, an item of the scene tree. Its
// settings live in the scene model's store (HVSceneController); the scene
// itself keeps the output aspect it was last shown at, its own undo history,
// its thumbnail and its sound.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QImage>

#include "platform/foundation/UndoManager.h"
#include "platform/foundation/Value.h"
#include "scenes/model/HVOutlineItem.h"

namespace hv {

class HVScene;
class HVSceneController;
using HVSceneRef = std::shared_ptr<HVScene>;

// Keys of the scene record (besides the list record's).
inline constexpr const char* kSceneLastAspectKey = "LastAspect";
inline constexpr const char* kSceneSoundKey = "SceneSound";
// Extension of the thumbnail files in the Scenes folder.
inline constexpr const char* kSceneThumbExtension = "schenethumb";

class HVScene : public HVOutlineItem {
public:
    // The plain initialisation (no identifier); see init().
    HVScene() = default;
    ~HVScene() override = default;

    // A leaf scene with a new uuid.
    static HVSceneRef init();
    HVOutlineItemRef makeInstance() const override { return init(); }
    // A scene group titled `name`.
    static HVSceneRef folderNamed(const std::string& name) { return HVOutlineItem::folderNamed<HVScene>(name); }

    // A new scene titled `title` ("Untitled" without one) whose settings get
    // the new-scene defaults, stored through `store`.
    static HVSceneRef newSceneNamed(const std::optional<std::string>& title, HVSceneController& store);
    // A new scene with the source's title and sound and a copy of its stored
    // settings (overlay files duplicated); no settings when the source has none.
    static HVSceneRef duplicateOfScene(const HVSceneRef& source, HVSceneController& store);
    // The overlay records duplicated for a new scene: new uuids, duplicated
    // cache files; `settings` gets the new uuid of the last promoted comment.
    static Value duplicateCachePaths(const Value& records, Value& settings, HVSceneController& store);
    // The scene (or group) a scene record describes; none for a record that is
    // not a dictionary.
    static HVSceneRef sceneWithDict(const Value& record);

    using HVOutlineItem::dictionary;
    // The list record plus "LastAspect" and, with a sound, "SceneSound".
    Value dictionary(bool copy, bool json) const override;

    // The "Scenes" folder of the application's data folder (made once per run).
    static std::filesystem::path cacheDirectoryPath();
    // "<uuid>.schenethumb" in that folder.
    std::filesystem::path cachePath() const;
    // The thumbnail read from cachePath; a null image when there is none.
    QImage cachedThumb() const;
    // Writes the image as PNG to cachePath, atomically; false (logged) when it
    // cannot be written. Nothing for a null image.
    bool savePreviewImage(const QImage& image) const;
    // Copies "<old uuid>.schenethumb" from the overlay folder's "import" folder
    // to cachePath when it is there, then reloads previewImage.
    void importSceneThumbnailFrom(const std::string& oldUUID);

    float lastAspect() const { return mLastAspect; }
    void setLastAspect(float aspect) { mLastAspect = aspect; }
    // The scene's own undo history (none until one is given).
    std::shared_ptr<UndoManager> undo() const;
    void setUndo(std::shared_ptr<UndoManager> undo);
    QImage previewImage() const;
    void setPreviewImage(const QImage& image);
    bool gotBuffer() const { return mGotBuffer; }
    void setGotBuffer(bool got) { mGotBuffer = got; }
    // The sound played when the scene is picked; none for none.
    HVOutlineItemRef sceneSound() const;
    void setSceneSound(HVOutlineItemRef sound);

private:
    std::atomic<float> mLastAspect{0};
    std::atomic<bool> mGotBuffer{false};
    mutable std::mutex mSceneLock;  // the fields below
    std::shared_ptr<UndoManager> mUndo;
    QImage mPreviewImage;
    HVOutlineItemRef mSceneSound;
};

}  // namespace hv
