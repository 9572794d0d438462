// The stage's screen-share menu: the displays, the frontmost application and
// every application with windows (its windows as a submenu), and the picks
// that point the program's screen grabber at one of them.

#include <QAction>
#include <QMenu>
#include <algorithm>

#include "platform/screen/ScreenConnection.h"
#include "ui/stage/HVPlayerLayer.h"
#include "video/screen/ScreenGrabController.h"

namespace hv {

namespace {

// Rebuilds one menu from the grabber's present state and turns a pick in it into a new grabber
// state. populateScreenMenuItem fills the menu and returns the entry that matches the grabber; the
// entries carry their ids into one of the four picked methods. Those change the grabber under its
// output lock, set the label text, store keys in the current scene and finish in afterScreenPick.
// The flags, process id and window number together describe one choice, so a pick has to bring
// them into line with each other before the menu is filled again.
bool lessByName(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
}

}  // namespace

QAction* HVPlayerLayer::populateScreenMenuItem() {
    if (!mScreenMenu) {
        mScreenMenu = new QMenu(this);
        mScreenMenu->setObjectName("screenMenu");
    }
    // The menu object is kept and only its entries are renewed. clear() deletes the actions the
    // menu owns, so an action returned by an earlier call must not be used after this.
    mScreenMenu->clear();
    ScreenGrabController* grabber = mController ? mController->sgc() : nullptr;
    // Without a grabber the menu stays empty and the label keeps its earlier text.
    if (!grabber) return nullptr;
    std::string shown = "Entire Screen";
    QAction* answer = nullptr;

    const std::map<int64_t, std::string> apps = grabber->getUIAppList();
    const std::map<int64_t, std::map<uint32_t, std::string>> windows = grabber->getUIWindowList();
    // The map is ordered by process id, so the entries are copied out to be sorted by name. The
    // stable sort leaves applications of equal name in ascending order of process id.
    std::vector<std::pair<int64_t, std::string>> sorted(apps.begin(), apps.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return lessByName(a.second, b.second); });
    for (const auto& [pid, name] : sorted) {
        QAction* item = new QAction(QString::fromStdString(name), mScreenMenu);
        item->setCheckable(true);
        // The pid and name are copied into the handler, because the loop's own variables are gone
        // when the entry is triggered.
        connect(item, &QAction::triggered, this, [this, pid = pid, name = name] { appPicked(pid, name); });
        // A window number of 0 means the application as a whole. When one window is shared, the
        // loop over the windows below sets the check mark instead.
        if (grabber->windowID() == 0 && grabber->appPid() == pid) {
            item->setChecked(true);
            shown = name;
            answer = item;
        }
        const auto own = windows.find(pid);
        // One window makes no submenu: an application with 1 window stays a plain entry, one with
        // 2 gets both listed.
        if (own != windows.end() && own->second.size() >= 2) {
            std::vector<std::pair<uint32_t, std::string>> list(own->second.begin(), own->second.end());
            std::stable_sort(list.begin(), list.end(),
                             [](const auto& a, const auto& b) { return lessByName(a.second, b.second); });
            auto* submenu = new QMenu(QString::fromStdString(name), mScreenMenu);
            for (const auto& [number, title] : list) {
                QAction* window = submenu->addAction(QString::fromStdString(title));
                window->setCheckable(true);
                connect(window, &QAction::triggered, this,
                        [this, pid = pid, number = number, name = name, title = title] {
                            windowPicked(pid, number, name, title);
                        });
                // The window number alone is not enough; the process id has to match too.
                if (number == grabber->windowID() && pid == grabber->appPid()) {
                    window->setChecked(true);
                    shown = title;
                    item->setChecked(true);  // the application shows its window is the one
                    answer = item;
                }
            }
            item->setMenu(submenu);
        }
        mScreenMenu->addAction(item);
    }

    // A failed connection counts as no displays, and then neither the displays nor Current
    // Application are added.
    std::unique_ptr<screen::ScreenConnection> connection = screen::ScreenConnection::open();
    const std::vector<screen::DisplayInfo> displays =
        connection ? connection->activeDisplays() : std::vector<screen::DisplayInfo>{};
    if (!displays.empty()) {
        // The applications are already in the menu, so the rest is inserted above the first of
        // them. With no applications this is null, and Qt appends instead.
        QAction* first = mScreenMenu->actions().isEmpty() ? nullptr : mScreenMenu->actions().first();
        QAction* top = mScreenMenu->insertSeparator(first);
        QAction* current = new QAction("Current Application", mScreenMenu);
        current->setCheckable(true);
        connect(current, &QAction::triggered, this, [this] { currentPicked(); });
        // This comes after the applications' loop, so it replaces a label and answer found there.
        if (grabber->currentApp()) {
            current->setChecked(true);
            shown = "Current Application";
            answer = current;
        }
        mScreenMenu->insertAction(top, current);
        // From here on top marks the place the displays go before. The finished order is displays,
        // separator, Current Application, separator, applications.
        top = mScreenMenu->insertSeparator(current);
        // The main display at the very top, the others directly below it.
        std::vector<unsigned> ids;
        // The first display stands in when none is marked as main.
        unsigned mainID = displays.front().id;
        for (const screen::DisplayInfo& d : displays) {
            ids.push_back(d.id);
            if (d.isMain) mainID = d.id;
        }
        const std::vector<std::string> titles = stage::displayMenuTitles(ids, mainID);
        // Inserting at position 1 reverses the others: ids 1, 2, 3 with main 1 give {1, 2} and
        // then {1, 3, 2}. The titles are read with the same index, so displayMenuTitles has to use
        // this order too.
        std::vector<unsigned> order = {mainID};
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] != mainID) order.insert(order.begin() + 1, ids[i]);
        // Runs backwards because each display is inserted above the one before: for {1, 3, 2}
        // first 2, then 3 above it, then 1 at the top. The test before the decrement ends the loop
        // at 0 without wrapping the unsigned index.
        for (std::size_t i = order.size(); i-- > 0;) {
            QAction* display = new QAction(QString::fromStdString(titles[i]), mScreenMenu);
            display->setCheckable(true);
            connect(display, &QAction::triggered, this,
                    [this, id = order[i], title = titles[i]] { displayPicked(id, title); });
            // The application picks leave whichDisplay as it was, so a matching display number
            // counts only while both flags are off.
            if (!grabber->singleApp() && !grabber->currentApp() && grabber->whichDisplay() == order[i]) {
                display->setChecked(true);
                shown = titles[i];
                answer = display;
            }
            mScreenMenu->insertAction(top, display);
            top = display;
        }
    }
    mItems["popupTextLayer"].text = shown;
    // Also asks for the repaint that brings the new label text to the screen.
    updateCheckboxes();
    return answer;
}

namespace {

// Makes a pick's changes under one lock, so a thread holding the same lock can't meet a new
// process id beside an old window number. The mutex is recursive, so a setter may take it again on
// this thread. Without a controller or grabber the change is skipped.
template <typename Change>
void changeGrabber(StageController* controller, Change change) {
    ScreenGrabController* grabber = controller ? controller->sgc() : nullptr;
    if (!grabber) return;
    std::lock_guard<std::recursive_mutex> guard(grabber->outputArrayLock());
    controller->setResetZoom(true);
    change(*grabber);
}

}  // namespace

void HVPlayerLayer::displayPicked(std::uint32_t display, const std::string& title) {
    changeGrabber(mController, [&](ScreenGrabController& g) {
        g.setCurrentApp(false);
        g.setSingleApp(false);
        g.setAppPid(0);
        g.setWindowID(0);
        g.setWhichDisplay(display);
    });
    mItems["popupTextLayer"].text = title;
    for (const char* key : {"CURRENT_APP", "SHARE_APP", "SHARE_WINDOW", "SHARE_WINDOW_ID"})
        mController->stageSetObjectForCurrentScene(Value(), key);
    afterScreenPick();
}

// The display number stays untouched; the flag alone makes the menu check Current Application
// rather than a display.
void HVPlayerLayer::currentPicked() {
    changeGrabber(mController, [&](ScreenGrabController& g) {
        g.setCurrentApp(true);
        g.setSingleApp(false);
        g.setAppPid(0);
        g.setWindowID(0);
    });
    mItems["popupTextLayer"].text = "Current Application";
    mController->stageSetObjectForCurrentScene(true, "CURRENT_APP");
    for (const char* key : {"SHARE_APP", "SHARE_WINDOW", "SHARE_WINDOW_ID"})
        mController->stageSetObjectForCurrentScene(Value(), key);
    afterScreenPick();
}

// The grabber gets the process id, which is good only while that process runs, and the scene keeps
// the name.
void HVPlayerLayer::appPicked(std::int64_t pid, const std::string& name) {
    changeGrabber(mController, [&](ScreenGrabController& g) {
        g.setCurrentApp(false);
        g.setSingleApp(true);
        g.setAppPid(pid);
        g.setWindowID(0);
    });
    mItems["popupTextLayer"].text = name;
    mController->stageSetObjectForCurrentScene(name, "SHARE_APP");
    for (const char* key : {"SHARE_WINDOW", "SHARE_WINDOW_ID"})
        mController->stageSetObjectForCurrentScene(Value(), key);
    afterScreenPick();
}

// singleApp stays true for a window, so the crop check box treats it like an application and works
// on ZOOM_APPS. The window number is what sets this pick apart from appPicked.
void HVPlayerLayer::windowPicked(std::int64_t pid, std::uint32_t window, const std::string& name,
                                 const std::string& title) {
    changeGrabber(mController, [&](ScreenGrabController& g) {
        g.setCurrentApp(false);
        g.setSingleApp(true);
        g.setAppPid(pid);
        g.setWindowID(window);
    });
    mItems["popupTextLayer"].text = title;
    mController->stageSetObjectForCurrentScene(name, "SHARE_APP");
    mController->stageSetObjectForCurrentScene(title, "SHARE_WINDOW");
    mController->stageSetObjectForCurrentScene(window, "SHARE_WINDOW_ID");
    afterScreenPick();
}

// The check box comes first, since a change between display and application changes its text and
// setting. The source is switched only if the screen isn't already on, so a new pick there doesn't
// switch again.
void HVPlayerLayer::afterScreenPick() {
    updateCheckboxes();
    if (mController && mController->currentSource() != stage::kScreen) mController->screenPicked(false);
}

}  // namespace hv
