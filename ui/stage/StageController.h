#pragma once
// What the stage calls of the main window's controller: the source and its
// picture-in-picture, the movie source's settings, the scene lock, undo and
// the current scene's settings. The controller implements it; the stage sees
// nothing else of it.
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/image/Geometry.h"

class QKeyEvent;

namespace hv {

class HVOverlay;
class HVPIPSettings;
class HVSceneController;
class HVVideoInputController;
class ScreenGrabController;
class UndoManager;

class StageController {
public:
    virtual ~StageController() = default;

    // Start-up and going live.
    virtual bool appHasBeenOpen() const = 0;
    virtual bool doubleCheckedStop() const = 0;
    virtual bool showingEndMessage() const = 0;
    virtual bool powerSaveMode() = 0;
    // Takes back the first press of End (the studio stops waiting for the second).
    virtual void cancelEnding() = 0;

    // The source on air and its picture-in-picture.
    virtual int currentSource() = 0;
    virtual std::shared_ptr<HVPIPSettings> pipSettings() = 0;
    virtual bool pipSettingForCurrentSource() = 0;
    virtual bool showingPIP() = 0;
    virtual void showHidePip(bool show, bool swap) = 0;
    virtual void doneDraggingPIP() = 0;
    virtual image::Size renderDestinationSize() = 0;
    virtual void setupCameraMenu() = 0;
    // The inset's shape by the tag of its menu item (1 16:9, 2 4:3, 3 square,
    // 4 tall, 5 round), and the tags that are ticked for the current scene.
    virtual void pipAspectPicked(int tag) = 0;
    virtual std::vector<int> stagePIPShapeTicks() const = 0;
    // Takes every camera but the first off the program (the inset's close in camera split mode).
    virtual void deselectOtherCurrentInputs() = 0;
    // The inset settings changed from the stage: the program's renderers take them.
    virtual void pipSettingsEdited() = 0;

    // The screen source.
    virtual ScreenGrabController* sgc() const = 0;
    virtual void screenPicked(bool senderIsView, bool optionKey = false) = 0;
    virtual void magnifyScreen(float step, image::Point centre, const image::Rect& srcRect) = 0;
    virtual void setResetZoom(bool v) = 0;
    // Moves the shared screen's zoomed picture by stage points.
    virtual void panByX(float dx, float dy) = 0;

    // The movie source's sound and its end-of-movie choice.
    virtual float movieVolume() = 0;
    virtual void setMovieVolume(float v) = 0;
    virtual bool muteMovie() const = 0;
    virtual bool muteMic() const = 0;
    virtual void setMuteMic(bool v) = 0;
    // The stage's mute note: what is muted now, or that the microphone is on again.
    virtual void showMuteWarning() = 0;
    virtual void showUnmuteWarning() = 0;
    virtual void setLoopVideo(bool v) = 0;
    virtual void setAutoStop(bool v) = 0;
    virtual void setAutoNextScene(bool v) = 0;
    virtual void setSwapMoviePIP(bool v) = 0;

    // Overlays, the scene lock and undo.
    virtual void overlaysChanged() = 0;
    // Opens the editor of an existing text (ticker, countdown) or web-widget
    // overlay; other kinds have none.
    virtual void editOverlay(const std::shared_ptr<HVOverlay>& overlay) = 0;
    // Turns a PDF overlay's page background clear or back, undoably.
    virtual void setTransparentOverlay(const std::string& uuid) = 0;
    virtual bool sceneLocked() = 0;
    virtual bool checkSceneLockedWithWarning() = 0;
    // The lock note's unlock button: the current scene, or the overlay it named.
    virtual void unlockButtonClicked() = 0;
    virtual void overlayUnlockButtonClickedForUUID(const std::string& uuid) = 0;
    virtual UndoManager* undoManager() const = 0;
    virtual bool handleHotKeys(const QKeyEvent& event) = 0;

    // What the stage reaches of the studio through the controller.
    virtual HVVideoInputController* stageInputController() = 0;
    virtual HVSceneController* stageSceneController() = 0;
    virtual void stageRenderUpdate() = 0;
    virtual float stageEngineAspect() = 0;
    virtual Value stageSettingForCurrentScene(const std::string& key) = 0;
    virtual void stageSetObjectForCurrentScene(const Value& value, const std::string& key) = 0;
};

}  // namespace hv
