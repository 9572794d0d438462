// Web widgets: the page in an off-screen web view, photographed into the
// overlay at the widget's own rate, and the web editor's changes.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "scenes/model/HVOverlay.h"

namespace hv {

namespace {

// Keeps a web page in an off-screen view and copies snapshots of it into the overlay's image
// caches. setupWebURL asks the shared OverlayWebViews for a view on the main queue; when
// navigation ends, the overlay is marked as loaded and updateWeb takes the first picture and sizes
// the overlay to it. setWeb and unSetupWebURL take the view out of mWebView under mWebViewLock and
// pass it to the main queue. The snapping flag makes updateWeb skip a turn while a snapshot is
// under way.
std::atomic<OverlayWebViews*> gWebViews{nullptr};

// How long a new page loads before the sounds' interceptor sees its requests.
constexpr double kSoundProtocolDelay = 5.0;

bool hasWebScheme(const std::string& text) {
    std::string head = text.substr(0, 8);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

std::string lastPathComponent(const std::string& address) {
    std::string trimmed = address;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return std::filesystem::path(trimmed).filename().string();
}

}  // namespace

OverlayWebViews* OverlayWebViews::shared() { return gWebViews.load(); }
void OverlayWebViews::setShared(OverlayWebViews* views) { gWebViews.store(views); }

void HVOverlay::registerForSoundProtocol(bool yes) {
    if (OverlayWebViews* views = OverlayWebViews::shared()) views->registerForSoundProtocol(yes);
}

bool HVOverlay::hasWebView() const {
    std::lock_guard<std::mutex> lock(mWebViewLock);
    return mWebView != nullptr;
}

void HVOverlay::setupWebURL() {
    std::weak_ptr<HVOutlineItem> weak = weak_from_this();
    DispatchQueue::main().async([weak] {
        auto overlay = std::dynamic_pointer_cast<HVOverlay>(weak.lock());
        if (!overlay) return;
        registerForSoundProtocol(false);
        DispatchQueue::main().asyncAfter(kSoundProtocolDelay, [] { registerForSoundProtocol(true); });
        const std::string url = overlay->webURL();
        // An existing view is kept, so whoever wants a new one has to take the old one out first,
        // as setWeb does.
        if (overlay->hasWebView() || url.empty()) return;
        OverlayWebViews* views = OverlayWebViews::shared();
        if (!views) return;
        HalvoLog("Setting up widget");
        // The callback holds the overlay weakly, because the overlay owns the view and a strong
        // pointer could keep both alive.
        std::shared_ptr<OverlayWebView> view = views->webView(url, overlay->webWidth(), overlay->webHeight(), [weak] {
            if (auto loaded = std::dynamic_pointer_cast<HVOverlay>(weak.lock())) loaded->webViewDidFinishNavigation();
        });
        std::lock_guard<std::mutex> lock(overlay->mWebViewLock);
        overlay->mWebView = std::move(view);
    });
}

void HVOverlay::webViewDidFinishNavigation() {
    // Comes before updateWeb, which returns at once while the content is not loaded.
    setContentLoaded(true);
    updateWeb(true);
}

void HVOverlay::updateWeb(bool resize) {
    std::shared_ptr<OverlayWebView> view;
    {
        std::lock_guard<std::mutex> lock(mWebViewLock);
        // The local pointer keeps the view alive through the snapshot call without holding the
        // lock.
        view = mWebView;
    }
    if (!contentLoaded() || !view || !view->canSnapshot() || snapping()) return;
    setSnapping(true);
    std::weak_ptr<HVOutlineItem> weak = weak_from_this();
    view->snapshot([weak, resize](const QImage& snapshot) {
        auto overlay = std::dynamic_pointer_cast<HVOverlay>(weak.lock());
        if (!overlay) return;
        {
            // A view released while the snapshot was taken: the picture is dropped.
            std::lock_guard<std::mutex> lock(overlay->mWebViewLock);
            if (!overlay->mWebView || snapshot.isNull()) {
                overlay->setSnapping(false);
                return;
            }
        }
        const QImage picture = convertToCGImage(snapshot);
        overlay->setCachedImage(picture);
        overlay->setCachedImageCGImage(picture);
        overlay->setCiImageCache({});
        if (resize) overlay->setupForSize({double(picture.width()), double(picture.height())});
        // Cleared last, so that no new snapshot starts while this picture is still being stored.
        overlay->setSnapping(false);
    });
}

void HVOverlay::unSetupWebURL() {
    HalvoLog("Unsetting up widget");
    clearCache();
    setCachedImageCGImage(QImage());
    std::shared_ptr<OverlayWebView> view;
    {
        std::lock_guard<std::mutex> lock(mWebViewLock);
        view = std::move(mWebView);
    }
    std::weak_ptr<HVOutlineItem> weak = weak_from_this();
    // The view is released on the main thread, where it lives.
    DispatchQueue::main().async([weak, view]() mutable {
        view.reset();
        auto overlay = std::dynamic_pointer_cast<HVOverlay>(weak.lock());
        if (!overlay) return;
        // Cleared a second time, since a snapshot callback that had passed its check before the
        // view was taken may have stored a picture since.
        overlay->setCachedImageCGImage(QImage());
        overlay->setContentLoaded(false);
    });
}

void HVOverlay::setWeb(const std::optional<std::string>& address, const std::string& title, std::int32_t width,
                       std::int32_t height, std::int32_t fps, bool fullScreen) {
    // Read before setWebURL replaces the address it comes from.
    const std::string oldName = lastPathComponent(webURL());
    if (address && !address->empty()) {
        std::string text = *address;
        if (!hasWebScheme(text)) text = "https://" + text;
        setWebURL(text);
    }
    setWebWidth(width);
    setWebHeight(height);
    setWebFPS(fps);
    setWebFullScreen(fullScreen);
    std::string name = title;
    // A title that still equals the old address's last part follows the new address: "clock"
    // becomes "timer" for "example.com/timer". A title of the user's own stays.
    if (name == oldName && address) name = lastPathComponent(*address);
    setTitle(name.empty() ? "Widget" : name);
    if (fullScreen && width > 0 && height > 0) {
        const image::Size canvas = canvasSize();
        // The smaller ratio fits the whole page: 800 × 600 on a 1920 × 1080 canvas gives min(2.4,
        // 1.8) = 1.8.
        setScale(std::min(float(canvas.width) / float(width), float(canvas.height) / float(height)));
    }
    setContentLoaded(false);
    std::shared_ptr<OverlayWebView> view;
    {
        std::lock_guard<std::mutex> lock(mWebViewLock);
        view = std::move(mWebView);
    }
    if (view) DispatchQueue::main().async([view]() mutable { view.reset(); });
    setupWebURL();
    setCachedTinyImage(QImage());
    // tinyImage returns the square in memory if there is one and derives its file from the cache
    // path, so both are changed before it is called.
    setCachePath(cachePath("favicon.png").string());
    tinyImage();
    magnify(0, centerPoint());
}

}  // namespace hv
