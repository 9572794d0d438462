/*
 * Holds an overlay's paths, picture, cached renderings and movie reader, and loads the picture and
 * thumbnail only when they are first asked for. Two locks split the state: mLock covers the paths,
 * pictures and pool, mMovieLock the reader. Files are opened and pictures decoded outside mLock,
 * so the plain getters do not wait for the disk. For a movie, the paths are set first, then
 * setupMovie() opens the reader, and readNextMovieFrame() pulls frames from it.
 */
#include "video/compositor/HVOverlay.h"

#include <algorithm>
#include <system_error>

#include <QImageReader>
#include <QPainter>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Paths.h"

namespace hv {

namespace {

constexpr int kTinySide = 18;

// False for an empty path and for a folder; the error_code overload turns a failed file query into
// false instead of an exception.
bool fileExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

HVOverlay::HVOverlay() = default;
HVOverlay::~HVOverlay() = default;

// Only stores what the record says and checks no file. A movie overlay made here has no reader
// yet, so readNextMovieFrame() answers nothing until setupMovie() has run.
std::shared_ptr<HVOverlay> HVOverlay::initWithDictionary(const Value& record) {
    if (!record.is_object()) return nullptr;
    auto overlay = std::make_shared<HVOverlay>();
    overlay->readRecord(record);
    return overlay;
}

std::shared_ptr<HVOverlay> HVOverlay::initWithFile(const std::string& path) {
    QImage picture = loadImageFile(path);
    if (picture.isNull()) return nullptr;
    auto overlay = std::make_shared<HVOverlay>();
    overlay->setOrigPath(path);
    overlay->setCachePath(overlay->cacheOverlayFile(path));
    overlay->setImage(picture);
    overlay->setTitle(std::filesystem::path(path).filename().string());
    return overlay;
}

std::shared_ptr<HVOverlay> HVOverlay::initWithMovieFile(const std::string& path) {
    auto overlay = std::make_shared<HVOverlay>();
    overlay->setIsMovie(true);
    overlay->setOrigPath(path);
    overlay->setCachePath(overlay->cacheOverlayFile(path));
    overlay->setTitle(std::filesystem::path(path).filename().string());
    // Needs the paths set above, since setupMovie() takes the file from them; a file that cannot
    // be opened gives a zero size and so no overlay.
    const image::Size size = overlay->setupMovie(false);
    if (!(size.width > 0)) return nullptr;
    return overlay;
}

std::filesystem::path HVOverlay::cacheDirectoryPath() {
    // Built once, on the first call. If the folder cannot be created, that is logged once and
    // later calls return the same path without trying again.
    static const std::filesystem::path folder = [] {
        std::filesystem::path p = paths::applicationSupportDir("HalvoVida") / "Overlays";
        std::error_code ec;
        std::filesystem::create_directories(p, ec);
        if (ec) HalvoLog("HVOverlay cannot create %s: %s", p.c_str(), ec.message().c_str());
        return p;
    }();
    return folder;
}

void HVOverlay::readRecord(const Value& record) {
    auto text = [&record](const char* key) -> std::string {
        auto it = record.find(key);
        return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    setOrigPath(text(kOverlayOrigPathKey));
    setCachePath(text(kOverlayCachePathKey));
    auto movie = record.find(kOverlayIsMovieKey);
    // Accepts a boolean or a number, so true and 1 both mean a movie; 0, a string or a missing key
    // does not.
    setIsMovie(movie != record.end() &&
               ((movie->is_boolean() && movie->get<bool>()) || (movie->is_number() && movie->get<double>() != 0)));
    std::string name = std::filesystem::path(origPath().empty() ? cachePath() : origPath()).filename().string();
    setTitle(name);
}

// Leaves out empty paths, which readRecord() turns back into empty strings. The title is not
// written, as readRecord() derives it from the path.
Value HVOverlay::dictionary() const {
    Value record = Value::object();
    std::lock_guard<std::mutex> lock(mLock);
    if (!mOrigPath.empty()) record[kOverlayOrigPathKey] = mOrigPath;
    if (!mCachePath.empty()) record[kOverlayCachePathKey] = mCachePath;
    record[kOverlayIsMovieKey] = bool(mIsMovie);
    return record;
}

std::string HVOverlay::title() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mTitle;
}
void HVOverlay::setTitle(const std::string& title) {
    std::lock_guard<std::mutex> lock(mLock);
    mTitle = title;
}
std::string HVOverlay::origPath() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mOrigPath;
}
// Changes the path alone: a picture or movie reader already held stays until setImage() or
// setupMovie() replaces it.
void HVOverlay::setOrigPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mLock);
    mOrigPath = path;
}
std::string HVOverlay::cachePath() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mCachePath;
}
void HVOverlay::setCachePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mLock);
    mCachePath = path;
}

std::string HVOverlay::cacheOverlayFile(const std::string& path) { return path; }

QImage HVOverlay::loadImageFile(const std::string& path) {
    if (path.empty()) return QImage();
    QImageReader reader(QString::fromStdString(path));
    // Applies the orientation stored in the file, so width and height are those of the picture as
    // it is meant to be seen.
    reader.setAutoTransform(true);
    QImage picture = reader.read();
    if (picture.isNull()) {
        HalvoLog("HVOverlay cannot read the picture %s: %s", path.c_str(), reader.errorString().toStdString().c_str());
    }
    return picture;
}

QImage HVOverlay::image() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        // A movie overlay answers whatever picture was set, even a null one; its file is never
        // decoded as a still here.
        if (!mImage.isNull() || mIsMovie) return mImage;
    }
    const std::string orig = origPath(), cache = cachePath();
    QImage picture;
    if (fileExists(orig)) picture = loadImageFile(orig);
    // The cached file also steps in when the original exists but cannot be decoded.
    if (picture.isNull() && fileExists(cache)) picture = loadImageFile(cache);
    std::lock_guard<std::mutex> lock(mLock);
    // The lock was free during decoding, so another thread may have stored a picture meanwhile;
    // that one is kept and both callers get it. A failed load leaves mImage null, and the next
    // call tries again.
    if (mImage.isNull()) mImage = picture;
    return mImage;
}

void HVOverlay::setImage(const QImage& image) {
    std::lock_guard<std::mutex> lock(mLock);
    mImage = image;
}

// Tests for files without decoding them, so a true answer does not promise that image() will
// succeed.
bool HVOverlay::imageExists() {
    if (mIsText || mIsCountdown) return false;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mImage.isNull()) return true;
    }
    return fileExists(origPath()) || fileExists(cachePath());
}

// The original is checked first, so it is reported even when the cached file is there. A path that
// was never set comes back as an empty string, which is not the same as no value.
std::optional<std::string> HVOverlay::missingFile() const {
    const std::string orig = origPath(), cache = cachePath();
    if (!fileExists(orig)) return orig;
    if (!fileExists(cache)) return cache;
    return std::nullopt;
}

std::optional<image::Color> HVOverlay::bkgndColor() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mBkgndColor;
}
void HVOverlay::setBkgndColor(std::optional<image::Color> colour) {
    std::lock_guard<std::mutex> lock(mLock);
    mBkgndColor = colour;
}
std::string HVOverlay::countdownType() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mCountdownType;
}
void HVOverlay::setCountdownType(const std::string& type) {
    std::lock_guard<std::mutex> lock(mLock);
    mCountdownType = type;
}

image::Image HVOverlay::ciImageCache() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mCiImageCache;
}
void HVOverlay::setCiImageCache(const image::Image& image) {
    std::lock_guard<std::mutex> lock(mLock);
    mCiImageCache = image;
}
image::Image HVOverlay::ciBkgndImageCache() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mCiBkgndImageCache;
}
void HVOverlay::setCiBkgndImageCache(const image::Image& image) {
    std::lock_guard<std::mutex> lock(mLock);
    mCiBkgndImageCache = image;
}
void HVOverlay::clearCache() {
    std::lock_guard<std::mutex> lock(mLock);
    mCiImageCache = image::Image();
    mCiBkgndImageCache = image::Image();
}

std::shared_ptr<HVPixelBufferPoolManager> HVOverlay::poolManager() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mPoolManager;
}
void HVOverlay::setPoolManager(std::shared_ptr<HVPixelBufferPoolManager> manager) {
    std::lock_guard<std::mutex> lock(mLock);
    mPoolManager = std::move(manager);
}

// ---------------------------------------------------------------------------
// Movies

image::Size HVOverlay::setupMovie(bool /*convert*/) {
    std::string path = origPath();
    // The cached file is used only when there is no file at the original path; an original that
    // exists but will not open is not retried from the cache.
    if (!fileExists(path)) path = cachePath();
    std::string error;
    std::unique_ptr<avio::MovieFileReader> reader =
        fileExists(path) ? avio::MovieFileReader::open(path, &error) : nullptr;
    if (!reader) {
        HalvoLog("HVOverlay cannot read the movie %s: %s", path.c_str(), error.empty() ? "no file" : error.c_str());
        std::lock_guard<std::mutex> lock(mMovieLock);
        mMovieReader.reset();
        mMovieFrameRate = 0;
        return {};
    }
    const image::Size size{double(reader->width()), double(reader->height())};
    mMovieFrameRate = reader->frameRate();
    mMovieRotation = float(reader->rotationDegrees() * M_PI / 180.0);
    // The new reader was opened before this lock is taken, so frame reading can go on with the old
    // one until the swap.
    std::lock_guard<std::mutex> lock(mMovieLock);
    mMovieReader = std::move(reader);
    return size;
}

double HVOverlay::movieFrameInterval() const {
    const double rate = mMovieFrameRate;
    if (!(rate > 0)) return 0;
    // 30 frames a second give 1/30 s; 120 would give 1/120 s and is raised to 1/60 s.
    return std::max(1.0 / rate, 1.0 / 60.0);
}

media::PixelBufferRef HVOverlay::readNextMovieFrame(bool skip) {
    std::lock_guard<std::mutex> lock(mMovieLock);
    if (!mMovieReader) return nullptr;
    // The second pass is for the read after a restart. Limiting it to two keeps a looping movie
    // that yields no frame even from its start from spinning here forever.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (skip) {
            if (mMovieReader->skipNextFrame()) {
                // A marker: the frame was read and dropped.
                static const media::PixelBufferRef marker =
                    media::PixelBuffer::create(1, 1, media::kPixelFormat_32BGRA);
                return marker;
            }
        } else if (media::PixelBufferRef frame = mMovieReader->readNextFrame()) {
            frame->setAttachment("movieRotationDegrees", mMovieReader->rotationDegrees(),
                                 media::AttachmentMode::ShouldPropagate);
            return frame;
        }
        // Only a looping movie at its end is restarted; a read that fails earlier answers nothing
        // and leaves the position alone.
        if (!mMovieReader->atEnd() || !mMovieLoops || !mMovieReader->restart()) return nullptr;
        mMovieLastTime = 0;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Thumbnail

std::filesystem::path HVOverlay::thumbnailPath() const {
    std::string name = origPath().empty() ? cachePath() : origPath();
    // Flattens the whole path into one file name: "/a/b/logo.png" becomes "-a-b-logo.hvthumb".
    // With its leading slash kept, the name would count as absolute and replace the cache folder
    // in the join below.
    std::replace(name.begin(), name.end(), '/', '-');
    return cacheDirectoryPath() / std::filesystem::path(name).replace_extension("hvthumb");
}

QImage HVOverlay::tinyImage() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mTinyImage.isNull()) return mTinyImage;
    }
    const std::filesystem::path file = thumbnailPath();
    QImage tiny;
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) tiny = QImage(QString::fromStdString(file.string()), "PNG");
    if (tiny.isNull()) {
        // Called without mLock held, because image() takes that lock itself and std::mutex is not
        // recursive.
        QImage picture = image();
        if (picture.isNull()) return QImage();
        const int side = std::min(picture.width(), picture.height());
        // For 1920 × 1080, side is 1080 and the cut starts at (420, 0), dropping 420 columns on
        // each side.
        QImage square = picture.copy((picture.width() - side) / 2, (picture.height() - side) / 2, side, side);
        tiny = square.scaled(kTinySide, kTinySide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        std::filesystem::create_directories(file.parent_path(), ec);
        // The format is named because Qt would otherwise guess it from the suffix, and "hvthumb"
        // is not one it knows. A failed write is only logged; the thumbnail is still kept in
        // memory and returned.
        if (!tiny.save(QString::fromStdString(file.string()), "PNG"))
            HalvoLog("HVOverlay cannot write the thumbnail %s", file.c_str());
    }
    std::lock_guard<std::mutex> lock(mLock);
    mTinyImage = tiny;
    return mTinyImage;
}

}  // namespace hv
