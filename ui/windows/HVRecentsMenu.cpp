/*
 * Keeps a list of path, date and thumb records in one user default and mirrors it into a QMenu.
 * Changes are made to the in-memory list; setupMenu then sorts it newest first, drops records
 * whose file is gone, writes the list back and refills the menu. The sort has to precede the
 * validation, because validation may spare the first record. The movie and backdrop variants run a
 * hook after the rebuild, since clearing the menu also removes entries that others added.
 */
#include "ui/windows/HVRecentsMenu.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>

#include "platform/foundation/UserDefaults.h"

namespace hv {

namespace {

// A malformed record yields an empty path instead of throwing. No file exists at an empty path, so
// validation drops such a record unless it is the spared first one.
std::string pathOf(const Value& entry) {
    return entry.is_object() && entry.value("path", Value()).is_string() ? entry["path"].get<std::string>() : "";
}

double dateOf(const Value& entry) {
    return entry.is_object() && entry.value("date", Value()).is_number() ? entry["date"].get<double>() : 0;
}

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

HVRecentsMenu::HVRecentsMenu(UserDefaults& defaults, std::string prefKey, Hooks hooks)
    : mDefaults(defaults), mPrefKey(std::move(prefKey)), mHooks(std::move(hooks)) {
    // The stored list is taken as it is; sorting and the check for missing files wait for a later
    // call. A default that is absent or not an array leaves the list empty.
    const Value stored = mDefaults.objectForKey(mPrefKey);
    if (stored.is_array()) mRecentItems = stored;
}

double HVRecentsMenu::now() const {
    if (mHooks.now) return mHooks.now();
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void HVRecentsMenu::store() { mDefaults.setObject(mPrefKey, mRecentItems); }

// A record without a numeric date counts as 0 and sinks: dates 5, none, 9 become 9, 5, none. Equal
// dates keep their order.
void HVRecentsMenu::sortNewestFirst() {
    std::stable_sort(mRecentItems.begin(), mRecentItems.end(),
                     [](const Value& a, const Value& b) { return dateOf(a) > dateOf(b); });
}

void HVRecentsMenu::removeEntries(const std::string& path) {
    Value kept = Value::array();
    for (const Value& entry : mRecentItems)
        if (pathOf(entry) != path) kept.push_back(entry);
    mRecentItems = kept;
}

// Adding a path again moves it up, because its old record goes first and the new one carries a
// fresh date. A path without a file is dropped again by the rebuild below, unless the rebuild
// spares the first record.
void HVRecentsMenu::addRecentItemAtPath(const std::string& path, const std::optional<std::string>& thumb) {
    removeEntries(path);
    Value entry = {{"date", now()}, {"path", path}};
    if (thumb) entry["thumb"] = *thumb;
    mRecentItems.push_back(entry);
    setupMenu();
    store();
}

void HVRecentsMenu::removeItem(const std::string& path) {
    removeEntries(path);
    setupMenu();
    store();
}

void HVRecentsMenu::clearRecents() {
    mRecentItems = Value::array();
    store();
    setupMenu();
}

void HVRecentsMenu::validateRecentItems(bool keepFirst) {
    Value kept = Value::array();
    for (std::size_t i = 0; i < mRecentItems.size(); ++i) {
        const Value& entry = mRecentItems[i];
        std::error_code error;
        // The error_code overload reports a failed lookup as false instead of throwing, so an
        // unreachable file is dropped like a deleted one.
        if ((keepFirst && i == 0) || std::filesystem::exists(pathOf(entry), error)) kept.push_back(entry);
    }
    mRecentItems = kept;
    store();
}

void HVRecentsMenu::setupMenu(bool keepFirst) {
    // The lock is read once per rebuild and fixed into the actions, so a change of lock shows
    // after the next setupMenu.
    const bool locked = mHooks.sceneLocked && mHooks.sceneLocked();
    sortNewestFirst();
    validateRecentItems(keepFirst);
    // Without a menu the list has still been sorted, pruned and stored.
    if (!mMenu) return;
    mMenu->clear();
    for (const Value& entry : mRecentItems) {
        const bool hasThumb = entry.value("thumb", Value()).is_string();
        // The leading blank depends on the record having a thumb string, not on the picture
        // loading.
        const QString title = QString::fromStdString((hasThumb ? " " : "") + fileName(pathOf(entry)));
        QAction* item = mMenu->addAction(title);
        item->setData(QString::fromStdString(pathOf(entry)));
        item->setEnabled(!locked);
        if (!locked)
            QObject::connect(item, &QAction::triggered, mMenu, [this, entry] {
                if (mItemPicked) mItemPicked(entry);
            });
        if (hasThumb) {
            const QImage thumb(QString::fromStdString(entry["thumb"].get<std::string>()));
            if (!thumb.isNull())
                item->setIcon(
                    QIcon(QPixmap::fromImage(thumb.scaled(18, 18, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))));
        }
    }
    if (mRecentItems.empty()) return;
    mMenu->addSeparator();
    QAction* clear = mMenu->addAction(QStringLiteral("Clear Recent Items"));
    clear->setEnabled(!locked);
    if (!locked) QObject::connect(clear, &QAction::triggered, mMenu, [this] { clearRecents(); });
}

// Sorts in memory without storing or checking files, so a path deleted since the last rebuild is
// still listed. The first row has an empty UUID and serves as the prompt; the others use the path
// as UUID.
Value HVRecentsMenu::recentsArray() {
    sortNewestFirst();
    Value list = Value::array();
    list.push_back({{"UUID", ""}, {"title", mRecentItems.empty() ? "-No recent items-" : "-Select an item-"}});
    for (const Value& entry : mRecentItems)
        list.push_back({{"UUID", pathOf(entry)}, {"title", fileName(pathOf(entry))}});
    return list;
}

// ---- Movies ----

HVVideoRecentsMenu::HVVideoRecentsMenu(UserDefaults& defaults, Hooks hooks, MovieHooks movie)
    : HVRecentsMenu(defaults, "recent_videos", std::move(hooks)), mMovie(std::move(movie)) {}

void HVVideoRecentsMenu::setupMenu() {
    // The movie now playing stays listed even when its file went away.
    HVRecentsMenu::setupMenu(mMovie.movieIsCurrentSource && mMovie.movieIsCurrentSource());
    if (mMovie.setupMediaRecentMenu) mMovie.setupMediaRecentMenu();
}

// While a movie plays, its own record survives and the last movie path is left alone; otherwise
// the list is emptied and that path is reset. If the hook names no playing movie, nothing is kept.
void HVVideoRecentsMenu::clearRecents() {
    if (mMovie.movieIsCurrentSource && mMovie.movieIsCurrentSource()) {
        const std::optional<std::string> playing =
            mMovie.mostRecentItemInMenu ? mMovie.mostRecentItemInMenu() : std::nullopt;
        Value kept = Value::array();
        for (const Value& entry : mRecentItems)
            if (playing && pathOf(entry) == *playing) kept.push_back(entry);
        mRecentItems = kept;
    } else {
        mRecentItems = Value::array();
        if (mMovie.setLastMoviePath) mMovie.setLastMoviePath(std::nullopt);
    }
    store();
    setupMenu();
}

// ---- Backdrops ----

HVChromaRecentsMenu::HVChromaRecentsMenu(UserDefaults& defaults, Hooks hooks, std::function<void()> complete)
    : HVRecentsMenu(defaults, "recent_chroma_images", std::move(hooks)), mSetupMediaRecentMenu(std::move(complete)) {}

void HVChromaRecentsMenu::setupMenu() {
    HVRecentsMenu::setupMenu(false);
    if (mSetupMediaRecentMenu) mSetupMediaRecentMenu();
}

}  // namespace hv
