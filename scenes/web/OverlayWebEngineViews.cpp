/*
 * Loads widget pages in real but off-screen windows and grabs pictures of them. The factory owns
 * one profile and passes it to every view it makes; a view starts loading in its constructor,
 * reports success through `finished`, and can be photographed from then on. Callers ask
 * canSnapshot before snapshot, which answers later from the event loop. The sound interceptor sits
 * on the shared profile, so installing or removing it affects all the views together.
 */
#include "scenes/web/OverlayWebEngineViews.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "foundation/HalvoLogger.h"
#include "platform/net/WebPageGuard.h"

namespace hv {

namespace {

constexpr int kOffset = 2000;          // points beyond the visible area
constexpr int kLoadTimeoutMs = 30000;  // the page's time-out

class WebEngineOverlayView : public OverlayWebView {
public:
    WebEngineOverlayView(QWebEngineProfile* profile, const std::string& url, int width, int height,
                         std::function<void()> finished)
        : mView(new QWebEngineView) {
        // The page is a child of the view and goes with it. It is guarded before the first load
        // starts.
        auto* page = new QWebEnginePage(profile, mView);
        net::guardWebPage(page);
        page->setBackgroundColor(Qt::transparent);
        mView->setPage(page);
        mView->setAttribute(Qt::WA_TransparentForMouseEvents);
        mView->setAttribute(Qt::WA_TranslucentBackground);
        mView->setAttribute(Qt::WA_ShowWithoutActivating);
        mView->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        mView->setFocusPolicy(Qt::NoFocus);
        // A width or height of 0 or less becomes 1, so the window always has an area.
        mView->setFixedSize(std::max(width, 1), std::max(height, 1));
        QRect visible(0, 0, 0, 0);
        if (QScreen* screen = QGuiApplication::primaryScreen()) visible = screen->availableGeometry();
        // With an available area of 1920 by 1080 at the origin, right() is 1919 and bottom() 1079,
        // so the window lands at 3919, 3079. Without a screen the empty rectangle gives -1 for
        // both, hence 1999, 1999.
        mView->move(visible.right() + kOffset, visible.bottom() + kOffset);
        QPointer<QWebEngineView> view = mView;
        // A failed load leaves mLoaded false and never calls `finished`, so canSnapshot keeps
        // answering no. The view is the connection's context: deleting it in the destructor also
        // ends the use of `this` here.
        QObject::connect(page, &QWebEnginePage::loadFinished, mView, [this, finished](bool ok) {
            mTimeout.stop();
            if (!ok) {
                HalvoLog("widget page did not load");
                return;
            }
            mLoaded = true;
            if (finished) finished();
        });
        mTimeout.setSingleShot(true);
        QObject::connect(&mTimeout, &QTimer::timeout, mView, [view] {
            if (view) view->stop();
        });
        QWebEngineHttpRequest request{QUrl(QString::fromStdString(url))};
        // Always from the network, never from a cache.
        request.setHeader("Cache-Control", "no-cache");
        request.setHeader("Pragma", "no-cache");
        // The window is shown although nobody sees it, because a hidden view is not drawn and
        // would leave nothing to grab.
        mView->show();
        mView->load(request);
        mTimeout.start(kLoadTimeoutMs);
    }
    ~WebEngineOverlayView() override {
        mTimeout.stop();
        delete mView;
    }

    bool canSnapshot() override { return mView && mLoaded && !mSnapping; }

    void snapshot(std::function<void(const QImage&)> done) override {
        mSnapping = true;
        // The timer's context is the view, so if the view is deleted first, `done` is never
        // called.
        QPointer<QWebEngineView> view = mView;
        // After the events now pending, so the page has drawn what it loaded.
        QTimer::singleShot(0, mView, [this, view, done] {
            QImage picture;
            if (view) picture = view->grab().toImage();
            // Cleared before `done` runs, so the callback may already ask for the next snapshot.
            mSnapping = false;
            done(picture);
        });
    }

private:
    QWebEngineView* mView;
    QTimer mTimeout;
    bool mLoaded = false;
    bool mSnapping = false;
};

}  // namespace

OverlayWebEngineViews::OverlayWebEngineViews() : mProfile(new QWebEngineProfile) {
    // A profile without a storage name keeps nothing on disk.
    QWebEngineSettings* settings = mProfile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    mProfile->setHttpCacheType(QWebEngineProfile::NoCache);
}

OverlayWebEngineViews::~OverlayWebEngineViews() {
    // Unregistered only if this instance is the shared one; another that has taken its place
    // stays.
    if (OverlayWebViews::shared() == this) OverlayWebViews::setShared(nullptr);
    mProfile->setUrlRequestInterceptor(nullptr);
    // Deletion waits for the event loop, as a profile has to outlive the pages that use it.
    mProfile->deleteLater();
}

std::shared_ptr<OverlayWebView> OverlayWebEngineViews::webView(const std::string& url, int width, int height,
                                                               std::function<void()> finished) {
    return std::make_shared<WebEngineOverlayView>(mProfile, url, width, height, std::move(finished));
}

void OverlayWebEngineViews::registerForSoundProtocol(bool yes) {
    // Asking for registration without an interceptor counts as not registered.
    mRegistered = yes && mInterceptor;
    mProfile->setUrlRequestInterceptor(mRegistered ? mInterceptor : nullptr);
}

void OverlayWebEngineViews::setSoundInterceptor(QWebEngineUrlRequestInterceptor* interceptor) {
    mInterceptor = interceptor;
    // A new interceptor is only remembered until registerForSoundProtocol(true) installs it; null
    // takes the old one off the profile at once, so no pointer to it stays there.
    if (!interceptor) registerForSoundProtocol(false);
}

}  // namespace hv
