#pragma once
// Recently used files kept in a user default and shown in a menu, newest
// first, each with its file name, an optional thumbnail and a final
// "Clear Recent Items" entry: the movie source's recent movies
// ("recent_videos") and the effects window's recent backdrop images
// ("recent_chroma_images"). After each rebuild the owner adds its own entries.
#include <functional>
#include <optional>
#include <string>

#include <QMenu>
#include <QPointer>

#include "neighbours/AppToolWindows.h"
#include "platform/foundation/Value.h"

namespace hv {

class UserDefaults;

class HVRecentsMenu : public AppRecentsMenu {
public:
    struct Hooks {
        // The current scene is locked: every entry is disabled.
        std::function<bool()> sceneLocked;
        // Seconds since 1970 (the system clock when empty).
        std::function<double()> now;
    };
    HVRecentsMenu(UserDefaults& defaults, std::string prefKey, Hooks hooks = {});

    const std::string& prefKey() const { return mPrefKey; }
    void setMenu(QMenu* menu) { mMenu = menu; }
    QMenu* menu() const { return mMenu; }
    // What picking a file entry does (its entry: {"path", "date", "thumb"}).
    void setItemPicked(std::function<void(const Value& entry)> picked) { mItemPicked = std::move(picked); }

    // AppRecentsMenu
    void setupMenu() override { setupMenu(false); }
    void addRecentItemAtPath(const std::string& path) override { addRecentItemAtPath(path, std::nullopt); }
    void removeItem(const std::string& path) override;
    Value recentItems() override { return mRecentItems; }
    Value recentsArray() override;

    virtual void setupMenu(bool keepFirst);
    void addRecentItemAtPath(const std::string& path, const std::optional<std::string>& thumb);
    virtual void clearRecents();
    // Keeps the first entry (when asked) and every other whose file exists; stores the list.
    void validateRecentItems(bool keepFirst);

protected:
    void store();
    void sortNewestFirst();
    void removeEntries(const std::string& path);
    double now() const;

    UserDefaults& mDefaults;
    std::string mPrefKey;
    Hooks mHooks;
    Value mRecentItems = Value::array();
    QPointer<QMenu> mMenu;
    std::function<void(const Value&)> mItemPicked;
};

// The movie source's recent movies.
class HVVideoRecentsMenu : public HVRecentsMenu {
public:
    struct MovieHooks {
        std::function<bool()> movieIsCurrentSource;
        // The main window controller completes the movie menu.
        std::function<void()> setupMediaRecentMenu;
        // The movie now playing (the menu's first recent entry), or none.
        std::function<std::optional<std::string>()> mostRecentItemInMenu;
        std::function<void(const std::optional<std::string>&)> setLastMoviePath;
    };
    HVVideoRecentsMenu(UserDefaults& defaults, Hooks hooks, MovieHooks movie);
    using HVRecentsMenu::setupMenu;
    void setupMenu() override;
    void clearRecents() override;

private:
    MovieHooks mMovie;
};

// The effects window's recent backdrop images.
class HVChromaRecentsMenu : public HVRecentsMenu {
public:
    HVChromaRecentsMenu(UserDefaults& defaults, Hooks hooks, std::function<void()> setupMediaRecentMenu);
    using HVRecentsMenu::setupMenu;
    void setupMenu() override;

private:
    std::function<void()> mSetupMediaRecentMenu;
};

}  // namespace hv
