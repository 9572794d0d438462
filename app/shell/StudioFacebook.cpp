/*
 * Builds the Facebook destination for the studio and connects it to the main window, the
 * preferences window and the browser through a set of callbacks. The make method picks the
 * pop-ups, fills the hooks, constructs the destination with empty hooks and installs the full set
 * once its address is known. A sign-in runs from the showLoginSheet hook through the request
 * interceptor, or the page's address change, to handleAuthToken. The place picker, sponsor and
 * add-by-id windows are created on first use and held by QPointer, so one destroyed elsewhere is
 * simply made again. The picker is shared by the main window and the scheduling sheet.
 */
#include "app/shell/StudioFacebook.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QGeoPositionInfoSource>
#include <QNetworkCookie>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "app/controller/ViewController.h"
#include "app/shell/MainControls.h"
#include "app/shell/MainWindow.h"
#include "app/shell/StudioDestinationHooks.h"
#include "destinations/facebook/FacebookLogin.h"
#include "destinations/facebook/HLFacebookDestination.h"
#include "engine/destination/MyWebView.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/net/NetworkAccess.h"
#include "ui/controls/HVPopupButtonWidget.h"
#include "destinations/facebook/FacebookConstants.h"
#include "ui/windows/HVAddByIDWindowController.h"
#include "ui/windows/HVMapPicker.h"
#include "ui/windows/HVSponsorWindowController.h"
#include "ui/windows/HVPrefsWindowController.h"
#include "ui/windows/HVSchedulingWindowController.h"
#include "platform/foundation/BinaryPropertyList.h"

namespace hv {
namespace {

// Watches the sign-in sheet's requests (redirects included): the loopback
// guard of test builds first, then the rewrites of the sign-in, and the
// redirect to the login-success page, which is caught before it loads and
// handed to the destination on the main queue.
class FacebookLoginInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    // The parent must be the sign-in page: interceptRequest casts it back to a QWebEnginePage to
    // load a rewritten dialog there, and Qt deletes the interceptor with that page.
    FacebookLoginInterceptor(HLFacebookDestination* facebook, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), mFacebook(facebook) {}
    // The state value of the dialog being opened, set before the page loads it, since each request
    // that gets as far as rewriteLoginRequest is judged with it.
    void setState(std::string state) { mState = std::move(state); }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        // Tested before anything else, so a refused address is neither taken for the end of the
        // sign-in nor redirected.
        if (!net::guardAllows(url)) {
            info.block(true);
            return;
        }
        const UserDefaults& defaults = UserDefaults::standard();
        // Only a main-frame request may end the sign-in; an image, script or inner frame whose
        // address matches the success page goes on to the rewrite step instead.
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
            facebook::classifyLoginPage(url, defaults) == facebook::LoginPage::LoginSuccess) {
            info.block(true);
            // Kept fully encoded, so that escaped separators in the address stay escaped until
            // handleAuthToken reads it.
            const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
            // A local copy keeps `this` out of the queued block: the next sign-in deletes the
            // interceptor, possibly before the block has run. The address is copied for the same
            // reason, as `info` lasts only for this call.
            HLFacebookDestination* facebook = mFacebook;
            DispatchQueue::main().async([facebook, address] {
                facebook->hideWebViewWithError(0);
                facebook->handleAuthToken(address);
            });
            return;
        }
        // No replacement means that the request goes out as it is.
        const facebook::LoginRewrite rewrite = facebook::rewriteLoginRequest(url, defaults, mState);
        if (!rewrite.replacement) return;
        // The dialog Facebook moved to another of its hosts, asked again there
        // with that host's redirect: the engine fails a request redirected to
        // the same address with another query, so the page loads it instead
        // (which cancels the request on its way).
        auto* page = qobject_cast<QWebEnginePage*>(parent());
        if (page && info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
            rewrite.replacement->adjusted(QUrl::RemoveQuery) == url.adjusted(QUrl::RemoveQuery)) {
            // Queued, so the load starts after this callback has returned to the engine. With the
            // page as context the call is dropped if the page goes first, and the replacement is
            // copied because `rewrite` is a local.
            QMetaObject::invokeMethod(
                page, [page, replacement = *rewrite.replacement] { page->load(replacement); }, Qt::QueuedConnection);
            return;
        }
        info.redirect(*rewrite.replacement);
    }

private:
    HLFacebookDestination* mFacebook;
    std::string mState;
};

// The destination's scheduling sheet: the sheet's delegate calls go to the
// destination, which owns this (its schedulingWindow).
class FacebookScheduling : public SchedulingWindow, public HVSchedulingWindowControllerDelegate {
public:
    using ShowMap = std::function<void(const std::optional<std::string>&, HVSchedulingWindowController&)>;
    // The sheet receives *this while this object is still being constructed. mSheet is declared
    // last and so initialised last, which means mFacebook and mShowMap are already set should the
    // sheet call its delegate at once.
    FacebookScheduling(HLFacebookDestination& facebook, QWidget* mainWindow, ShowMap showMap)
        : mFacebook(facebook),
          mShowMap(std::move(showMap)),
          mSheet(new HVSchedulingWindowController(UserDefaults::standard(), *this, false)) {
        mSheet->setObjectName(QStringLiteral("schedulingSheet"));
        mSheet->setMainWindow(mainWindow);
    }
    ~FacebookScheduling() override { delete mSheet.data(); }  // gone already when the main window took it down

    // Does nothing once the sheet has been destroyed along with the main window, because the
    // QPointer is then null.
    void showSchedulingWindow() override {
        if (mSheet) mSheet->showSchedulingWindow();
    }

    void scheduleVidaFor(double date, const std::string& title, const std::string& description,
                         const std::optional<QByteArray>& jpeg, const std::optional<std::string>& location, int privacy,
                         bool /*mfk: YouTube's alone*/, std::function<void()> completion) override {
        HLFacebookDestination::ScheduleRequest request;
        // The sheet counts seconds from the property list date origin, the request from 1970: a
        // date of 0 becomes kDateOriginSince1970 itself, and 60 becomes one minute after it.
        request.start = date + plist::kDateOriginSince1970;
        request.title = title;
        request.description = description;
        request.image = jpeg;
        request.place = location;
        request.privacy = privacy;
        // The destination's int result is dropped, so the sheet's completion runs the same way
        // whatever the value. The completion is moved into the callback because it may be called
        // after this method has returned.
        mFacebook.scheduleVidaFor(request, false, [completion = std::move(completion)](int) {
            if (completion) completion();
        });
    }
    bool profileStream() override { return mFacebook.profileStream(); }
    bool hasLocation() override { return mFacebook.hasLocation(); }
    std::string whereString() override { return mFacebook.whereString(); }
    std::string whichID() override { return mFacebook.whichID(); }
    int crossPostingForID(const std::string& pageID) override { return mFacebook.crossPostingForID(pageID); }
    // Passes the sheet along as the opener, so the picked place goes back to the sheet and not to
    // the main window's post.
    void showMapForLocation(const std::optional<std::string>& placeID, HVSchedulingWindowController& sheet) override {
        if (mShowMap) mShowMap(placeID, sheet);
    }

private:
    HLFacebookDestination& mFacebook;
    ShowMap mShowMap;
    // Deleted by this class's destructor unless the main window did so first; the QPointer makes
    // both orders work.
    QPointer<HVSchedulingWindowController> mSheet;
};

}  // namespace

// The main window as the place picker's opener: its place button anchors the
// picker, and a place picked there tags the post and redraws the button.
class StudioFacebook::MainWindowPlace : public HVMapPicker::Parent {
public:
    MainWindowPlace(HLFacebookDestination& facebook, MainControls& controls) : mFacebook(facebook), mControls(controls) {}
    QWidget* theLocButton() override { return mControls.locButton(); }
    // The destination stores the place first and the button is then drawn from what the
    // destination reports, not from `place`. If no id results, the button gets false, and a
    // missing name becomes an empty string.
    void setLocation(const Value& place) override {
        mFacebook.setLocation(place);
        HalvoLog("place tagged: %s", mFacebook.locationName().value_or("none").c_str());
        mControls.setLocation(mFacebook.locationId().has_value(), mFacebook.locationName().value_or(""));
    }

private:
    HLFacebookDestination& mFacebook;
    MainControls& mControls;
};

StudioFacebook::StudioFacebook() = default;
// The add-by-id sheet hangs on the main window while it shows, the place
// picker on its opener's window; the windows may have taken them along.
StudioFacebook::~StudioFacebook() {
    // A window already destroyed by its parent has left a null QPointer here, and deleting null
    // does nothing.
    delete mAddByID.data();
    delete mMapPicker.data();
    delete mSponsor.data();
    delete mMenu.data();
}

// Builds the menu once for this object. Later calls return at once, and the existing actions serve
// the newer destination because they look up mMade each time they are used.
void StudioFacebook::buildMenu(ViewController* controller, MainWindow* window) {
    if (mMenu) return;
    QMenuBar* bar = window->menuBar();
    mMenu = new QMenu(QStringLiteral("Facebook"), bar);
    mMenu->setWindowTitle(QStringLiteral("Facebook"));  // the pop-up's name among the desktop's windows
    mMenu->setObjectName(QStringLiteral("facebookMenu"));
    // Help stays the last menu.
    QAction* before = nullptr;
    // If no menu is titled Help, `before` stays null and insertMenu appends the new menu at the
    // end of the bar.
    for (QAction* action : bar->actions())
        if (action->menu() && action->menu()->title() == QStringLiteral("Help")) before = action;
    bar->insertMenu(before, mMenu);
    QAction* event = mMenu->addAction(QStringLiteral("Add an Event..."));
    QAction* group = mMenu->addAction(QStringLiteral("Add a Group..."));
    // Only for a signed-in Facebook with its targets loaded.
    auto ready = [this, controller] {
        // The order matters: mMade is dereferenced only after it is known to be set and the
        // controller has confirmed it as the current destination.
        return mMade && controller->isCurrentDestination(mMade) && mMade->loginProcessCompleted();
    };
    // The entries are enabled or disabled afresh at each opening, so sign-in changes need not
    // notify the menu.
    QObject::connect(mMenu, &QMenu::aboutToShow, mMenu, [event, group, ready] {
        const bool on = ready();
        event->setEnabled(on);
        group->setEnabled(on);
    });
    // Asked again on the click, since the destination may have changed or signed out after the
    // menu opened.
    QObject::connect(event, &QAction::triggered, mMenu, [this, ready] {
        if (ready()) mMade->addAnEvent();
    });
    QObject::connect(group, &QAction::triggered, mMenu, [this, ready] {
        if (ready()) mMade->addAGroup();
    });
}

// Runs on each make with a window: it replaces the opener and the click handler, so both refer to
// the newest destination.
void StudioFacebook::wireMainWindowPlace(MainWindow* window, HLFacebookDestination* made) {
    MainControls& controls = *window->controls();
    mMainPlace = std::make_unique<MainWindowPlace>(*made, controls);
    // Draws the button from the place the destination already holds, before anything is picked in
    // this session.
    controls.setLocation(made->locationId().has_value(), made->locationName().value_or(""));
    controls.locClicked = [made] {
        // Editing ends first, as at any click outside the fields.
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        made->showMap();
    };
}

// Collects the callbacks through which the sponsor sheet reads and changes the destination's
// sponsors. The preferences window is looked up on each call because it may not exist yet, and
// `prefs` itself may be empty.
HVSponsorWindowController::Owner StudioFacebook::sponsorOwner(HLFacebookDestination* facebook,
                                                             std::function<HVPrefsWindowController*()> prefs) {
    // The preferences' own sponsor field shows what the sheet stored.
    auto refresh = [prefs] {
        if (HVPrefsWindowController* window = prefs ? prefs() : nullptr) window->sponsorIDChanged();
    };
    HVSponsorWindowController::Owner owner;
    owner.getSponsorID = [facebook](const std::string& pageID) { return facebook->getSponsorID(pageID); };
    // Stored first and refreshed second, so the preferences field is told of the change only when
    // the new value is in place.
    owner.setSponsorID = [facebook, refresh](const std::string& sponsorID, const std::string& pageID) {
        facebook->setSponsorID(sponsorID, pageID);
        refresh();
    };
    owner.removeSponsorIDForPage = [facebook, refresh](const std::string& pageID) {
        facebook->removeSponsorIDForPage(pageID);
        refresh();
    };
    owner.setSponsors = [facebook] { facebook->setSponsors(); };
    owner.showHelp = [] {
        const std::string host = hostSetting(facebook::HOST_FACEBOOK_WEB, UserDefaults::standard()).value_or("");
        if (!host.empty())
            QDesktopServices::openUrl(
                QUrl(QString::fromStdString("https://" + host + HVSponsorWindowController::kHelpPath)));
    };
    return owner;
}

// Gives the picker its access to the Graph, the window levels and the device's position. `window`
// may be null, as when the scheduling sheet opens the picker in a studio without a window.
HVMapPicker::Owner StudioFacebook::mapPickerOwner(ViewController* controller, HLFacebookDestination* facebook,
                                                 MainWindow* window) {
    HVMapPicker::Owner owner;
    owner.getDataFromFacebook = [facebook](const std::string& path,
                                           const facebook::QueryFields& query) -> std::optional<Value> {
        const std::optional<QUrl> url = facebook::graphURL(UserDefaults::standard(), path, query);
        // The token is read for each request, so a picker kept open across sign-ins uses the
        // current one. It goes to the call separately from the address, and a missing token or
        // address gives an empty answer with no request sent.
        const std::optional<std::string> token = facebook->userAccessToken();
        if (!url || !token) return std::nullopt;
        return facebook->graph().getDataFromFacebook(*url, *token).items;
    };
    owner.setHUDWindowLevels = [controller](int level) { controller->setHUDWindowLevels(level); };
    // Guarded because the picker may still be there when the main window is gone; raising then
    // does nothing.
    QPointer<QWidget> main(window);
    owner.raiseMainWindow = [main] {
        if (main) main->raise();
    };
    // May return null where the platform offers no position source; otherwise `parent` owns the
    // result.
    owner.makeLocationSource = [](QObject* parent) { return QGeoPositionInfoSource::createDefaultSource(parent); };
    return owner;
}

std::unique_ptr<HLFacebookDestination> StudioFacebook::make(ViewController* controller, MainWindow* window,
                                                            std::function<HVPrefsWindowController*()> prefs) {
    // Without a window the destination fills these member pop-ups, which nothing displays; with
    // one, the main window's own replace all four.
    HVPopupButton* postWhere = &mPostWhere;
    HVPopupButton* postAs = &mPostAs;
    HVPopupButton* privacy = &mPrivacy;
    HVPopupButton* schedule = &mSchedule;
    if (window) {
        postWhere = window->controls()->postWherePopUp();
        postAs = window->controls()->postAsPopUp();
        privacy = window->controls()->privacyPopUp();
        schedule = window->controls()->schedulePopUp();
    }
    facebook::FacebookHooks hooks;
    // Comes before the assignments below, so a hook set here specifically for Facebook wins over a
    // shared one of the same name.
    fillSharedDestinationHooks(hooks, controller);
    hooks.starting = [controller] { return controller->starting(); };
    hooks.earlyStart = [controller] { return controller->earlyStart(); };
    // Posted to the main queue with its arguments copied: the caller goes on at once and the
    // controller acts later. Hooks that return a value, such as `starting`, run directly on the
    // caller's thread instead.
    hooks.askAboutResuming = [controller](bool check, bool starting) {
        DispatchQueue::main().async([controller, check, starting] { controller->askAboutResuming(check, starting); });
    };
    hooks.setFinishingBeforeQuitting = [controller](bool v) { controller->setFinishingBeforeQuitting(v); };
    // Asks the window system for the keys held now, where the modifiers Qt remembers date from the
    // last event it received.
    hooks.altKeyHeld = [] { return bool(QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier); };

    hooks.showDestinationSpinner = [controller] {
        DispatchQueue::main().async([controller] { controller->showDestinationSpinnerAfterDelay(); });
    };
    hooks.hideDestinationSpinner = [controller] {
        DispatchQueue::main().async([controller] { controller->hideDestinationSpinner(); });
    };
    hooks.internetErrorHappened = [controller](bool retry) {
        DispatchQueue::main().async([controller, retry] { controller->internetErrorHappened(retry); });
    };
    hooks.showLoginButtonAfterFailure = [controller] {
        DispatchQueue::main().async([controller] { controller->setShowLoginButtonAfterFailure(true); });
    };
    // The preferences window's Facebook pane (main thread, where the destination calls these).
    hooks.setPrefsPageMenu = [prefs](const std::vector<std::pair<std::string, std::string>>& pages,
                                     const std::optional<std::string>& selected) {
        if (HVPrefsWindowController* window = prefs ? prefs() : nullptr) window->setPageMenu(pages, selected);
    };
    // Without a preferences window the answer is an empty page id, not an error.
    hooks.prefsPageID = [prefs] {
        HVPrefsWindowController* window = prefs ? prefs() : nullptr;
        return window ? window->pageID() : std::string();
    };
    hooks.setPrefsCrossPostingPages = [prefs](const std::string& page, const Value& entries) {
        if (HVPrefsWindowController* window = prefs ? prefs() : nullptr) window->setCrossPostingPages(page, entries);
    };
    hooks.clearPrefsSponsor = [prefs](const std::string& page) {
        if (HVPrefsWindowController* window = prefs ? prefs() : nullptr) window->clearSponsorIDForPage(page);
    };
    hooks.appVersion = [] { return ViewController::appVersion(); };
    hooks.updateFBPrefs = [prefs] {
        if (HVPrefsWindowController* window = prefs ? prefs() : nullptr) window->updateFBPrefs();
    };

    // Constructed with empty hooks because several of the real ones capture the destination's
    // address, which exists only from here on. They are installed by setHooks further down.
    auto facebook = std::make_unique<HLFacebookDestination>(controller, postWhere, postAs, privacy, schedule,
                                                            facebook::FacebookHooks{});
    // Stays valid after the unique_ptr is returned, since moving the pointer does not move the
    // object.
    HLFacebookDestination* made = facebook.get();
    // Opens the sign-in at `dialog`. Delegate, user agent and interceptor are all in place before
    // the load, so the very first request is already watched.
    hooks.showLoginSheet = [this, controller, made](const QUrl& dialog) {
        // The web view is shared through a static accessor and made only if there is none. The
        // next line relies on the constructor having registered the new view there, as its result
        // is used without a null check.
        if (!MyWebView::loginWebView()) mLoginWebView = std::make_unique<MyWebView>(controller);
        MyWebView* web = MyWebView::loginWebView();
        web->setupDelegate(made);
        web->setUserAgentMobile(true);
        if (QWebEnginePage* page = web->webView()->page()) {
            // Deleting the previous interceptor also drops its urlChanged connection, as it was
            // the context object. Otherwise an older handler would still answer the same redirect.
            delete mInterceptor.data();
            auto* interceptor = new FacebookLoginInterceptor(made, page);
            mInterceptor = interceptor;
            // For a dialog ending in ?state=a%7Cb this yields a|b; a dialog without a state yields
            // an empty string.
            interceptor->setState(QUrlQuery(dialog).queryItemValue("state", QUrl::FullyDecoded).toStdString());
            page->setUrlRequestInterceptor(interceptor);
            // Where the redirect was not caught as a request, the page's address still shows it.
            QObject::connect(page, &QWebEnginePage::urlChanged, interceptor, [made](const QUrl& url) {
                // The same test as in the interceptor, for the page's address. The signal arrives
                // on the main thread, so the destination is called directly, again closing the
                // sheet before handling the token.
                if (facebook::classifyLoginPage(url, UserDefaults::standard()) != facebook::LoginPage::LoginSuccess)
                    return;
                made->hideWebViewWithError(0);
                made->handleAuthToken(url.toString(QUrl::FullyEncoded).toStdString());
            });
        }
        if (QDialog* sheet = web->sheet()) sheet->resize(facebook::kDialogWidth, facebook::kDialogHeight);
        web->webView()->load(dialog);
        web->show();
    };
    // A permission re-request: the sign-in again, asking for what is missing.
    hooks.rerequest = [controller, made] {
        // Marked before doLogin, so the destination already counts as re-requesting when the
        // sign-in begins.
        made->setRequesting();
        controller->setupButtonUI();
        controller->doLogin();
    };
    hooks.rerequestForSSE = [controller, made] {
        // Both marks are set before doLogin starts the new sign-in; unlike the hook above, this
        // one leaves the buttons as they are.
        made->rerequestForSSE();
        made->setRequesting();
        controller->doLogin();
    };
    // Returns without waiting for the user; the answer comes later through `answered`, and the
    // sheet's second value is ignored.
    hooks.askAmbientMode = [controller](std::function<void(int)> answered) {
        controller->view().beginSheet(
            AlertHost::MainWindow,
            {"Ambient Mode is Turned On",
             "Ambient streams will disappear from your timeline when the broadcast ends. Are you sure that you want to "
             "go live with ambient mode?",
             {"Go Vida", "Turn Off and Go Vida", "Cancel"}},
            [answered = std::move(answered)](int answer, bool) { answered(answer); });
    };
    if (window) hooks.deleteSignInCookies = [](bool partial) {
        // Read once, so every cookie in this pass is judged against the same moment.
        const double now = double(QDateTime::currentSecsSinceEpoch());
        MyWebView::deleteLoginCookies([partial, now](const QNetworkCookie& cookie) {
            // False keeps the cookie: those of hosts other than the configured Facebook ones are
            // never considered for deletion.
            if (!facebook::cookieForWebHosts(cookie.domain().toStdString(), UserDefaults::standard())) return false;
            // A session cookie has no expiry date, so it is passed on as an empty value and not as
            // some time in 1970 or earlier.
            const std::optional<double> expiry =
                cookie.isSessionCookie() ? std::nullopt
                                         : std::optional<double>(double(cookie.expirationDate().toSecsSinceEpoch()));
            const bool goes = facebook::deleteCookieAtSignOut(expiry, partial, now);
            // Logs the cookie's name alone, never its value.
            if (!goes) HalvoLog("keeping cookie '%s'", cookie.name().constData());
            return goes;
        });
    };
    // The sign-in sheet's cookies are known by the time a sign-out deletes them.
    if (window) MyWebView::followLoginCookies();
    hooks.showAddByIDSheet = [this, made, window](bool event) {
        // True on first use and again after the main window has destroyed the sheet, which clears
        // the QPointer.
        if (!mAddByID) {
            HVAddByIDWindowController::Owner owner;
            owner.validateAndAddGroup = [made](const std::string& id, bool isEvent) {
                return made->validateAndAddGroup(id, isEvent);
            };
            // Looked up on each call, so a changed host setting applies to a sheet that already
            // exists.
            owner.webHost = [] {
                return hostSetting(facebook::HOST_FACEBOOK_WEB, UserDefaults::standard()).value_or("");
            };
            mAddByID = new HVAddByIDWindowController(std::move(owner));
            mAddByID->setMainWindow(window);
        }
        mAddByID->showSheet(event);
    };
    hooks.showSponsorWindow = [this, made, prefs](const std::string& pageID, const std::string& pageName) {
        HVPrefsWindowController* window = prefs ? prefs() : nullptr;
        if (!mSponsor) mSponsor = new HVSponsorWindowController(sponsorOwner(made, prefs));
        // The hook receives the id before the name, while the sheet takes the name first. Both are
        // strings, so the compiler would not notice a swap.
        mSponsor->showSponsorSheetWith(pageName, pageID, window);
    };
    if (window)
        hooks.showMap = [this, controller, made, window](const std::optional<std::string>& placeID) {
            // The opener is made by wireMainWindowPlace, near the end of make; before that there
            // is no button to anchor the picker to.
            if (!mMainPlace) return;
            // The scheduling sheet uses this same picker. The opener is passed with each showing,
            // which decides who receives the picked place.
            if (!mMapPicker) mMapPicker = new HVMapPicker(mapPickerOwner(controller, made, window));
            mMapPicker->showMapWithLocID(placeID, mMainPlace->theLocButton(), mMainPlace.get());
        };
    // The local `hooks` is moved from here, so any hook has to be assigned above this line.
    made->setHooks(std::move(hooks));
    // Set even without a window; the menu's `ready` test reads it later to find the newest
    // destination.
    mMade = made;
    if (window) {
        buildMenu(controller, window);
        wireMainWindowPlace(window, made);
    }
    // Set up with or without a main window, unlike the showMap hook, because the picker is
    // anchored to the sheet's own button.
    auto showMap = [this, controller, made, window](const std::optional<std::string>& placeID,
                                                     HVSchedulingWindowController& sheet) {
        if (!mMapPicker) mMapPicker = new HVMapPicker(mapPickerOwner(controller, made, window));
        mMapPicker->showMapWithLocID(placeID, sheet.theLocButton(), &sheet);
    };
    made->setSchedulingWindow(std::make_shared<FacebookScheduling>(*made, window, std::move(showMap)));
    return facebook;
}

}  // namespace hv
