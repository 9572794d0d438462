// An overlay's row in the overlay list: its icon, its 18 × 18 thumbnail and
// a web widget's site icon.
#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QTimer>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/net/NetworkAccess.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/model/OverlaysViewController.h"
#include "scenes/model/PictureBudget.h"
#include "scenes/model/ScenesOutlineWindow.h"
#include "scenes/model/ScenesViewController.h"

namespace hv {

namespace {

// Supplies the small picture shown beside an overlay in the list. nodeIcon chooses between no
// icon, the base class's icon, a drawn text symbol and tinyImage, which tries memory, then the
// thumbnail file, then draws from an avatar, site icon or picture. A site icon takes two passes:
// favIcon starts a background fetch and answers with an empty image, and the arrival clears the
// square in memory and updates the window, so the next tinyImage draws it. The fetcher is shared
// by the process under gFetcherLock; an overlay's own icon state is guarded by its mLock.
constexpr int kTinySide = 18;
constexpr double kFavIconTimeout = 1.0;

std::mutex gFetcherLock;

// One GET over HTTPS on the calling thread, with its own event loop.
std::optional<QByteArray> fetchWithNetwork(const std::string& url, double timeout) {
    if (!QCoreApplication::instance()) {
        HalvoLog("HVOverlay cannot fetch %s without an application", url.c_str());
        return std::nullopt;
    }
    const std::unique_ptr<QNetworkAccessManager> manager = net::makeNetworkAccessManager();
    QNetworkAccessManager& network = *manager;
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setTransferTimeout(int(timeout * 1000));
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A second way out of the loop, in case finished does not arrive: with a timeout of 1.0 the
    // transfer gives up after 1000 ms and this timer fires at 1100 ms.
    QTimer::singleShot(int(timeout * 1000) + 100, &loop, &QEventLoop::quit);
    loop.exec();
    std::optional<QByteArray> body;
    // After the timer has ended the loop the reply may still be running, so both checks are needed
    // before its body counts.
    if (reply->isFinished() && reply->error() == QNetworkReply::NoError) body = reply->readAll();
    reply->abort();
    reply->deleteLater();
    return body;
}

// Hands out a reference to the shared function, so callers hold gFetcherLock while they read or
// replace it.
HVOverlay::URLFetcher& fetcher() {
    static HVOverlay::URLFetcher current = fetchWithNetwork;
    return current;
}

// The list's icons of text overlays, drawn in white: a "T" for text, three
// bars of digits for countdowns, a line with an arrow for tickers.
QImage textIcon(bool countdown, bool ticker) {
    QImage icon(kTinySide, kTinySide, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    if (countdown) {
        // The bars start at x = 2.5, 7.5 and 12.5 and are 3 wide, so the last ends at 15.5, inside
        // the 18 pixels.
        for (int i = 0; i < 3; ++i) painter.drawRoundedRect(QRectF(2.5 + i * 5, 4, 3, 10), 1, 1);
    } else if (ticker) {
        painter.drawRect(QRectF(2, 8, 10, 2));
        painter.drawPolygon(QPolygonF({QPointF(11, 5), QPointF(16, 9), QPointF(11, 13)}));
    } else {
        painter.drawRect(QRectF(3, 3, 12, 2.5));
        painter.drawRect(QRectF(7.75, 3, 2.5, 12));
    }
    return icon;
}

}  // namespace

void HVOverlay::setFavIconFetcher(URLFetcher replacement) {
    std::lock_guard<std::mutex> lock(gFetcherLock);
    // An empty function brings the network fetch back, so fetchFavIcon does not find an empty one
    // to call.
    fetcher() = replacement ? std::move(replacement) : URLFetcher(fetchWithNetwork);
}

QImage HVOverlay::nodeIcon() const {
    if (isHeading()) return QImage();
    if (group()) return HVOutlineItem::nodeIcon();
    // The const is cast away because tinyImage stores what it draws in the overlay.
    auto self = std::const_pointer_cast<HVOverlay>(std::static_pointer_cast<const HVOverlay>(shared_from_this()));
    // A comment is a text too, but its row shows the commenter's avatar, so it leaves before the
    // text symbols.
    if (!isText() || isComment()) return self->tinyImage();
    return textIcon(isCountdown(), isTicker());
}

// Swaps the extension of the cache path: "a.png" gives "a.hvthumb". With no cache path the result
// is empty, and tinyImage then neither reads nor writes a file.
std::filesystem::path HVOverlay::thumbnailPath() const {
    const std::string cache = cachePath();
    if (cache.empty()) return {};
    return std::filesystem::path(cache).replace_extension("hvthumb");
}

QImage HVOverlay::tinyImage() {
    QImage tiny = cachedTinyImage();
    if (!tiny.isNull()) return tiny;
    const std::filesystem::path file = thumbnailPath();
    std::error_code ec;
    if (!file.empty() && std::filesystem::is_regular_file(file, ec)) {
        QImageReader reader(QString::fromStdString(file.string()));
        // The file holds PNG data under an extension that names no picture format, so the content
        // has to decide.
        reader.setDecideFormatFromContent(true);
        QImage stored = readPictureWithinBudget(reader, "An overlay's thumbnail");
        if (!stored.isNull()) {
            if (stored.size() != QSize(kTinySide, kTinySide))
                stored = stored.scaled(kTinySide, kTinySide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            setCachedTinyImage(stored);
            return stored;
        }
    }
    const QImage source = isComment() ? avatar() : isWeb() ? favIcon() : image();
    tiny = QImage(kTinySide, kTinySide, QImage::Format_ARGB32_Premultiplied);
    tiny.fill(Qt::transparent);
    // Nothing to draw yet (a site icon on its way, a missing file): an empty
    // square that is neither kept nor written.
    if (source.isNull()) return tiny;
    {
        // The braces end the painter before the image is cached and saved.
        QPainter painter(&tiny);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isComment()) {
            OverlaysViewController* main = OverlaysViewController::sharedController();
            if (main && main->hasRoundAvatars()) {
                QPainterPath circle;
                circle.addRoundedRect(QRectF(0, 0, kTinySide, kTinySide), 9, 9);
                painter.setClipPath(circle);
            }
        }
        // The whole source, fitted: a square of its longer side, centred on it.
        const double side = std::max(source.width(), source.height());
        // A 100 × 50 source gives side 100 and the rectangle (0, -25, 100, 100). Scaled by 18/100,
        // the picture covers rows 4.5 to 13.5 and the rest stays transparent.
        const QRectF from((source.width() - side) / 2, (source.height() - side) / 2, side, side);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(QRectF(0, 0, kTinySide, kTinySide), source, from);
    }
    setCachedTinyImage(tiny);
    if (!file.empty()) {
        // QSaveFile replaces the target at commit, so a failed write leaves an earlier thumbnail
        // intact. The failure is just logged, and the drawn image is still returned.
        QSaveFile out(QString::fromStdString(file.string()));
        if (!out.open(QIODevice::WriteOnly) || !tiny.save(&out, "PNG") || !out.commit())
            HalvoLog("HVOverlay cannot write the thumbnail %s", file.c_str());
    }
    return tiny;
}

std::optional<std::string> HVOverlay::favIconURL(const std::string& address) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t slash = address.find('/', from);
        parts.push_back(address.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    if (parts.size() < 3) return std::nullopt;
    std::string host = parts[2];
    host = host.substr(0, host.find(':'));
    if (host.empty()) return std::nullopt;
    return "https://" + host + "/favicon.ico";
}

QImage HVOverlay::favIcon() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mFavIcon.isNull() || mFavIconRequested) return mFavIcon;
        // Set under the same lock as the check, so two threads asking at once start one fetch
        // between them.
        mFavIconRequested = true;
    }
    fetchFavIcon();
    return QImage();
}

// The icon is fetched off the caller's thread; the row is refreshed when it arrives.
void HVOverlay::fetchFavIcon() {
    const std::optional<std::string> url = favIconURL(webURL());
    if (!url) return;
    URLFetcher fetch;
    {
        std::lock_guard<std::mutex> lock(gFetcherLock);
        // The function is copied so that the lock is not held during the network call; replacing
        // the fetcher later does not touch this request.
        fetch = fetcher();
    }
    std::weak_ptr<HVOverlay> weakSelf = std::static_pointer_cast<HVOverlay>(shared_from_this());
    DispatchQueue::global().async([weakSelf, url = *url, fetch] {
        std::optional<QByteArray> data = fetch(url, kFavIconTimeout);
        QImage icon;
        if (data) {
            QBuffer buffer(&*data);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            icon = readPictureWithinBudget(reader, "A site icon");
        }
        if (icon.isNull()) {
            HalvoLog("HVOverlay has no site icon from %s", url.c_str());
            return;
        }
        std::shared_ptr<HVOverlay> self = weakSelf.lock();
        if (!self) return;
        {
            std::lock_guard<std::mutex> lock(self->mLock);
            self->mFavIcon = icon;
            // The old square must go together with the new icon, or tinyImage would keep returning
            // it.
            self->mCachedTinyImage = QImage();
        }
        DispatchQueue::main().async([weakSelf] {
            std::shared_ptr<HVOverlay> self = weakSelf.lock();
            ScenesViewController* main = ScenesViewController::sharedController();
            ScenesOverlayWindow* window = main ? main->overlayWindow() : nullptr;
            if (self && window) window->update(self);
        });
    });
}

}  // namespace hv
