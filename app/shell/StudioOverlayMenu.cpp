#include "app/controller/ViewController.h"

#include "app/shell/StudioOverlayMenu.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>

#include "app/controller/AppDelegate.h"
#include "app/shell/AppServices.h"
#include "app/shell/FilePanel.h"
#include "app/shell/MainWindow.h"
#include "app/shell/StudioEditors.h"
#include "app/shell/StudioListWindows.h"
#include "app/shell/StudioMenus.h"
#include "app/shell/StudioHintPopover.h"
#include "ui/windows/OverlayWindowController.h"
#include "foundation/HalvoLogger.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv {
namespace {

// The application's small pictures of text items, drawn as a letter.
QIcon letterIcon(const std::string& name) {
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setPen(Qt::black);
    QFont font = painter.font();
    font.setPixelSize(name.size() > 1 ? 7 : 13);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(picture.rect(), Qt::AlignCenter, name == "ticker" ? "T>" : QString::fromStdString(name));
    return QIcon(picture);
}

}  // namespace

StudioOverlayMenu::StudioOverlayMenu(ViewController& controller, MainWindow& window, AppServices& services)
    : mController(controller), mWindow(window), mServices(services) {}

StudioOverlayMenu::~StudioOverlayMenu() = default;

AppHintPopover* StudioOverlayMenu::hintPopover() {
    if (!mHint) mHint = std::make_unique<StudioHintPopover>(mWindow.previewView());
    return mHint.get();
}

void StudioOverlayMenu::chooseFile(const std::string& message, FileKind kind,
                                   std::function<void(int returnCode, std::optional<std::string> path)> done) {
    openFilePanel(&mWindow, message,
                  kind == FileKind::Image ? AppDelegate::acceptedImageFormats()
                                          : AppDelegate::acceptedMovieOverlayFormats(),
                  [done](std::optional<std::string> path) { done(path ? 1 : 0, path); });
}

void StudioOverlayMenu::showTextBox(const std::shared_ptr<HVOverlay>& overlay, bool countdown) {
    if (StudioEditors* editors = mServices.editors()) editors->pickText().showTextBoxForOverlay(overlay, countdown);
}

void StudioOverlayMenu::showWebSheet(const std::shared_ptr<HVOverlay>& overlay) {
    if (StudioEditors* editors = mServices.editors()) editors->pickWeb().showWebSheetForOverlay(overlay);
}

// The overlays window asks: an animated overlay, or the movie source with its sound.
void StudioOverlayMenu::askAboutThisMovieFile(const std::string& path) {
    if (StudioListWindows* lists = mServices.listWindows()) lists->overlayWindow().askAboutThisMovieFile(path, std::nullopt);
}

image::Rect StudioOverlayMenu::previewAreaFrame() {
    QWidget* preview = mWindow.previewView();
    if (!preview) return {};
    const QRect r(preview->mapTo(&mWindow, QPoint(0, 0)), preview->size());
    // Window coordinates with the origin at the lower left.
    return {double(r.x()), double(mWindow.height() - r.bottom() - 1), double(r.width()), double(r.height())};
}

void StudioOverlayMenu::showOverlayMenu(const MenuModel& model) {
    if (!mMenu) {
        mMenu = mWindow.menuBar()->addMenu("Overlays");
        mMenu->setWindowTitle("Overlays");  // the pop-up's name among the desktop's windows
    }
    mMenu->clear();
    for (const MenuItem& item : model) {
        if (item.separator) {
            mMenu->addSeparator();
            continue;
        }
        QAction* action = mMenu->addAction(QString::fromStdString(item.title));
        action->setEnabled(item.pickable());
        // The Window menu carries the overlays window's key already.
        if (item.action != "showOverlays")
            action->setShortcut(StudioMenus::shortcutFor(item.keyEquivalent, item.modifiers));
        if (!item.imageName.empty()) action->setIcon(letterIcon(item.imageName));
        if (!item.image.isNull()) action->setIcon(QIcon(QPixmap::fromImage(item.image)));
        if (!item.represented.empty()) {
            action->setCheckable(true);
            action->setChecked(item.state == MenuItem::State::On);
        }
        // The item is chosen by its model (its action and its overlay's UUID),
        // never by a pointer kept from an older menu.
        QObject::connect(action, &QAction::triggered, &mWindow,
                         [this, item] { mController.overlayMenuItemPicked(item); });
    }
    // The resize items: one step bigger or smaller around the overlay's centre.
    mMenu->addSeparator();
    mBigger = mMenu->addAction("Make Overlay Bigger");
    mBigger->setObjectName("overlayBiggerItem");
    QObject::connect(mBigger, &QAction::triggered, &mWindow, [this] { mController.overlayBiggerPicked(); });
    mSmaller = mMenu->addAction("Make Overlay Smaller");
    mSmaller->setObjectName("overlaySmallerItem");
    QObject::connect(mSmaller, &QAction::triggered, &mWindow, [this] { mController.overlaySmallerPicked(); });
    setOverlayResizeEnabled(mController.overlayResizeItemsEnabled());
}

void StudioOverlayMenu::setOverlayResizeEnabled(bool enabled) {
    for (QAction* action : {mBigger.data(), mSmaller.data()})
        if (action) action->setEnabled(enabled);
}

}  // namespace hv
