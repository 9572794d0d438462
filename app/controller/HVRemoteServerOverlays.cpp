// The remote control's overlay and movie names: the overlay list and
// dictionary, an overlay's thumbnail, the recent movies, a movie's thumbnail,
// and the setters that toggle an overlay and play a movie.
#include "app/controller/ViewController.h"

#include "app/controller/HVRemoteServerController.h"

#include <QBuffer>
#include <QFileIconProvider>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <filesystem>

#include "platform/avio/MovieFileReader.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/overlays/OverlayController.h"

namespace hv {
namespace {

// Gives "" for a missing key, a value that is not a string, or parameters that are no object. The
// callers below treat "" as no id.
std::string param(const Value& params, const char* key) {
    if (!params.is_object()) return {};
    const auto found = params.find(key);
    return found != params.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Encodes at JPEG quality 75. A failed save gives "", which the remote receives as an empty icon.
std::string dataURL(const QImage& tile) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!tile.save(&buffer, "JPEG", 75) || bytes.isEmpty()) return {};
    return "data:image/jpg;base64," + bytes.toBase64().toStdString();
}

// A 144 × 144 black tile with the picture `height` high, centred across, its
// lower edge `bottom` above the tile's lower edge.
QImage tileWith(const QImage& picture, int height, int bottom) {
    QImage tile(144, 144, QImage::Format_RGB32);
    tile.fill(Qt::black);
    if (picture.isNull() || picture.height() == 0) return tile;
    // The width follows from the height and the picture's shape. An 80 × 40 picture at height 72
    // becomes 144 wide and fills the tile; 320 × 180 at height 60 becomes 106, placed at x 19. A
    // picture wider than the tile gets a negative x, and the painter cuts off both sides equally.
    const int width = int(float(picture.width()) / float(picture.height()) * float(height));
    QPainter painter(&tile);
    painter.drawImage(QRect((144 - width) / 2, 144 - bottom - height, width, height), picture);
    return tile;
}

// The folder picture of a group: the desktop's folder icon, or a drawn one.
QImage folderPicture() {
    const QImage icon = QFileIconProvider().icon(QFileIconProvider::Folder).pixmap(128, 128).toImage();
    // The icon can be null when the desktop's theme supplies none; the drawing below then takes
    // its place.
    if (!icon.isNull()) return icon;
    QImage drawn(128, 96, QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(96, 160, 230));
    painter.setPen(Qt::NoPen);
    // The tab reaches down to 24 and the body starts at 12, so the overlap hides the tab's lower
    // corners.
    painter.drawRoundedRect(QRectF(0, 0, 56, 24), 6, 6);
    painter.drawRoundedRect(QRectF(0, 12, 128, 84), 8, 8);
    return drawn;
}

// The play mark drawn over a movie's thumbnail.
void drawPlayMark(QPainter& painter, const QRectF& box) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 140));
    painter.drawEllipse(box);
    QPainterPath triangle;
    const double w = box.width();
    triangle.moveTo(box.left() + w * 0.38, box.top() + w * 0.28);
    triangle.lineTo(box.left() + w * 0.38, box.top() + w * 0.72);
    triangle.lineTo(box.left() + w * 0.74, box.top() + w * 0.5);
    triangle.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(triangle);
}

// The frame of the movie at `seconds`, turned as the track says it is shown.
QImage movieFrameAt(avio::MovieFileReader& reader, double seconds) {
    // Whether the seek worked or the reader went back to the start, the loop below reads on until
    // it reaches the time asked for.
    if (!reader.seekTo(seconds)) reader.restart();
    media::PixelBufferRef frame;
    // A file that reports no frame rate is taken as 30 frames a second.
    const double step = reader.frameRate() > 0 ? 1.0 / reader.frameRate() : 1.0 / 30;
    for (;;) {
        double at = 0;
        media::PixelBufferRef next = reader.readNextFrame(&at);
        if (!next) break;
        // Keeps the newest frame, so a movie that ends before `seconds` still gives its last one.
        frame = std::move(next);
        // Half a frame of tolerance picks the nearest frame despite rounding. At 25 frames a
        // second the step is 0.04, so for 1.0 s it stops at the first frame from 0.98 s on.
        if (at + step / 2 >= seconds) break;
    }
    if (!frame) return {};
    frame->lockBaseAddress(true);
    // This QImage only borrows the frame's memory. The deep copy has to be made before the unlock,
    // after which the address may no longer be used.
    QImage picture = QImage(frame->baseAddress(), int(frame->width()), int(frame->height()), int(frame->bytesPerRow()),
                            QImage::Format_ARGB32)
                         .copy();
    frame->unlockBaseAddress(true);
    if (reader.rotationDegrees() != 0) picture = picture.transformed(QTransform().rotate(reader.rotationDegrees()));
    return picture;
}

}  // namespace

std::string HVRemoteServerController::overlayImage(const std::string& uuid) {
    OverlayController* list = OverlayController::programOverlayController();
    if (uuid.empty() || !list) return {};
    auto overlay = std::dynamic_pointer_cast<HVOverlay>(list->itemWithUUID(uuid));
    // The cast gives null for an unknown id. Headings have no thumbnail.
    if (!overlay || overlay->isHeading()) return {};
    const QImage picture = overlay->group() ? folderPicture() : overlay->tinyImage();
    if (picture.isNull()) return {};
    // 72 high and 36 from the bottom leaves 36 above, so the picture sits in the middle.
    return dataURL(tileWith(picture, 72, 36));
}

std::string HVRemoteServerController::videoImage(const std::string& path) {
    if (path.empty()) return {};
    std::string error;
    std::unique_ptr<avio::MovieFileReader> reader = avio::MovieFileReader::open(path, &error);
    // A file that does not open, or has no length and so no middle, gives no thumbnail.
    if (!reader || reader->duration() == 0) return {};
    const QImage frame = movieFrameAt(*reader, reader->duration() / 2);
    if (frame.isNull()) return {};
    // 60 high and 42 from the bottom leaves 42 above. The mark's box of 40 from 52 to 92 has the
    // same centre, 72.
    QImage tile = tileWith(frame, 60, 42);
    QPainter painter(&tile);
    drawPlayMark(painter, QRectF(52, 144 - 52 - 40, 40, 40));
    // The painter must be finished with the tile before the tile is encoded.
    painter.end();
    return dataURL(tile);
}

std::optional<Value> HVRemoteServerController::getOverlaysAndMovies(const std::string& name, const Value& params) {
    OverlayController* list = OverlayController::programOverlayController();
    // Without a program overlay list this is empty, and the list and dictionary names answer with
    // empty collections.
    const HVOutlineItemList items = list ? list->sortedOverlays() : HVOutlineItemList();
    if (name == "OverlayList") {
        // Every overlay and group of both sections, headings left out.
        Value entries = Value::array();
        for (const HVOutlineItemRef& item : OverlayController::getAllOverlaysAndGroups(items)) {
            if (item->isHeading()) continue;
            Value json = item->dictionaryJSON();
            if (json.is_null()) continue;
            // The remote is not given the "Group" key; a group is recognised by the prefix on its
            // title instead.
            if (json.contains("Group")) {
                json.erase("Group");
                json["title"] = "\xF0\x9F\x93\x81 " + json.value("title", std::string());
            }
            entries.push_back(std::move(json));
        }
        return Value{{"items", entries}};
    }
    if (name == "OverlayDict") {
        Value all = Value::object();
        for (const HVOutlineItemRef& item : OverlayController::getAllOverlaysAndGroups(items)) {
            // Keyed by UUID. Unlike the list above, entries keep their "Group" key and their plain
            // title.
            if (Value json = item->dictionaryJSON(); !json.is_null()) all[item->uuid()] = std::move(json);
        }
        return all;
    }
    if (name == "OverlayImage") return Value{{"icon", overlayImage(param(params, "id"))}};
    if (name == "VideoImage") return Value{{"icon", videoImage(param(params, "id"))}};
    if (name == "VideoList") {
        const std::vector<std::string> paths = mController.capture().recentMoviePaths();
        Value entries = Value::array();
        // The first entry is a placeholder with an empty id. Choosing it does nothing, because the
        // "Video" setter ignores an empty id.
        entries.push_back({{"UUID", ""}, {"title", paths.empty() ? "-No recent items-" : "-Select an item-"}});
        for (const std::string& path : paths)
            entries.push_back({{"UUID", path}, {"title", std::filesystem::path(path).filename().string()}});
        return Value{{"items", entries}};
    }
    return std::nullopt;
}

std::optional<Value> HVRemoteServerController::setOverlaysAndMovies(const std::string& name, const Value& params) {
    // Leaves before the lock check, so a name handled elsewhere cannot raise the locked-scene
    // warning here.
    if (name != "Overlay" && name != "Video") return std::nullopt;
    const std::string id = param(params, "id");
    // The lock comes first in the condition, so the warning appears even when the id is empty. The
    // reply is the same whether or not anything was done.
    if (!mController.checkSceneLockedWithWarning() && !id.empty()) {
        if (name == "Overlay")
            mController.doShowHideOverlay(id);
        else
            mController.playMovieFile(id, false, true);
    }
    return Value::array({"Done"});
}

}  // namespace hv
