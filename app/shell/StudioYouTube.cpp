/*
 * Builds the studio's YouTube destination and joins it to the controller, the main window and the
 * sheets a YouTube session needs. `make` creates the shared YouTube object, its holder and the
 * upload progress window when they are absent and reuses them on later calls, while the hooks and
 * the sign-in wait are set anew each time. Calls from YouTube come in through those hooks; the
 * ones that touch widgets are mostly handed to the main thread with their arguments copied. The
 * scheduling sheet works the other way, turning the user's form into a request to the destination.
 * The destructor takes the upload hooks and the sign-in wait back, since the shared object can
 * outlive this one.
 */
#include "app/shell/StudioYouTube.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "app/controller/DesktopLiveServices.h"
#include "app/controller/ViewController.h"
#include "app/shell/MainControls.h"
#include "app/shell/MainWindow.h"
#include "app/shell/StudioYouTubeUpload.h"
#include "destinations/youtube/HLYoutubeDestination.h"
#include "destinations/youtube/HVYouTube.h"
#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/Dispatch.h"
#include "platform/mainthread/MainThread.h"
#include "ui/controls/HVPopupButtonWidget.h"
#include "ui/windows/CommentWindowController.h"
#include "ui/windows/HVProgressWindowController.h"
#include "ui/windows/HVSchedulingWindowController.h"

namespace hv {

namespace {

// The destination's scheduling sheet (YouTube's form: made for kids, no
// place); the sheet closes once the destination has answered.
class YouTubeScheduling : public SchedulingWindow, public HVSchedulingWindowControllerDelegate {
public:
    // `mYouTube` is declared before `mSheet`, so the reference is already bound when the sheet's
    // constructor receives `*this` as its delegate.
    YouTubeScheduling(HLYoutubeDestination& youTube, QWidget* mainWindow)
        : mYouTube(youTube), mSheet(new HVSchedulingWindowController(UserDefaults::standard(), *this, true)) {
        mSheet->setObjectName(QStringLiteral("schedulingSheet"));
        mSheet->setMainWindow(mainWindow);
    }
    // The sheet was given this object as its delegate, so it must not outlive it. If the sheet has
    // already been destroyed, the pointer is null and the delete does nothing.
    ~YouTubeScheduling() override { delete mSheet.data(); }

    void showSchedulingWindow() override {
        if (mSheet) mSheet->showSchedulingWindow();
    }
    void scheduleVidaFor(double date, const std::string& title, const std::string& description,
                         const std::optional<QByteArray>& jpeg, const std::optional<std::string>& location, int privacy,
                         bool mfk, std::function<void()> completion) override {
        // The sheet counts seconds from the property list date origin, the request from 1970: a
        // `date` of 0 becomes exactly `kDateOriginSince1970`.
        HLYoutubeDestination::ScheduleRequest request;
        request.start = date + plist::kDateOriginSince1970;
        request.title = title;
        request.description = description;
        request.jpeg = jpeg;
        request.location = location;
        request.privacy = privacy;
        request.mfk = mfk;
        // The result number is ignored, so the sheet's completion runs whatever the answer was.
        // The callback captures only the completion, not this object, so it does not depend on the
        // sheet still being there.
        mYouTube.scheduleVida(request, [completion = std::move(completion)](int) {
            mainthread::runOrPost([completion] {
                if (completion) completion();
            });
        });
    }
    bool profileStream() override { return false; }
    bool hasLocation() override { return false; }
    std::string whereString() override { return ""; }
    std::string whichID() override { return ""; }
    int crossPostingForID(const std::string&) override { return 0; }
    bool madeForKidsChannel() override { return mYouTube.youTube().mfk(); }
    // YouTube broadcasts carry no place.
    void showMapForLocation(const std::optional<std::string>&, HVSchedulingWindowController&) override {}

private:
    // Borrowed: the destination must outlive this object.
    HLYoutubeDestination& mYouTube;
    QPointer<HVSchedulingWindowController> mSheet;
};

}  // namespace

StudioYouTube::StudioYouTube() = default;

StudioYouTube::~StudioYouTube() {
    // The sheet and the hooks go before the members they use: the sign-in callbacks capture
    // `this`, and the upload hooks were built with the progress window, so they are cleared before
    // that window is deleted.
    delete mWaitSheet.data();
    if (mYouTube) mYouTube->setUploadHooks({});
    if (mYouTube) mYouTube->setSignInWait({});
    delete mProgress.data();
}

std::unique_ptr<HLYoutubeDestination> StudioYouTube::make(ViewController* controller, MainWindow* window) {
    // Without a main window the destination works on this object's own two pop-ups, so this object
    // must then outlive the destination.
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
            // Asked anew at each call rather than stored; an empty account ID is passed on as no
            // value.
            const std::string account = ViewController::accountID();
            return account.empty() ? std::nullopt : std::optional<std::string>(account);
        });
    if (!mProgress) mProgress = new HVProgressWindowController();
    mProgress->setObjectName("youTubeUploadProgress");
    // Set on every call, because the controller, the window or a recreated progress window may
    // differ from the last time.
    mYouTube->setUploadHooks(studioUploadHooks(controller, window, mProgress));
    if (!mHolder) mHolder = std::make_unique<StudioYouTubeHolder>(mYouTube);

    // The hooks keep `controller` and `window` as bare pointers, so both must outlive the last
    // call, including calls still queued for the main thread.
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
    // These three need an answer at once, so they read the controller on the caller's own thread
    // instead of posting.
    hooks.running = [controller] { return controller->running(); };
    hooks.starting = [controller] { return controller->starting(); };
    hooks.stopping = [controller] { return controller->stopping(); };
    // Queued, so the hook returns to YouTube's code without waiting for the question to be dealt
    // with.
    hooks.askAboutResuming = [controller](bool check, bool starting) {
        DispatchQueue::main().async([controller, check, starting] { controller->askAboutResuming(check, starting); });
    };
    hooks.setWaitingForYouTube = [controller](bool waiting) {
        mainthread::runOrPost([controller, waiting] { controller->setWaitingForYouTube(waiting); });
    };
    hooks.updateCopyLinkMenus = [controller] {
        DispatchQueue::main().async([controller] { controller->updateCopyLinkMenus(); });
    };
    hooks.messageOkClicked = [controller] { controller->dismissEndMessage(); };
    hooks.updateCategoryMenu = [controller] {
        DispatchQueue::main().async([controller] { controller->updateCategoryMenu(); });
    };
    hooks.showNotification = [controller](const std::string& title, const std::string& text) {
        mainthread::runOrPost([controller, title, text] { controller->live().showNotification(title, text); });
    };
    hooks.setViewsButtonValue = [controller](const Value& count) {
        mainthread::runOrPost([controller, count] { controller->setViewsButtonValue(count); });
    };
    hooks.makeReactionAnimation = [](const std::string& emoji) {
        mainthread::runOrPost([emoji] {
            // Looked up when the reaction runs; with no comment window of this type the cast gives
            // null and the reaction is dropped.
            if (auto* window = dynamic_cast<CommentWindowController*>(CommentWindow::shared()))
                window->makeReactionAnimation(emoji, {});
        });
    };
    hooks.askOnMainWindow = [window](const std::string& title, const std::string& text, const std::string& button,
                                     std::function<void()> chosen) {
        mainthread::runOrPost([window, title, text, button, chosen] {
            auto* sheet = new QMessageBox(QMessageBox::Warning, QString::fromStdString(title),
                                          QString::fromStdString(text), QMessageBox::Cancel, window);
            sheet->setObjectName("youTubeQuestionSheet");
            QPushButton* yes = sheet->addButton(QString::fromStdString(button), QMessageBox::AcceptRole);
            sheet->setDefaultButton(yes);
            sheet->setWindowModality(Qt::WindowModal);
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            // Only the added button runs `chosen`; Cancel or closing the sheet does nothing more.
            // The action is posted, so it does not run inside the sheet's own click signal.
            QObject::connect(sheet, &QMessageBox::buttonClicked, sheet, [yes, chosen](QAbstractButton* clicked) {
                if (clicked == yes && chosen) mainthread::post(chosen);
            });
            // `open` returns at once, so the caller learns the choice only through `chosen`.
            sheet->open();
        });
    };
    hooks.renderHeight = [controller] { return int(controller->renderDestinationSize().height); };
    hooks.openURL = [openInBrowser](const std::string& url) {
        mainthread::runOrPost([openInBrowser, url] { openInBrowser(QUrl(QString::fromStdString(url))); });
    };
    hooks.copyToClipboard = [](const std::string& text, bool asURL) {
        mainthread::runOrPost([text, asURL] {
            if (asURL)
                DesktopLiveServices::putOnClipboard(text);
            else
                QGuiApplication::clipboard()->setText(QString::fromStdString(text));
        });
    };
    auto made = std::make_unique<HLYoutubeDestination>(controller, privacy, schedule, mYouTube, std::move(hooks));
    // The scheduling window keeps a reference to the destination it is given to, so it can be made
    // only once `made` exists. Without a main window none is set.
    if (window) made->setSchedulingWindow(std::make_shared<YouTubeScheduling>(*made, window));
    youtube::HVYouTube::SignInWait wait;
    wait.show = [this, window](std::function<void()> cancel) {
        // At most one wait sheet exists: a second sign-in replaces the first one's sheet. Unlike
        // `close`, this does not switch threads, so it must be called on the main thread.
        delete mWaitSheet.data();
        auto* sheet =
            new QMessageBox(QMessageBox::Information, "Sign In to YouTube",
                            "Continue signing in to YouTube in your web browser.", QMessageBox::Cancel, window);
        sheet->setObjectName("youTubeSignInSheet");
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // Emitted for the Cancel button, Escape and closing the sheet alike, so each of them
        // cancels the sign-in.
        QObject::connect(sheet, &QMessageBox::rejected, sheet, [cancel] { cancel(); });
        mWaitSheet = sheet;
        sheet->open();
    };
    wait.close = [this] {
        // The guarded pointer is copied when `close` is called. If that sheet is deleted before
        // this runs, for instance by a new `show`, the copy turns null and the newer sheet stays
        // open.
        mainthread::runOrPost([sheet = mWaitSheet] {
            if (!sheet) return;
            // Closing a message box counts as rejecting it, so without this disconnect a finished
            // sign-in would call `cancel`.
            QObject::disconnect(sheet, &QMessageBox::rejected, nullptr, nullptr);
            sheet->close();
        });
    };
    mYouTube->setSignInWait(std::move(wait));
    return made;
}

}  // namespace hv
