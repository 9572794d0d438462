#pragma once
// The overlay model as the video pipeline uses it: an overlay record's file
// paths ("OrigPath", "CachePath", "IsMovie"), its picture, its movie reading,
// its pixel-buffer pool and the values the compositor reads when it composes
// the overlay (kind, opacity, fades, movie rotation, cached pictures).
//
// The scenes subsystem extends this class with the rest of the overlay model
// (texts, tickers, countdowns, web pages, groups, editing); what is here is
// the part the compositor and the chroma-key backdrop rely on.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QImage>

#include "foundation/HVPixelBufferPoolManager.h"
#include "platform/avio/MovieFileReader.h"
#include "platform/foundation/Value.h"
#include "platform/image/Geometry.h"
#include "platform/image/Image.h"
#include "platform/media/PixelBuffer.h"

namespace hv {

// Keys of an overlay record.
inline constexpr const char* kOverlayCachePathKey = "CachePath";
inline constexpr const char* kOverlayOrigPathKey = "OrigPath";
inline constexpr const char* kOverlayIsMovieKey = "IsMovie";

class HVOverlay {
public:
    HVOverlay();
    virtual ~HVOverlay();
    HVOverlay(const HVOverlay&) = delete;
    HVOverlay& operator=(const HVOverlay&) = delete;

    // An overlay from its record; reads "OrigPath", "CachePath" and "IsMovie".
    static std::shared_ptr<HVOverlay> initWithDictionary(const Value& record);
    // An image overlay of the file, or nothing when it cannot be read.
    static std::shared_ptr<HVOverlay> initWithFile(const std::string& path);
    // A movie overlay of the file, or nothing when it has no video.
    static std::shared_ptr<HVOverlay> initWithMovieFile(const std::string& path);

    // The overlay cache folder (created on first use): the Application
    // Support folder's "Overlays/Cache".
    static std::filesystem::path cacheDirectoryPath();

    // The record of the overlay (what initWithDictionary reads).
    virtual Value dictionary() const;

    // Title of the list item.
    std::string title() const;
    void setTitle(const std::string& title);

    std::string origPath() const;
    void setOrigPath(const std::string& path);
    std::string cachePath() const;
    void setCachePath(const std::string& path);
    // Where the overlay's file is kept; the base copies nothing and answers the path.
    virtual std::string cacheOverlayFile(const std::string& path);

    // The picture, loaded from `origPath` (else `cachePath`) on first use; a
    // null image when there is none. Its size is in points (= pixels here).
    QImage image();
    void setImage(const QImage& image);
    // YES when a picture is in memory or a file exists at `origPath` or
    // `cachePath`; text and countdown overlays answer NO.
    bool imageExists();
    // `origPath` when no file is there, else `cachePath` when no file is
    // there, else nothing.
    std::optional<std::string> missingFile() const;

    // Background colour of a text overlay (unpremultiplied), or nothing.
    std::optional<image::Color> bkgndColor() const;
    void setBkgndColor(std::optional<image::Color> colour);

    // The overlay's kind.
    bool isMovie() const { return mIsMovie; }
    void setIsMovie(bool v) { mIsMovie = v; }
    bool isAudio() const { return mIsAudio; }
    void setIsAudio(bool v) { mIsAudio = v; }
    bool isWeb() const { return mIsWeb; }
    void setIsWeb(bool v) { mIsWeb = v; }
    bool isPDF() const { return mIsPDF; }
    void setIsPDF(bool v) { mIsPDF = v; }
    bool isTicker() const { return mIsTicker; }
    void setIsTicker(bool v) { mIsTicker = v; }
    bool isText() const { return mIsText; }
    void setIsText(bool v) { mIsText = v; }
    bool isCountdown() const { return mIsCountdown; }
    void setIsCountdown(bool v) { mIsCountdown = v; }
    bool isGIF() const { return mIsGIF; }
    void setIsGIF(bool v) { mIsGIF = v; }
    bool webFullScreen() const { return mWebFullScreen; }
    void setWebFullScreen(bool v) { mWebFullScreen = v; }
    // "up" for a count-up clock.
    std::string countdownType() const;
    void setCountdownType(const std::string& type);

    // Opacity 0 … 1 and fades (0 = fully shown, 1 = faded out); the second
    // fade is the one inherited from the overlay's group.
    float alpha() const { return mAlpha; }
    void setAlpha(float v) { mAlpha = v; }
    float fadeLevel() const { return mFadeLevel; }
    void setFadeLevel(float v) { mFadeLevel = v; }
    float propogatedFadeLevel() const { return mPropogatedFadeLevel; }
    void setPropogatedFadeLevel(float v) { mPropogatedFadeLevel = v; }
    // Radians, of a movie overlay.
    float movieRotation() const { return mMovieRotation; }
    void setMovieRotation(float v) { mMovieRotation = v; }

    // The compositor's cached pictures of the overlay (empty when stale).
    image::Image ciImageCache() const;
    void setCiImageCache(const image::Image& image);
    image::Image ciBkgndImageCache() const;
    void setCiBkgndImageCache(const image::Image& image);
    void clearCache();

    // The overlay's pixel-buffer pool manager (none until one is made).
    std::shared_ptr<HVPixelBufferPoolManager> poolManager() const;
    void setPoolManager(std::shared_ptr<HVPixelBufferPoolManager> manager);

    // Movies ----------------------------------------------------------------
    // Prepares reading of the movie file from its start and answers the
    // movie's size (zero when it cannot be read). `convert` asks for an old
    // format to be converted first; this build reads every format it can
    // open as it is.
    virtual image::Size setupMovie(bool convert);
    // 1 / the frame rate, at least 1/60 s; 0 without a frame rate.
    double movieFrameInterval() const;
    float movieLastTime() const { return mMovieLastTime; }
    void setMovieLastTime(float t) { mMovieLastTime = t; }
    bool movieLoops() const { return mMovieLoops; }
    void setMovieLoops(bool loops) { mMovieLoops = loops; }
    // With `skip`: reads and drops the next frame and answers a non-empty
    // marker. Without: the next frame, tagged "movieRotationDegrees". Nothing
    // when no frame can be read; at the end the reader starts again when the
    // movie loops (and `movieLastTime` goes back to 0).
    media::PixelBufferRef readNextMovieFrame(bool skip);

    // The 18 × 18 thumbnail: the one kept; else the thumbnail file; else drawn
    // from the picture (a centred square), kept and written as PNG.
    QImage tinyImage();
    // The thumbnail file of this overlay.
    virtual std::filesystem::path thumbnailPath() const;

protected:
    // Loads the picture of a file; a null image when it cannot be read.
    static QImage loadImageFile(const std::string& path);
    // Reads "OrigPath", "CachePath" and "IsMovie" into the overlay.
    void readRecord(const Value& record);

private:
    mutable std::mutex mLock;  // paths, picture, caches, pool, thumbnail
    std::string mTitle;
    std::string mOrigPath;
    std::string mCachePath;
    QImage mImage;
    QImage mTinyImage;
    std::optional<image::Color> mBkgndColor;
    std::string mCountdownType;
    image::Image mCiImageCache;
    image::Image mCiBkgndImageCache;
    std::shared_ptr<HVPixelBufferPoolManager> mPoolManager;

    std::atomic<bool> mIsMovie{false}, mIsAudio{false}, mIsWeb{false}, mIsPDF{false}, mIsTicker{false}, mIsText{false},
        mIsCountdown{false}, mIsGIF{false}, mWebFullScreen{false};
    std::atomic<float> mAlpha{1}, mFadeLevel{0}, mPropogatedFadeLevel{0}, mMovieRotation{0};

    std::mutex mMovieLock;  // the reader
    std::unique_ptr<avio::MovieFileReader> mMovieReader;
    std::atomic<double> mMovieFrameRate{0};
    std::atomic<float> mMovieLastTime{0};
    std::atomic<bool> mMovieLoops{false};
};

}  // namespace hv
