#include "engine/destination/HLStreamKeyDestination.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "foundation/HalvoLogger.h"
#include "engine/SettingsKeys.h"

namespace hv {

HLStreamKeyDestination::HLStreamKeyDestination(DestinationViewController* viewController, HVPopupButton* postWhere,
                                               UserDefaults& defaults)
    : HVDestination(viewController, defaults), mPostWherePopUp(postWhere) {}

std::shared_ptr<HVStreamKeyWindowController> HLStreamKeyDestination::streamKeyWindow() const {
    std::lock_guard<std::mutex> lock(mWindowLock);
    return mStreamKeyWindow;
}

void HLStreamKeyDestination::setStreamKeyWindow(std::shared_ptr<HVStreamKeyWindowController> window) {
    std::lock_guard<std::mutex> lock(mWindowLock);
    mStreamKeyWindow = std::move(window);
}

void HLStreamKeyDestination::setup() {
    if (streamKeyWindow()) return;
    auto window = std::make_shared<HVStreamKeyWindowController>(viewController(), defaults());
    window->loadWindow();
    setStreamKeyWindow(window);
}

void HLStreamKeyDestination::validateKeys() {
    std::shared_ptr<HVStreamKeyWindowController> window = streamKeyWindow();
    const std::string last = window ? window->lastStreamURL().value_or("") : "";
    if (window && window->fullPathForURL()) {
        HalvoLog("streaming to %s", HVStreamKeyWindowController::urlForLog(last).c_str());
        updateFavIcon();
    } else {
        HalvoLog("streaming to %s but entry is not there", HVStreamKeyWindowController::urlForLog(last).c_str());
        if (viewController()) viewController()->resetDestination();
    }
}

void HLStreamKeyDestination::updateFavIcon() {
    std::shared_ptr<HVStreamKeyWindowController> window = streamKeyWindow();
    if (!window) return;
    if (std::optional<std::string> last = window->lastStreamURL())
        window->favIconFor(*last);
    else
        window->favIconFor("");
}

void HLStreamKeyDestination::makeStreamKeyMenu() {
    if (!mPostWherePopUp) return;
    HVMenu& menu = mPostWherePopUp->themenu();
    menu.removeAllItems();

    HVMenuItem addNew;
    addNew.title = HVPopupButton::attributedTitle("Add New Stream Key...");
    addNew.representedObject = kNewKeyItem;
    addNew.target = this;
    addNew.action = "streamKeyPicked:";
    addNew.handler = [this](HVMenuItem&) { streamKeyPicked(); };
    HVMenuItem* toSelect = menu.addItem(std::move(addNew));

    const Value stored = defaults().objectForKey(kStreamURLsKey);
    if (stored.is_array() && !stored.empty()) {
        menu.addSeparator();
        HVMenuItem title;
        title.title = HVPopupButton::attributedTitle("Recent Items", true);
        title.enabled = false;
        menu.addItem(std::move(title));
        bool newest = true;
        for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
            if (!it->is_string()) continue;
            HVMenuItem item;
            item.title = HVPopupButton::attributedTitle(it->get<std::string>());
            item.representedObject = *it;
            item.target = this;
            item.action = "recentStreamPicked:";
            item.handler = [this](HVMenuItem& picked) { recentStreamPicked(picked); };
            HVMenuItem* added = menu.addItem(std::move(item));
            if (newest) toSelect = added;
            newest = false;
        }
    }
    mPostWherePopUp->selectItem(toSelect);
}

void HLStreamKeyDestination::recentStreamPicked(HVMenuItem& item) {
    if (!item.representedObject.is_string()) return;
    const std::string url = item.representedObject.get<std::string>();
    std::vector<std::string> urls;
    const Value stored = defaults().objectForKey(kStreamURLsKey);
    if (stored.is_array())
        for (const Value& entry : stored)
            if (entry.is_string() && entry.get<std::string>() != url) urls.push_back(entry.get<std::string>());
    urls.push_back(url);
    defaults().setObject(kStreamURLsKey, Value(urls));
    destinationSelected();
}

void HLStreamKeyDestination::streamKeyPicked() {
    if (!streamKeyWindow()) setup();
    streamKeyWindow()->showStreamKeySheet();
}

void HLStreamKeyDestination::updateStreamKeyMenu() {
    makeStreamKeyMenu();
    if (mPostWherePopUp) mPostWherePopUp->updateState();
}

void HLStreamKeyDestination::destinationSelected() {
    if (mPostWherePopUp) mPostWherePopUp->themenu().removeAllItems();
    updateStreamKeyMenu();
    updateFavIcon();
}

QImage HLStreamKeyDestination::startButtonIcon() {
    std::shared_ptr<HVStreamKeyWindowController> window = streamKeyWindow();
    if (!window) return QImage();
    const std::optional<std::string> fullPath = window->fullPathForURL();
    if (fullPath && fullPath->find("facebook") != std::string::npos) return imageNamed("f");
    if (!fullPath) return QImage();
    return window->favIcon();
}

QImage HLStreamKeyDestination::imageNamed(const std::string& name) {
    // Images ship in resources/images beside the program, or in the source tree
    // while developing.
    const QString file = QString::fromStdString(name) + QStringLiteral(".png");
    for (const QString& folder :
         {QCoreApplication::applicationDirPath() + QStringLiteral("/resources/images"), QStringLiteral(":/images")}) {
        const QString path = QDir(folder).filePath(file);
        if (QFile::exists(path)) return QImage(path);
    }
    return QImage();
}

}  // namespace hv
