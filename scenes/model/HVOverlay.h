#pragma once
// One item of the overlay list: a still image, an animated GIF, a PDF page, a
// text box (plain text, ticker, countdown, clock, stopwatch), a promoted
// comment, a movie, a web widget, a group of overlays, or one of the list's
// two section headings. The kind follows from the flags.
//
// This file holds the overlay's fields, its constructors, its record (the
// dictionary it is stored as in the settings, in scene bundles and answered
// to the remote control), the files it keeps in the overlay folder, the checks
// made on dropped files, its list row (icon and 18 × 18 thumbnail), and its
// geometry, opacity and fades on the program canvas.
//
// Geometry: the stored scale and point are in units of a canvas of 1280 × 720
// times the backing scale; the record keeps them divided by the backing scale.
// The canvas and the backing scale are the program overlay controller's
// (`OverlayProgramController`); without one the canvas is 1280 × 720 at scale 1.
//
// Threads: records, constructors, thumbnails and edits run on the main thread;
// the render queue reads the object-valued fields (under the overlay's lock)
// and the scalar ones (atomics) while the main thread writes them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QColor>
#include <QImage>
#include <QRectF>

class QPainter;
class QTextDocument;

#include "foundation/HVPixelBufferPoolManager.h"
#include "platform/avio/MovieFileReader.h"
#include "platform/foundation/Value.h"
#include "platform/image/Geometry.h"
#include "platform/image/Image.h"
#include "platform/media/PixelBuffer.h"
#include "scenes/model/AttributedText.h"
#include "scenes/model/HVAnimatedImage.h"
#include "scenes/model/HVOutlineItem.h"

namespace hv {

class HVOverlay;
using HVOverlayRef = std::shared_ptr<HVOverlay>;

// Keys of the overlay record (besides those of the list record).
inline constexpr const char* kOverlayFileNameKey = "FileName";
inline constexpr const char* kOverlayDateAddedKey = "DateAdded";
inline constexpr const char* kOverlayVisibleKey = "Visible";
inline constexpr const char* kOverlayAttachmentsKey = "Attachments";
inline constexpr const char* kOverlayTextDataKey = "TextData";
inline constexpr const char* kOverlayBkgndKey = "Bkgnd";
inline constexpr const char* kOverlayCachePathKey = "CachePath";
inline constexpr const char* kOverlayOrigPathKey = "OrigPath";
inline constexpr const char* kOverlayWebURLKey = "WebURL";
inline constexpr const char* kOverlayWebWidthKey = "WebWidth";
inline constexpr const char* kOverlayWebHeightKey = "WebHeight";
inline constexpr const char* kOverlayWebFPSKey = "WebFPS";
inline constexpr const char* kOverlayWebFullScreenKey = "WebFullScreen";
inline constexpr const char* kOverlayAlphaKey = "Alpha";
inline constexpr const char* kOverlayScaleKey = "Scale";
inline constexpr const char* kOverlayWidthKey = "Width";
inline constexpr const char* kOverlayWidth2Key = "Width2";
inline constexpr const char* kOverlayWidth3Key = "Width3";
inline constexpr const char* kOverlayPointKey = "Point";
inline constexpr const char* kOverlayIsCommentKey = "IsComment";
inline constexpr const char* kOverlayIsTextKey = "IsText";
inline constexpr const char* kOverlayIsGIFKey = "IsGIF";
inline constexpr const char* kOverlayIsPDFKey = "IsPDF";
inline constexpr const char* kOverlayIsTransparentKey = "IsTransparent";
inline constexpr const char* kOverlayPageNumberKey = "PageNumber";
inline constexpr const char* kOverlayIsMovieKey = "IsMovie";
inline constexpr const char* kOverlayIsWebKey = "IsWeb";
inline constexpr const char* kOverlayMovieAutoPlaysKey = "MovieAutoPlays";
inline constexpr const char* kOverlayMovieAutoHidesKey = "MovieAutoHides";
inline constexpr const char* kOverlayMovieLoopsKey = "MovieLoops";
inline constexpr const char* kOverlayIsCountdownKey = "IsCountdown";
inline constexpr const char* kOverlayIsTickerKey = "IsTicker";
inline constexpr const char* kOverlayCountdownTypeKey = "CountdownType";
inline constexpr const char* kOverlayTickerSpeedKey = "TickerSpeed";
inline constexpr const char* kOverlayTextAlignmentKey = "TextAlignment";
inline constexpr const char* kOverlayEndTimeKey = "EndTime";

// What an overlay asks of the program overlay controller: the canvas it is
// placed on, and whether that controller shows it. The overlay list
// implements this; the app-wide instance is the program renderer's list.
class OverlayProgramController {
public:
    virtual ~OverlayProgramController() = default;
    // Canvas size in render pixels and the backing scale.
    virtual int mContextWidth() const = 0;
    virtual int mContextHeight() const = 0;
    virtual float mBackingScale() const = 0;
    // Visible and found in the list with every enclosing group visible.
    virtual bool itemVisible(const HVOutlineItemRef& item) = 0;

    // The app-wide program overlay controller (not owned), or null.
    static OverlayProgramController* programOverlayController();
    static void setProgramOverlayController(OverlayProgramController* controller);
};

// The off-screen web view of a web widget. Made, used and released on the main thread.
class OverlayWebView {
public:
    virtual ~OverlayWebView() = default;
    // Whether a snapshot can be taken now.
    virtual bool canSnapshot() = 0;
    // Photographs the whole view; `done` gets the picture later on the main
    // thread (a null image when none could be taken).
    virtual void snapshot(std::function<void(const QImage&)> done) = 0;
};

// Makes the web views of web widgets; the application installs the web
// engine's. Without one, widgets load no page and show no picture.
class OverlayWebViews {
public:
    virtual ~OverlayWebViews() = default;
    // A view of width × height points loading the address (cache ignored,
    // 30 s time-out); `finished` runs on the main thread when the page loaded.
    virtual std::shared_ptr<OverlayWebView> webView(const std::string& url, int width, int height,
                                                    std::function<void()> finished) = 0;
    // Installs (YES) or removes (NO) the interceptor of the pages' sounds.
    virtual void registerForSoundProtocol(bool yes) = 0;

    static OverlayWebViews* shared();
    static void setShared(OverlayWebViews* views);
};

class HVOverlay : public HVOutlineItem {
public:
    // The plain initialisation: no identifier; the fields' defaults at scale 1.
    HVOverlay();
    ~HVOverlay() override;

    // Constructors (plain initialisation, `_init`, then the kind's set-up) ------
    // A new leaf: new UUID, now as `dateAdded`, opacity 1, stored scale = the
    // backing scale, no fixed width, visible, ticker speed 0.5, start and
    // paused time now (whole seconds since 2001), a pixel-buffer pool.
    static HVOverlayRef create();
    // A section heading: no children, `isHeading`.
    static HVOverlayRef initWithHeadingNamed(const std::string& name);
    // A text box of the text, background colour and alignment.
    static HVOverlayRef initWithText(const AttributedText& text, std::optional<image::Color> bkgnd,
                                     std::uint64_t alignment);
    // An overlay of a picture, GIF or PDF file, cached into the overlay folder
    // (`cacheOverlayFile`), fitted to the canvas; none when it cannot be cached.
    static HVOverlayRef initWithFile(const std::string& path);
    // An overlay of a picture in memory (a pasted one); none when it cannot be written.
    static HVOverlayRef initWithImage(const QImage& picture);
    // A movie overlay; none (after `failToAddOverlay`) when it cannot be read.
    static HVOverlayRef initWithMovieFile(const std::string& path);
    // A web widget of the address (800 × 450, 15 frames a second); none without
    // a usable address.
    static HVOverlayRef initWithWebURL(const std::string& address);
    // An overlay from its record; none for a record that is no dictionary.
    static HVOverlayRef initWithDictionary(const Value& record);

    void _init() override;
    // Makes this a group of overlays (with the text flag, as groups of this
    // list always had); `folderNamed<HVOverlay>(name)` makes a new one.
    void initWithFolderName(const std::string& name) override;
    HVOutlineItemRef makeInstance() const override;

    // The record. `copy`: a new UUID, now as the date, a new copy of the cache
    // file. `json`: only what JSON carries (no date, text, attachments,
    // background); an empty group gives none.
    using HVOutlineItem::dictionary;
    Value dictionary(bool copy, bool json) const override;
    Value dictionary() const override { return dictionary(false, false); }
    Value dictionaryJSON() const override { return dictionary(false, true); }

    // Sets the title and names the pool's log lines after it.
    void setTitle(const std::string& title) override;
    // None for headings; a folder for groups; the thumbnail for pictures,
    // movies, widgets and comments; a resource image for texts.
    QImage nodeIcon() const override;

    // Files -----------------------------------------------------------------
    // The overlay folder, "Overlays" in the Application Support folder (made on first use).
    static std::filesystem::path cacheDirectoryPath();
    // The import folder inside it, where scene bundles leave their files.
    static std::filesystem::path importDirectoryPath();
    // A new path in the overlay folder: a fresh UUID with the extension of
    // `name` (none when it has none). Creates nothing.
    static std::filesystem::path cachePath(const std::string& name);
    // Copies the file into the overlay folder and answers the new path, or
    // none: GIF and PDF byte for byte, other pictures as PNG (keeping the
    // source's extension).
    virtual std::optional<std::string> cacheOverlayFile(const std::string& path);
    // Writes the picture file `source` as PNG at `destination`, no taller than
    // 1440 pixels (2560 for a portrait output) ÷ the backing scale; false when
    // the source is no picture or the file cannot be written.
    static bool makePNGFromImage(const std::string& source, const std::string& destination);
    static bool makePNGFromNSImage(const QImage& picture, const std::string& destination);
    // A new cache path holding a copy of the file of `path`, for copied
    // records and duplicated scenes. The source is the first that exists of
    // the same name in the import folder, that name with its extension
    // doubled, and `path` itself, and only files inside the overlay folder are
    // read. When nothing can be copied the source found (else `path`) is
    // answered, logged, so the record still names a file that exists.
    static std::string duplicateCachePath(const std::string& path);
    // Whether `file` lies inside `folder` (after resolving both).
    static bool pathIsInside(const std::filesystem::path& file, const std::filesystem::path& folder);

    // A promoted comment's picture, written as a new PNG in the overlay folder.
    void setAvatarImage(const QImage& picture);
    // The commenter's picture (comments only), loaded once from `cachePath`.
    QImage avatar();
    // NO for countdowns and texts that are no comments; YES with a picture in
    // memory or an existing `origPath` or `cachePath`.
    bool imageExists();
    // `origPath` when set and missing, else `cachePath` when set and missing.
    std::optional<std::string> missingFile() const;

    // The 18 × 18 thumbnail: kept, else read from the thumbnail file, else
    // drawn (the whole picture fitted, centred), kept and written as PNG.
    QImage tinyImage();
    // The thumbnail file: `cachePath` with the extension "hvthumb".
    virtual std::filesystem::path thumbnailPath() const;
    // A web widget's site icon, once fetched; none until then or when there is none.
    QImage favIcon();
    // The site icon's address of a web address: "https://<host>/favicon.ico",
    // the host without its port; none for an address of fewer than three parts.
    static std::optional<std::string> favIconURL(const std::string& address);
    // Fetches a URL (GET, the time-out in seconds) and answers the body, or
    // nothing. Replaceable for tests; the default uses HTTPS.
    using URLFetcher = std::function<std::optional<QByteArray>(const std::string& url, double timeout)>;
    static void setFavIconFetcher(URLFetcher fetcher);

    // Checks on dropped files ---------------------------------------------------
    // A movie that becomes an overlay without asking: ProRes 4444 without sound.
    static bool probablyOverlay(const std::string& path);
    // The same with or without sound.
    static bool potentiallyAnOverlay(const std::string& path);
    // NO without a video track, NO when sound must be absent and there is some,
    // YES when the first video track is ProRes 4444 ('ap4h').
    static bool checkForProRes4444(const std::string& path, bool andNoAudioTrack);
    // YES when the text, trimmed of white space and line breaks, is not empty.
    static bool overlayTextValid(const AttributedText& text);

    bool overlayLocked() const { return locked(); }
    // YES (after the stage's note) when the overlay is locked.
    bool checkOverlayLockedWithWarning();
    // A movie that cannot be used: an error sheet, then the overlay leaves the list.
    void failToAddOverlay();
    // Whether this is a chroma-key backdrop itself (not a kind of one): its
    // failures speak of a video, not of an overlay.
    virtual bool isChromaKeyBackdrop() const { return false; }

    // Text attachments --------------------------------------------------------
    // The attachments' pictures in text order as TIFF data, "missing" for one without.
    Value attachments() const;
    // Pairs the elements with the text's U+FFFC characters in order; data
    // elements become attachments, others leave their character alone.
    void addAttachments(const Value& attachments);
    void checkHasTextAttachments();

    // Picture -----------------------------------------------------------------
    // The rendered picture (under the overlay's lock): a text laid out with
    // its fonts times the effective scale when `scaled`, a ticker's band
    // alone when `bkgnd`, a picture file, a PDF page, a movie's next frame.
    // Scaled pictures are kept until `clearCache`. A null image for none.
    QImage imageScaled(bool scaled, bool bkgnd);
    QImage image() { return imageScaled(true, false); }
    QImage unscaledImage() { return imageScaled(false, false); }
    QImage bkgndImage() { return imageScaled(true, true); }
    // A bitmap copy of the picture (ARGB32 premultiplied, its own size).
    static QImage convertToCGImage(const QImage& picture);
    // The overlay's lock: rendering, and the layer builder while it makes the overlay's node.
    std::recursive_mutex& overlayLock() const { return mOverlayLock; }
    // The size of the picture in points: a movie's frame size, else `image`'s.
    image::Size pictureSize();
    // Drops the rendered pictures (kept picture, background, Core Image forms).
    // A render under way when the cache is cleared does not keep its picture.
    void clearCache();

    // Geometry, opacity and fades -----------------------------------------------
    struct ScaleFactors {
        double fx = 1, fy = 1;
    };
    // Canvas ÷ (1280 × 720 × backing scale).
    ScaleFactors scaleForScale() const;
    bool taller() const { return false; }
    // The effective scale, fx × the stored scale.
    float scale() const;
    // Stores s ÷ fx; a text drops its pictures; remembered for the last promoted comment.
    void setScale(float s);
    // The stored scale, set directly (no side effects).
    float storedScale() const { return mScale; }
    void setStoredScale(float s) { mScale = s; }
    // Fixed text width in render pixels; 0 or less: as wide as the text.
    float width() const { return mWidth; }
    void setWidth(float w);
    // The lower-left corner on the canvas: (fx × x, fy × y) of the stored point.
    image::Point point() const;
    // Keeps the overlay on the canvas (10 points of overflow for a text with a
    // visible background) and stores the result.
    void setPoint(image::Point p);
    image::Point storedPoint() const;
    void setStoredPoint(image::Point p);
    image::Point centerPoint();
    image::Point anchorPoint();
    image::Point centerPointFromOrigin();
    image::Rect rect();
    void setCenterPoint(image::Point p);
    void setLeftAnchorPoint(image::Point p);
    image::Size unscaledOverlaySize();
    // The text's inner values (left, bottom, right, top) of its layout.
    struct TextInnerRect {
        double left = 0, bottom = 0, right = 0, top = 0;
    };
    TextInnerRect textInnerRect(bool scaled);
    // A copy of the text, its fonts times the effective scale when `scaled`,
    // with its inner values in `inner`; none for an empty text.
    std::optional<AttributedText> textInnerRect(TextInnerRect& inner, bool scaled);
    // Sizes the text's attachment pictures: 24 points high, 15 (display) or 10
    // on the first line of a two-line text; times the effective scale for display.
    void fixAttachments(AttributedText& text, bool forDisplayDrawing);
    // Replaces every line feed by a blank, keeping the attributes there.
    static void removeNewlines(AttributedText& text);
    // 1 (right) when the text is mostly in a right-to-left script (Arabic,
    // Hebrew; Persian and Urdu are written in Arabic), else 0 (left).
    static std::uint64_t alignmentForString(const std::u16string& text);

    // A text's shadow: blur radius 5 gives black at 30 %, 10 white at 50 %.
    struct TextShadow {
        QColor colour;
        double blur = 0;
    };
    // Draws the laid-out text into the rectangle (top-left origin), over its shadow.
    static void drawText(QPainter& painter, QTextDocument& document, const QRectF& rect,
                         const std::optional<TextShadow>& shadow);

    // Text setters: the text, its background, and for countdowns their end
    // time, autostart and next-scene choices; type "text", "ticker" or a
    // countdown style. Nothing changes for a text that is not valid.
    void setText(const AttributedText& text, std::optional<image::Color> bkgnd);
    void setText(const AttributedText& text, std::optional<image::Color> bkgnd, const std::string& type,
                 std::uint64_t alignment);
    void setText(const AttributedText& text, std::optional<image::Color> bkgnd, double endTime, bool autostart,
                 bool gotoNextScene, const std::string& type, std::uint64_t alignment);

    // Countdowns: the list title, the text shown now, and a new text in the
    // attributes of the first character (nothing for an empty text).
    std::string countdownTitle() const;
    std::string _countdownText() const;
    void setCountdownText(const std::string& text);

    // The page (from 0) of the PDF file at 1 point a pixel, on white unless
    // `isTransparent`; sets `numPages`. Null when it cannot be read.
    QImage imageFromPDFFile(const std::string& path, std::int64_t page);
    // The GIF's animation, decoded once from `cachePath`; none for other kinds.
    std::shared_ptr<HVAnimatedImage> animation();
    // The smallest scale that keeps a text's smallest font at 10 points ×
    // the backing scale; 0 when no font can be made.
    float minYScale();
    // Changes the scale by `change` within its limits, keeping `around` in place.
    void magnify(float change, image::Point around);
    // Scales to the displayed width, keeping the top edge; nothing when no
    // width is left beside a commenter's picture.
    void resize(float newWidth);
    // Shrinks a new overlay of that size to fit the canvas.
    void setupForSize(image::Size size);
    // Halves a new movie as tall as the canvas (unless it is an overlay movie).
    void possiblyAdjustSize();
    // Keeps a centred or right-aligned countdown in place when its picture's width changes.
    void repositionFromOldWidth(float oldWidth);

    float alpha() const { return mAlpha; }
    void setAlpha(float v) { mAlpha = v; }
    // Adds `change`, keeping the result in 0.25 … 1; YES when it changed.
    bool changeAlpha(float change);

    // 0 shown … 1 faded out; the second is inherited from the enclosing groups.
    float fadeLevel() const { return mFadeLevel; }
    void setTheFadeLevel(float v) { mFadeLevel = v; }
    float propogatedFadeLevel() const { return mPropogatedFadeLevel; }
    void setPropogatedFadeLevel(float v) { mPropogatedFadeLevel = v; }
    // Fades out (or in) over `duration` seconds in steps of 1/60 s on a global
    // queue; `block` runs on the main queue at the end. A fade started later
    // ends this one where it is: its block does not run.
    void fadeOut(bool out, float duration, std::function<void()> block);
    // How a fade waits between its steps (a real sleep unless replaced).
    using FadeSleep = std::function<void(std::chrono::microseconds)>;
    void setFadeSleep(FadeSleep sleep);

    // Visibility: hiding cancels a movie's reading; showing drops a text's
    // pictures and renders the picture.
    bool visible() const { return mVisible; }
    void setVisible(bool visible);
    // Whether the given list (the program's when none) shows this overlay.
    bool shouldStartDoingStuffForOverlay(OverlayProgramController* controller = nullptr);

    // Fields ------------------------------------------------------------------
    std::string cachePath() const;
    void setCachePath(const std::string& path);
    std::string origPath() const;
    void setOrigPath(const std::string& path);
    AttributedText text() const;
    void setText(const AttributedText& text);
    std::optional<image::Color> bkgndColor() const;
    void setBkgndColor(std::optional<image::Color> colour);
    // Seconds since 1970; none for a record that had no date.
    std::optional<double> dateAdded() const;
    void setDateAdded(std::optional<double> secondsSince1970);
    std::string webURL() const;
    void setWebURL(const std::string& url);
    std::string countdownType() const;
    void setCountdownType(const std::string& type);

    bool isCountdown() const { return mIsCountdown; }
    // Countdowns' pools log nothing.
    void setIsCountdown(bool v);
    bool isComment() const { return mIsComment; }
    void setIsComment(bool v) { mIsComment = v; }
    bool isText() const { return mIsText; }
    void setIsText(bool v) { mIsText = v; }
    bool isMovie() const { return mIsMovie; }
    void setIsMovie(bool v) { mIsMovie = v; }
    bool isAudio() const { return mIsAudio; }
    void setIsAudio(bool v) { mIsAudio = v; }
    bool isWeb() const { return mIsWeb; }
    void setIsWeb(bool v) { mIsWeb = v; }
    bool isPDF() const { return mIsPDF; }
    void setIsPDF(bool v) { mIsPDF = v; }
    bool isGIF() const { return mIsGIF; }
    void setIsGIF(bool v) { mIsGIF = v; }
    bool isTicker() const { return mIsTicker; }
    void setIsTicker(bool v) { mIsTicker = v; }
    bool isTransparent() const { return mIsTransparent; }
    void setIsTransparent(bool v) { mIsTransparent = v; }
    bool transient() const { return mTransient; }
    void setTransient(bool v) { mTransient = v; }
    bool webFullScreen() const { return mWebFullScreen; }
    void setWebFullScreen(bool v) { mWebFullScreen = v; }
    bool rtl() const { return mRtl; }
    void setRtl(bool v) { mRtl = v; }
    bool hasTextAttachments() const { return mHasTextAttachments; }
    void setHasTextAttachments(bool v) { mHasTextAttachments = v; }
    bool snapping() const { return mSnapping; }
    void setSnapping(bool v) { mSnapping = v; }
    std::int32_t webFPS() const { return mWebFPS; }
    void setWebFPS(std::int32_t v) { mWebFPS = v; }
    std::int32_t webWidth() const { return mWebWidth; }
    void setWebWidth(std::int32_t v) { mWebWidth = v; }
    std::int32_t webHeight() const { return mWebHeight; }
    void setWebHeight(std::int32_t v) { mWebHeight = v; }
    std::int64_t pageNumber() const { return mPageNumber; }
    // Never before the first page, nor past the last once the document's page count is known.
    void setPageNumber(std::int64_t v) {
        const std::int64_t pages = mNumPages;
        mPageNumber = std::max<std::int64_t>(0, pages > 0 ? std::min(v, pages - 1) : v);
    }
    std::int64_t numPages() const { return mNumPages; }
    // A page past the end of a document read again (the file changed) becomes its last.
    void setNumPages(std::int64_t v) {
        mNumPages = v;
        if (v > 0 && mPageNumber >= v) mPageNumber = v - 1;
    }
    float tickerSpeed() const { return mTickerSpeed; }
    void setTickerSpeed(float v) { mTickerSpeed = v; }
    float tickerWidth() const { return mTickerWidth; }
    void setTickerWidth(float v) { mTickerWidth = v; }
    // 0 left, 1 right, 2 centre.
    std::uint64_t textAlignment() const { return mTextAlignment; }
    void setTextAlignment(std::uint64_t v) { mTextAlignment = v; }
    // Seconds since 2001-01-01 UTC ("datetime"), or a duration ("fixed").
    std::int64_t endTime() const { return mEndTime; }
    void setEndTime(std::int64_t v) { mEndTime = v; }
    // Seconds since 2001-01-01 UTC.
    double startTime() const { return mStartTime; }
    void setStartTime(double v) { mStartTime = v; }
    double pausedTime() const { return mPausedTime; }
    void setPausedTime(double v) { mPausedTime = v; }

    // Movies ----------------------------------------------------------------
    // Prepares reading of the movie file from its start and answers the
    // movie's size (zero when it cannot be read). `convert` asks for an old
    // format to be converted first; this build reads every format it can
    // open as it is.
    virtual image::Size setupMovie(bool convert);
    // 1 / the frame rate, at least 1/60 s; 0 without a frame rate.
    double movieFrameInterval() const;
    // With `skip`: reads and drops the next frame and answers a non-empty
    // marker. Without: the next frame, tagged "movieRotationDegrees". Nothing
    // when no frame can be read; at the end the reader starts again when the
    // movie loops (and `movieLastTime` goes back to 0).
    media::PixelBufferRef readNextMovieFrame(bool skip);
    // Stops reading: no reader, not playing, times reset.
    void cancelMovie();
    // Whether an old movie format is being converted first: never here, the
    // reader opens old formats as they are.
    bool modernizeMovie(const std::string& /*path*/) { return false; }
    // Reopens the movie at `seconds` and shows the frame there (movies only).
    void movieSeekToSeconds(double seconds);
    // Back to no reader; reading starts again from the start when the list
    // shows the overlay.
    void resetMovie(OverlayProgramController* controller);
    // A countdown at its end: "datetime" (or no type) once its end time has
    // come, "fixed" once its duration from the start has passed; others never.
    bool countdownExpired() const;
    // The GIF's animation from its first frame.
    void resetGIF();
    // A web widget's page, loaded and unloaded with its web view.
    // Makes the widget's off-screen web view and loads its page (the work
    // runs on the main queue; callable from any thread).
    void setupWebURL();
    // Releases the web view and the widget's pictures (callable from any thread).
    void unSetupWebURL();
    // The page finished loading: a first snapshot, fitted to the canvas.
    void webViewDidFinishNavigation();
    // Takes a snapshot of a loaded page (one at a time, main thread);
    // `resize` fits the overlay to the snapshot's size.
    void updateWeb(bool resize);
    // Offers the pages' requests to the sounds' interceptor (YES) or not (NO).
    static void registerForSoundProtocol(bool yes);
    static void registerForSoundProtocol() { registerForSoundProtocol(true); }
    // The web editor's changes: address (none: kept), title, page size,
    // snapshots a second, full screen (scaled to fill the canvas).
    void setWeb(const std::optional<std::string>& address, const std::string& title, std::int32_t width,
                std::int32_t height, std::int32_t fps, bool fullScreen);
    bool hasWebView() const;
    float movieLastTime() const { return mMovieLastTime; }
    void setMovieLastTime(float t) { mMovieLastTime = t; }
    float movieCurrentTime() const { return mMovieCurrentTime; }
    void setMovieCurrentTime(float t) { mMovieCurrentTime = t; }
    float movieDuration() const { return mMovieDuration; }
    void setMovieDuration(float t) { mMovieDuration = t; }
    // Radians, of a movie overlay.
    float movieRotation() const { return mMovieRotation; }
    void setMovieRotation(float v) { mMovieRotation = v; }
    std::int32_t movieRotationDegrees() const { return mMovieRotationDegrees; }
    void setMovieRotationDegrees(std::int32_t v) { mMovieRotationDegrees = v; }
    media::PixelBufferRef movieLastImageBuffer() const;
    void setMovieLastImageBuffer(media::PixelBufferRef buffer);
    bool movieIsPlaying() const { return mMovieIsPlaying; }
    void setMovieIsPlaying(bool v) { mMovieIsPlaying = v; }
    bool movieAutoPlays() const { return mMovieAutoPlays; }
    void setMovieAutoPlays(bool v) { mMovieAutoPlays = v; }
    bool movieLoops() const { return mMovieLoops; }
    void setMovieLoops(bool v) { mMovieLoops = v; }
    bool movieAutoHides() const { return mMovieAutoHides; }
    void setMovieAutoHides(bool v) { mMovieAutoHides = v; }
    bool overlayLoading() const { return mOverlayLoading; }
    void setOverlayLoading(bool v) { mOverlayLoading = v; }
    bool contentLoaded() const { return mContentLoaded; }
    void setContentLoaded(bool v) { mContentLoaded = v; }

    // Rendering caches ----------------------------------------------------------
    QImage cachedImage() const;
    void setCachedImage(const QImage& picture);
    QImage cachedImageCGImage() const;
    void setCachedImageCGImage(const QImage& picture);
    QImage cachedBkgndImage() const;
    void setCachedBkgndImage(const QImage& picture);
    QImage cachedBkgndImageCGImage() const;
    void setCachedBkgndImageCGImage(const QImage& picture);
    QImage cachedAvatarImage() const;
    void setCachedAvatarImage(const QImage& picture);
    QImage cachedTinyImage() const;
    void setCachedTinyImage(const QImage& picture);
    // The compositor's cached pictures of the overlay (empty when stale).
    image::Image ciImageCache() const;
    void setCiImageCache(const image::Image& image);
    image::Image ciBkgndImageCache() const;
    void setCiBkgndImageCache(const image::Image& image);
    // How many times the cache was cleared (a page turned, a text changed).
    std::uint64_t cacheGeneration() const;
    // Keeps the compositor's picture (the band's with `bkgnd`) unless the cache
    // was cleared since the layer it was made from was built at `builtAt`.
    void keepCiImage(const image::Image& image, bool bkgnd, std::uint64_t builtAt);

    // The overlay's pixel-buffer pool manager.
    std::shared_ptr<HVPixelBufferPoolManager> poolManager() const;
    void setPoolManager(std::shared_ptr<HVPixelBufferPoolManager> manager);

    // "Overlay <title>".
    std::string description() const;

    // Seconds since 2001-01-01 00:00 UTC, now (of the clock set, when one is).
    static double timeIntervalSinceReferenceDate();
    using Clock = std::function<double()>;
    static void setClock(Clock clock);

protected:
    // Loads the picture of a file; a null image when it cannot be read.
    static QImage loadImageFile(const std::string& path);
    // Reads a record into this plainly initialised overlay (`_init` first).
    void readRecord(const Value& record);
    // The backing scale and canvas of the program overlay controller.
    static float backingScale();
    static image::Size canvasSize();

private:
    // Caches a file and takes it as the overlay's content; false when it cannot be cached.
    bool setupWithFile(const std::string& path);
    // 1 for text kinds (rendered at scale), the effective scale for the others.
    double sizeFactor() const;
    // Text with a background colour whose alpha is not 0.
    bool hasVisibleBackground() const;
    bool isLastPromotedComment() const;
    void readWidth(const Value& record);
    void readText(const Value& record);
    void fetchFavIcon();

    // At a movie's end (not looping): stops playing; an auto-hiding one drops its last frame.
    void movieEnded();
    // Text layout and drawing.
    QImage renderText(bool scaled, bool bkgnd);
    QImage renderFile();
    QImage renderMovieFrame();
    void keepScaledPicture(const QImage& picture, bool bkgnd, std::uint64_t renderedAt);

    mutable std::recursive_mutex mOverlayLock;
    mutable std::mutex mWebViewLock;  // mWebView
    std::shared_ptr<OverlayWebView> mWebView;
    mutable std::mutex mLock;  // the object-valued fields below
    std::shared_ptr<HVAnimatedImage> mAnimation;
    bool mAnimationRead = false;
    std::string mOrigPath;
    std::string mCachePath;
    std::string mWebURL;
    std::string mCountdownType;
    AttributedText mText;
    std::optional<image::Color> mBkgndColor;
    std::optional<double> mDateAdded;
    image::Point mPoint;
    QImage mCachedImage, mCachedImageCGImage, mCachedBkgndImage, mCachedBkgndImageCGImage, mCachedAvatarImage,
        mCachedTinyImage, mFavIcon;
    image::Image mCiImageCache, mCiBkgndImageCache;
    // Counts `clearCache` calls: a picture rendered from what the overlay
    // was before a clear is not kept.
    std::uint64_t mCacheGeneration = 0;
    std::shared_ptr<HVPixelBufferPoolManager> mPoolManager;
    media::PixelBufferRef mMovieLastImageBuffer;
    bool mFavIconRequested = false;
    FadeSleep mFadeSleep;

    std::atomic<float> mScale{1}, mWidth{-1}, mAlpha{1}, mFadeLevel{0}, mPropogatedFadeLevel{0}, mTickerSpeed{0.5f},
        mTickerWidth{0};
    std::atomic<bool> mVisible{true}, mSnapping{false}, mIsCountdown{false}, mIsComment{false}, mIsText{false},
        mIsMovie{false}, mIsAudio{false}, mIsWeb{false}, mIsPDF{false}, mIsGIF{false}, mIsTicker{false},
        mIsTransparent{false}, mTransient{false}, mWebFullScreen{false}, mRtl{false}, mHasTextAttachments{false};
    std::atomic<std::int32_t> mWebFPS{0}, mWebWidth{0}, mWebHeight{0};
    std::atomic<std::int64_t> mPageNumber{0}, mNumPages{0}, mEndTime{0};
    std::atomic<std::uint64_t> mTextAlignment{0};
    std::atomic<double> mStartTime{0}, mPausedTime{0};
    std::atomic<std::uint64_t> mFadeGeneration{0};

    std::mutex mMovieLock;  // the reader
    std::unique_ptr<avio::MovieFileReader> mMovieReader;
    std::atomic<double> mMovieFrameRate{0};
    std::atomic<double> mMovieWidth{0}, mMovieHeight{0};
    std::atomic<float> mMovieLastTime{0}, mMovieCurrentTime{0}, mMovieDuration{0}, mMovieRotation{0};
    std::atomic<std::int32_t> mMovieRotationDegrees{0};
    std::atomic<bool> mMovieIsPlaying{false}, mMovieAutoPlays{false}, mMovieLoops{false}, mMovieAutoHides{false},
        mOverlayLoading{false}, mContentLoaded{false};
};

// The background colour's text form in a record: UTF-8 "{r, g, b, a}"
// (calibrated RGB, 0 … 1), and back; none for any other text.
std::string overlayColourText(const image::Color& colour);
std::optional<image::Color> overlayColourFromText(const std::string& text);

// Blur radius 5 or 10 on the first character gives the whole text that
// shadow (black at 30 %, white at 50 % when drawn); other texts stay as they are.
void fixShadows(AttributedText& text);

}  // namespace hv
