#include "app/shell/StudioYouTube.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

#include "app/controller/ViewController.h"
#include "app/shell/MainControls.h"
#include "app/shell/MainWindow.h"
#include "destinations/youtube/HLYoutubeDestination.h"
#include "destinations/youtube/HVYouTube.h"
#include "platform/foundation/Dispatch.h"
#include "platform/mainthread/MainThread.h"
#include "ui/controls/HVPopupButtonWidget.h"

namespace hv {

StudioYouTube::StudioYouTube() = default;

StudioYouTube::~StudioYouTube() { delete mWaitSheet.data(); }

std::unique_ptr<HLYoutubeDestination> StudioYouTube::make(ViewController* controller, MainWindow* window) {
    HVPopupButton* privacy = &mPrivacy;
    HVPopupButton* schedule = &mSchedule;
    if (window) {
        privacy = window->controls()->privacyPopUp();
        schedule = window->controls()->schedulePopUp();
    }
    // The browser seam: the desktop's handler of https addresses (xdg-open).
    auto openInBrowser = [](const QUrl& address) { QDesktopServices::openUrl(address); };
    if (!mYouTube)
        mYouTube = std::make_shared<youtube::HVYouTube>(UserDefaults::standard(), openInBrowser, []() {
            const std::string account = ViewController::accountID();
            return account.empty() ? std::nullopt : std::optional<std::string>(account);
        });

    youtube::YouTubeHooks hooks;
    hooks.displayInlineWelcomeMessage = [controller](const std::string& text, const std::string& button) {
        mainthread::runOrPost([controller, text, button] { controller->displayInlineWelcomeMessage(text, button); });
    };
    hooks.linkErrorHappened = [controller](const std::string& title, const std::string& details,
                                           const std::string& button, const std::string& link) {
        controller->linkErrorHappened(title, details, button, link);
    };
    hooks.startStreamWithDict = [controller](const Value& dict, bool resuming, bool seamless) {
        controller->startStreamWithDict(dict, resuming, seamless);
    };
    hooks.running = [controller] { return controller->running(); };
    hooks.starting = [controller] { return controller->starting(); };
    hooks.stopping = [controller] { return controller->stopping(); };
    hooks.askAboutResuming = [controller](bool check, bool starting) {
        DispatchQueue::main().async([controller, check, starting] { controller->askAboutResuming(check, starting); });
    };
    hooks.setWaitingForYouTube = [controller](bool waiting) {
        mainthread::runOrPost([controller, waiting] { controller->setWaitingForYouTube(waiting); });
    };
    hooks.updateCopyLinkMenus = [controller] {
        DispatchQueue::main().async([controller] { controller->updateCopyLinkMenus(); });
    };
    hooks.showNotification = [controller](const std::string& title, const std::string& text) {
        mainthread::runOrPost([controller, title, text] { controller->live().showNotification(title, text); });
    };
    hooks.setViewsButtonValue = [controller](const Value& count) {
        mainthread::runOrPost([controller, count] { controller->setViewsButtonValue(count); });
    };
    hooks.renderHeight = [controller] { return int(controller->renderDestinationSize().height); };
    hooks.openURL = [openInBrowser](const std::string& url) {
        mainthread::runOrPost([openInBrowser, url] { openInBrowser(QUrl(QString::fromStdString(url))); });
    };
    hooks.showSignInWait = [this, window](std::function<void()> cancel) {
        delete mWaitSheet.data();
        auto* sheet =
            new QMessageBox(QMessageBox::Information, "Sign In to YouTube",
                            "Continue signing in to YouTube in your web browser.", QMessageBox::Cancel, window);
        sheet->setObjectName("youTubeSignInSheet");
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(sheet, &QMessageBox::rejected, sheet, [cancel] { cancel(); });
        mWaitSheet = sheet;
        sheet->open();
    };
    hooks.closeSignInWait = [this] {
        mainthread::runOrPost([sheet = mWaitSheet] {
            if (!sheet) return;
            QObject::disconnect(sheet, &QMessageBox::rejected, nullptr, nullptr);
            sheet->close();
        });
    };
    return std::make_unique<HLYoutubeDestination>(controller, privacy, schedule, mYouTube, std::move(hooks));
}

}  // namespace hv
