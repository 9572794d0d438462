// The Scenes menu, the main window's scene pop-up and the floating control
// window's scene menu (rebuilt from scratch after every relevant change), and
// the scene sound of the current scene.
#include "app/controller/ViewController.h"

#include <QString>
#include "foundation/HalvoLogger.h"
#include "scenes/scenes/HVSceneController.h"

namespace hv {

namespace {

// Turns the tree of scenes into menu models and keeps the current scene's sound in step with the
// player and the window. setupSceneMenu() and setupScenePopup() both get their scene entries from
// addScenes(), store the finished model in a member and pass the same model to the services. The
// first ends by calling the second, so one call refreshes them all. The sound methods change the
// scene, save the items and then refresh the sound display.
std::string trimmedTitle(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// The target is the controller unless the caller changes it afterwards, as the two items for the
// scenes window do.
MenuItem controllerItem(const std::string& title, const std::string& action, const std::string& key,
                             unsigned modifiers = kMenuCommand) {
    MenuItem item;
    item.title = title;
    item.action = action;
    item.target = "controller";
    item.keyEquivalent = key;
    item.modifiers = modifiers;
    return item;
}

}  // namespace

// Walks the tree recursively, one submenu level per group. `containsReference` may be null; when
// given, it reports whether the reference scene is somewhere below `items`, which lets the calling
// level mark its group.
MenuModel ViewController::addScenes(const HVOutlineItemList& items, bool keys, bool* containsReference) {
    MenuModel menu;
    HVSceneController* scenes = services().sceneController();
    const HVOutlineItemRef reference = referenceScene();
    // Stays empty without a reference scene; the comparison below tests for that, so nothing is
    // ticked then.
    const std::string referenceUUID = reference ? reference->uuid() : std::string();
    const std::map<std::string, std::string> hotKeys =
        scenes ? scenes->sceneHotKeys() : std::map<std::string, std::string>();
    bool contains = false;
    for (const HVOutlineItemRef& item : items) {
        // A skipped group takes its children with it, since the recursion happens further down.
        if (!item || item->title().empty()) continue;
        MenuItem entry;
        entry.title = trimmedTitle(item->title());
        const HVOutlineItemList children = item->children();
        // Only a group with children becomes a submenu; an empty one is listed as a plain entry.
        if (item->group() && !children.empty()) {
            bool inside = false;
            entry.submenuTitle = entry.title;
            entry.submenu = addScenes(children, keys, &inside);
            if (inside) {
                // The mark climbs through the levels: with the reference scene in group G inside
                // group F, the scene is On and both G and F are Mixed.
                entry.state = MenuItem::State::Mixed;
                contains = true;
            }
        } else {
            entry.represented = item->uuid();
            entry.target = "controller";
            entry.action = "scenePicked:";
            if (!referenceUUID.empty() && item->uuid() == referenceUUID) {
                entry.state = MenuItem::State::On;
                entry.tag = 1;
                contains = true;
            }
            if (keys) {
                auto key = hotKeys.find(item->uuid());
                if (key != hotKeys.end()) {
                    entry.keyEquivalent = key->second;
                    entry.modifiers = kMenuCommand;
                }
            }
        }
        menu.push_back(std::move(entry));
    }
    if (containsReference) *containsReference = contains;
    return menu;
}

void ViewController::setupSceneMenu() {
    HVSceneController* scenes = services().sceneController();
    if (!scenes) return;
    MenuModel menu;
    menu.push_back(controllerItem("Show Scenes Window", "justShowScenesWindow:", "\\"));
    menu.push_back(MenuItem::separatorItem());
    MenuItem newScene = controllerItem("New Empty Scene", "newScene:", "b");
    // The target is changed before the push, because push_back copies the item.
    newScene.target = "scenesWindow";
    menu.push_back(newScene);
    MenuItem duplicate = controllerItem("Duplicate Current Scene", "duplicateScene:", "d");
    duplicate.target = "scenesWindow";
    menu.push_back(duplicate);
    const bool locked = sceneLocked();
    // Both states use the same action; just the title and the key follow the lock.
    menu.push_back(controllerItem(locked ? "Unlock Current Scene" : "Lock Current Scene",
                                  "unlockButtonClicked:", locked ? "U" : "L", kMenuCommand | kMenuShift));
    menu.push_back(MenuItem::separatorItem());
    const HVOutlineItemList all = scenes->arrayOfAllItems();
    const HVOutlineItemRef reference = referenceScene();
    // Looks the reference up in the flat list of items, so Previous and Next ignore group levels.
    // With A, B, C and the reference at A, `first` is true and `last` false; at C it is the other
    // way round.
    auto found = std::find(all.begin(), all.end(), reference);
    const bool first = found != all.end() && found == all.begin();
    // The test for end() comes first so that found + 1 is never formed from it. A reference that
    // is not in the list, or an empty list, counts as last but not as first.
    const bool last = found == all.end() || found + 1 == all.end();
    // At either end of the list the item stays in the menu with its title and key, but with an
    // empty action.
    menu.push_back(controllerItem("Previous Scene", first ? "" : "prevScene:", "Left"));
    menu.push_back(controllerItem("Next Scene", last ? "" : "nextScene:", "Right"));
    menu.push_back(MenuItem::separatorItem());
    for (MenuItem& item : addScenes(scenes->treeItems(), true)) menu.push_back(std::move(item));
    mSceneMenu.set(menu);
    services().showSceneMenu(menu);
    setupScenePopup();
}

void ViewController::setupScenePopup() {
    HVSceneController* scenes = services().sceneController();
    if (!scenes) return;
    MenuModel popup;
    popup.push_back(controllerItem("Show Scenes Window", "showScenes:", "\\"));
    popup.push_back(MenuItem::separatorItem());
    for (MenuItem& item : addScenes(scenes->treeItems(), true)) popup.push_back(std::move(item));
    // Built a second time because the control window's menu carries no hot keys, while the
    // pop-up's does.
    const MenuModel control = addScenes(scenes->treeItems(), false);
    const HVOutlineItemRef reference = referenceScene();
    const bool locked = reference && reference->locked();
    mScenePopup.set(popup);
    services().showScenePopup(popup, control, locked);
}

// ---- The scene sound ----

void ViewController::updateSceneSoundUI() {
    HVSceneController* scenes = services().sceneController();
    HVSceneRef current = scenes ? scenes->currentScene() : nullptr;
    HVOutlineItemRef sound = current ? current->sceneSound() : nullptr;
    // No scene controller, no current scene and a scene without a sound all end up as nullopt
    // here.
    services().showSceneSound(sound ? std::optional<std::string>(sound->title()) : std::nullopt);
}

void ViewController::addSceneSound(const std::string& soundUUID) {
    HVSceneController* scenes = services().sceneController();
    HVSceneRef current = scenes ? scenes->currentScene() : nullptr;
    if (!current) return;
    scenes->addSound(soundUUID, current);
    scenes->saveItems();
    if (SceneSoundPlayer* player = services().sceneSoundPlayer()) {
        // Whatever was playing is stopped first, even if the scene turns out to have no sound. The
        // new one is then read back from the scene, not looked up by `soundUUID`.
        player->stopCurrentSound(true);
        if (HVOutlineItemRef sound = current->sceneSound()) player->playSound(sound);
    }
    updateSceneSoundUI();
}

void ViewController::removeSceneSound() {
    HVSceneController* scenes = services().sceneController();
    HVSceneRef current = scenes ? scenes->currentScene() : nullptr;
    if (!current) return;
    SceneSoundPlayer* player = services().sceneSoundPlayer();
    HVOutlineItemRef sound = current->sceneSound();
    // The player is stopped only if it is on this scene's own sound; a different sound plays on.
    // This has to come before the scene's sound is cleared, as the comparison needs it.
    if (player && sound && player->currentSound() == sound) player->stopCurrentSound(false);
    current->setSceneSound(nullptr);
    scenes->saveItems();
    updateSceneSoundUI();
}

void ViewController::sceneSoundX() {
    // When the lock check returns true, the scene keeps its sound.
    if (!checkSceneLockedWithWarning()) removeSceneSound();
}

void ViewController::sceneSoundNoteIcon() { showSounds(); }

}  // namespace hv
