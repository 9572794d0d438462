// The overlay's fields, constructors, record and files. Geometry, opacity
// and fades are in HVOverlayGeometry.cpp; the list row in HVOverlayRow.cpp.
#include "scenes/model/HVOverlay.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <system_error>

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <fmt/format.h>

#include "foundation/HVWindowController.h"
#include "foundation/HalvoLogger.h"
#include "platform/avio/MovieTracks.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Paths.h"
#include "scenes/model/OverlaysViewController.h"
#include "scenes/model/PictureBudget.h"
#include "scenes/model/RTFText.h"
#include "scenes/model/ScenesOutlineWindow.h"
#include "scenes/model/ScenesStage.h"
#include "scenes/model/TextBoxRules.h"
#include "scenes/model/ScenesViewController.h"

namespace hv {

namespace {

// The distance between the two epochs: 11323 days of 86400 seconds, from the start of 1970 to the
// start of 2001, both UTC.
constexpr double kSecondsFrom1970To2001 = 978307200.0;
// The scratch file that initWithImage writes and removes again. setupWithFile compares against the
// same name, so both must go on using this constant.
constexpr const char* kPastedImageName = "Pasted Image.png";
// Holds the place of a picture that is not there. The reader does not compare with this word:
// addAttachments skips whatever element is not binary.
constexpr const char* kMissingAttachment = "missing";

// A plain pointer that owns nothing, so the registration has to be replaced or set to null before
// the controller goes away. Readers must expect null.
std::atomic<OverlayProgramController*> gProgramOverlayController{nullptr};

// False for an empty path, for a folder and for a path that cannot be examined, as the error is
// swallowed.
bool fileExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Whether the address text starts with "http://" or "https://" (any case);
// "httpbin.org" is a host, not a scheme.
bool hasWebScheme(const std::string& text) {
    std::string head = text.substr(0, 8);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

std::string lowerExtension(const std::string& path) {
    // "Clip.GIF" gives "gif". A name without an extension gives an empty string, and so does a dot
    // file such as ".gif", whose whole name counts as the stem.
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Reading record values: absent keys and values of another type give `fallback`.
bool boolValue(const Value& record, const char* key, bool fallback = false) {
    auto it = record.find(key);
    if (it == record.end()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    // Flags stored as numbers are accepted too: 0 is false, any other number is true.
    if (it->is_number()) return it->get<double>() != 0;
    return fallback;
}
double numberValue(const Value& record, const char* key, double fallback = 0) {
    auto it = record.find(key);
    if (it == record.end()) return fallback;
    if (it->is_number()) return it->get<double>();
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    return fallback;
}
std::int64_t integerValue(const Value& record, const char* key, std::int64_t fallback = 0) {
    auto it = record.find(key);
    if (it == record.end()) return fallback;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number()) {
        const double v = it->get<double>();
        // A fraction is cut off towards zero, so 12.9 gives 12. Infinity and NaN have no integer
        // form and give the fallback.
        return std::isfinite(v) ? std::int64_t(v) : fallback;
    }
    return fallback;
}
std::optional<std::string> stringValue(const Value& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}
// Data stored as binary, or (in hand-written files) as text.
std::optional<std::string> dataValue(const Value& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end()) return std::nullopt;
    if (it->is_binary()) {
        const Value::binary_t& bytes = it->get_binary();
        return std::string(bytes.begin(), bytes.end());
    }
    if (it->is_string()) return it->get<std::string>();
    return std::nullopt;
}
Value binaryOf(const std::string& bytes) {
    return Value::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}
Value binaryOf(const QByteArray& bytes) { return Value::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); }

// Empty when the encoder fails. attachments() then writes the placeholder, so the pictures after
// this one keep their places.
QByteArray tiffData(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    if (!writer.write(picture)) {
        HalvoLog("HVOverlay cannot write an attachment as TIFF: %s", writer.errorString().toStdString().c_str());
        return {};
    }
    return bytes;
}

// QSaveFile writes to a temporary file and puts it in place at commit, so a failed write leaves an
// earlier file at the destination as it was.
bool writePNGAtomically(const QImage& picture, const std::string& destination) {
    QSaveFile file(QString::fromStdString(destination));
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (!picture.save(&file, "PNG")) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Replaces an existing destination. `why` is filled in only on failure and may be null.
bool copyFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string* why) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec && why) *why = ec.message();
    return !ec;
}

// Resolves symbolic links in the part of the path that exists. If that fails, the path is only
// tidied as text, with its links left unresolved.
std::filesystem::path canonicalOrSelf(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

// Runs in a cycle with initWithDictionary and readRecord, so nested folders are read to their full
// depth. A child that is not an object is left out and its siblings are still read.
HVOutlineItemList overlayChildren(const Value& record) {
    HVOutlineItemList members;
    auto children = record.find(kOutlineChildrenKey);
    if (children == record.end() || !children->is_array()) return members;
    for (const Value& child : *children) {
        if (HVOverlayRef overlay = HVOverlay::initWithDictionary(child)) members.push_back(overlay);
    }
    return members;
}

}  // namespace

// ---------------------------------------------------------------------------
// The program overlay controller

OverlayProgramController* OverlayProgramController::programOverlayController() {
    return gProgramOverlayController.load();
}
void OverlayProgramController::setProgramOverlayController(OverlayProgramController* controller) {
    gProgramOverlayController.store(controller);
}

// The factor between lengths in the record and lengths in memory. It is 1 without a program
// controller or when that one reports no positive scale, so dictionary() can divide by it.
float HVOverlay::backingScale() {
    if (OverlayProgramController* program = OverlayProgramController::programOverlayController()) {
        const float scale = program->mBackingScale();
        if (scale > 0) return scale;
    }
    return 1;
}

image::Size HVOverlay::canvasSize() {
    if (OverlayProgramController* program = OverlayProgramController::programOverlayController()) {
        return {double(program->mContextWidth()), double(program->mContextHeight())};
    }
    const double scale = backingScale();
    // With no program controller backingScale normally gives 1 as well, which makes this 1280 by
    // 720.
    return {1280 * scale, 720 * scale};
}

namespace {
std::mutex gClockLock;
HVOverlay::Clock gClock;
}  // namespace

double HVOverlay::timeIntervalSinceReferenceDate() {
    {
        std::lock_guard<std::mutex> lock(gClockLock);
        // The replacement clock runs while gClockLock is held, so it must not call this function
        // or setClock: the mutex is not recursive and the thread would wait for itself.
        if (gClock) return gClock();
    }
    return secondsSince1970() - kSecondsFrom1970To2001;
}

// An empty function brings the system clock back.
void HVOverlay::setClock(Clock clock) {
    std::lock_guard<std::mutex> lock(gClockLock);
    gClock = std::move(clock);
}

// ---------------------------------------------------------------------------
// Construction

HVOverlay::HVOverlay() = default;

HVOverlay::~HVOverlay() {
    // A fade still running lets go of nothing: it holds its own reference.
    std::lock_guard<std::mutex> lock(mMovieLock);
    mMovieReader.reset();
}

// The object comes back without having been through _init, so it has no pixel buffer pool and no
// creation date yet.
HVOutlineItemRef HVOverlay::makeInstance() const { return std::make_shared<HVOverlay>(); }

// Has to run on an object that a shared_ptr already owns. setVisible below can reach
// shared_from_this through shouldStartDoingStuffForOverlay, which would throw inside a
// constructor; that is why the factories first make the object and then call this.
void HVOverlay::_init() {
    HVOutlineItem::_init();
    setDateAdded(secondsSince1970());
    mAlpha = 1;
    mScale = backingScale();
    setWidth(-1);
    setVisible(true);
    mTickerSpeed = 0.5f;
    mSnapping = false;
    // Start and pause get the same whole second, so no time lies between them on a new overlay.
    // countdownExpired measures a "fixed" countdown from this start.
    const double now = std::trunc(timeIntervalSinceReferenceDate());
    mPausedTime = now;
    mStartTime = now;
    // setTitle and setIsCountdown pass their values on to the pool, and skip that step when there
    // is none. Values set after this line therefore reach it.
    setPoolManager(HVPixelBufferPoolManager::newManagerForPurpose("HVOverlay"));
}

HVOverlayRef HVOverlay::create() {
    auto overlay = std::make_shared<HVOverlay>();
    overlay->_init();
    return overlay;
}

void HVOverlay::initWithFolderName(const std::string& name) {
    HVOutlineItem::initWithFolderName(name);
    // Marks the folder as text, so imageExists answers false for it without looking for files on
    // disk.
    setIsText(true);
}

HVOverlayRef HVOverlay::initWithHeadingNamed(const std::string& name) {
    HVOverlayRef overlay = create();
    overlay->setTitle(name);
    overlay->setChildren(HVOutlineItemList{});
    overlay->setIsHeading(true);
    return overlay;
}

// Does not return null. Blank text gives an overlay that is marked as text but has no words,
// title, background or alignment set, so callers who want to refuse it must check the text
// themselves.
HVOverlayRef HVOverlay::initWithText(const AttributedText& text, std::optional<image::Color> bkgnd,
                                     std::uint64_t alignment) {
    HVOverlayRef overlay = create();
    overlay->setIsText(true);
    if (overlayTextValid(text)) {
        overlay->setText(text);
        // Reads the text back from the field, so it has to come after setText.
        overlay->checkHasTextAttachments();
        overlay->setBkgndColor(bkgnd);
        overlay->setTextAlignment(alignment);
        std::u16string title = text.string();
        // The list title is a single line: "Big\nSale" becomes "Big Sale", while the text itself
        // keeps its line breaks.
        std::replace(title.begin(), title.end(), u'\n', u' ');
        overlay->setTitle(utf8FromUtf16(title));
    }
    return overlay;
}

// The file is cached first, so on failure the overlay has not been changed. On success the kind
// and the path are set before pictureSize, which asks image() for the picture.
bool HVOverlay::setupWithFile(const std::string& path) {
    std::optional<std::string> cached = cacheOverlayFile(path);
    if (!cached) return false;
    const std::string ext = lowerExtension(path);
    if (ext == "gif") setIsGIF(true);
    if (ext == "pdf") setIsPDF(true);
    setCachePath(*cached);
    const std::string name = std::filesystem::path(path).filename().string();
    // The pasted scratch file is deleted as soon as this returns. Were it recorded as the
    // original, missingFile would report it from then on.
    if (name != kPastedImageName) setOrigPath(path);
    setTitle(name);
    setupForSize(pictureSize());
    return true;
}

HVOverlayRef HVOverlay::initWithFile(const std::string& path) {
    HVOverlayRef overlay = create();
    if (!overlay->setupWithFile(path)) return nullptr;
    return overlay;
}

// Sends a picture from memory down the same road as a file: it is written out as a PNG, taken in
// by setupWithFile and so scaled if too tall, then the scratch file is removed whether or not that
// worked.
HVOverlayRef HVOverlay::initWithImage(const QImage& picture) {
    if (picture.isNull()) return nullptr;
    HVOverlayRef overlay = create();
    const std::string pasted = (cacheDirectoryPath() / kPastedImageName).string();
    if (!makePNGFromNSImage(picture, pasted)) {
        HalvoLog("HVOverlay cannot write %s", pasted.c_str());
        return nullptr;
    }
    const bool ok = overlay->setupWithFile(pasted);
    std::error_code ec;
    std::filesystem::remove(pasted, ec);
    return ok ? overlay : nullptr;
}

HVOverlayRef HVOverlay::initWithMovieFile(const std::string& path) {
    HVOverlayRef overlay = create();
    overlay->setOrigPath(path);
    overlay->setTitle(std::filesystem::path(path).filename().string());
    overlay->setIsMovie(true);
    overlay->setMovieAutoPlays(true);
    overlay->setMovieIsPlaying(true);
    overlay->setOverlayLoading(false);
    // The uuid has no extension to pass on, so this is a fresh name without one. No file is
    // created here.
    overlay->setCachePath(cachePath(overlay->uuid()).string());
    // Movies with sound or without alpha start at a third.
    if (!probablyOverlay(path)) overlay->setStoredScale(backingScale() / 3);
    const image::Size size = overlay->setupMovie(true);
    // setupMovie reports failure as an empty size. That covers a file that cannot be opened, one
    // without a frame rate and one no longer than a single frame.
    if (!(size.width > 0)) {
        overlay->failToAddOverlay();
        return nullptr;
    }
    overlay->setupForSize(size);
    overlay->possiblyAdjustSize();
    return overlay;
}

HVOverlayRef HVOverlay::initWithWebURL(const std::string& address) {
    HVOverlayRef overlay = create();
    std::string text = address;
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    // Trims blanks and line ends at both sides. Text made of nothing else becomes empty and is
    // refused on the next line.
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (text.empty()) return nullptr;
    if (!hasWebScheme(text)) text = "https://" + text;
    for (std::size_t at = text.find("http://"); at != std::string::npos; at = text.find("http://", at))
        text.replace(at, 7, "https://");
    overlay->setWebURL(text);
    // Only the ".png" of this name is used; the rest of the file name is fresh, so two widgets do
    // not share an icon file.
    overlay->setCachePath(cachePath("favicon.png").string());
    overlay->setWebWidth(800);
    overlay->setWebHeight(450);
    overlay->setWebFullScreen(false);
    overlay->setWebFPS(15);
    // The last part of the address becomes the title. An address that ends in a slash has an empty
    // last part and is called "Widget".
    std::string name = std::filesystem::path(text).filename().string();
    overlay->setTitle(name.empty() ? "Widget" : name);
    overlay->setIsWeb(true);
    overlay->setupWebURL();
    overlay->magnify(0, overlay->centerPoint());
    return overlay;
}

// ---------------------------------------------------------------------------
// The record

HVOverlayRef HVOverlay::initWithDictionary(const Value& record) {
    // The only input refused as a whole. An object with keys missing still gives an overlay,
    // filled in by the fallbacks in readRecord.
    if (!record.is_object()) return nullptr;
    auto overlay = std::make_shared<HVOverlay>();
    overlay->readRecord(record);
    return overlay;
}

// Starts from the defaults of _init and then overwrites them, a missing key mostly counting as
// false, 0 or empty. A missing alpha or scale therefore reads as 0 and not as the default from
// _init. Like _init it needs an object already owned by a shared_ptr.
void HVOverlay::readRecord(const Value& record) {
    _init();
    if (std::optional<std::string> id = stringValue(record, kOutlineUUIDKey)) setUuid(*id);
    if (std::optional<std::string> name = stringValue(record, kOutlineTitleKey)) {
        setTitle(*name);
    } else if (std::optional<std::string> file = stringValue(record, kOverlayFileNameKey)) {
        // Records without a title may carry a file name, which then serves as one.
        setTitle(*file);
    }
    // Called while the movie and web flags are still false, so this call opens no movie and no
    // page. The picture is asked for once more at the end, when the paths are known.
    setVisible(boolValue(record, kOverlayVisibleKey));
    setChildren(HVOutlineItemList{});
    setLocked(boolValue(record, kOutlineLockedKey));
    // The key alone makes a folder; its value is not looked at.
    if (record.contains(kOutlineGroupKey)) {
        setExpanded(boolValue(record, kOutlineExpandedKey));
        setGroup(true);
        setIsLeaf(false);
        setChildren(overlayChildren(record));
    }
    auto date = record.find(kOverlayDateAddedKey);
    // A missing date clears the one that _init has just set. Otherwise an undated overlay would
    // look as if it had been added at the moment of loading.
    setDateAdded(date != record.end() && date->is_number() ? std::optional<double>(date->get<double>()) : std::nullopt);
    // Folders carry none of the fields below. dictionary() stops at the same point when it writes
    // one.
    if (group()) return;

    if (std::optional<std::string> bkgnd = dataValue(record, kOverlayBkgndKey)) {
        // An unreadable colour is logged and means no background. The rest of the overlay is still
        // read.
        std::optional<image::Color> colour = overlayColourFromText(*bkgnd);
        if (!colour) HalvoLog("HVOverlay %s: background colour in an unknown form, none used", title().c_str());
        setBkgndColor(colour);
    }
    readText(record);
    setCachePath(stringValue(record, kOverlayCachePathKey).value_or(std::string()));
    setOrigPath(stringValue(record, kOverlayOrigPathKey).value_or(std::string()));
    if (std::optional<std::string> url = stringValue(record, kOverlayWebURLKey)) {
        setWebURL(url->rfind("http", 0) == 0 ? *url : "https://" + *url);
        setWebWidth(std::int32_t(integerValue(record, kOverlayWebWidthKey)));
        setWebHeight(std::int32_t(integerValue(record, kOverlayWebHeightKey)));
        setWebFPS(std::int32_t(integerValue(record, kOverlayWebFPSKey)));
        setWebFullScreen(boolValue(record, kOverlayWebFullScreenKey));
    }
    const float scale = backingScale();
    mAlpha = float(numberValue(record, kOverlayAlphaKey));
    // Stored independently of the display: 0.5 in the record becomes 1.0 with a backing scale of
    // 2, and dictionary() divides it again. The position is treated the same way.
    mScale = float(numberValue(record, kOverlayScaleKey)) * scale;
    readWidth(record);
    setIsComment(boolValue(record, kOverlayIsCommentKey));
    setIsGIF(boolValue(record, kOverlayIsGIFKey));
    setIsPDF(boolValue(record, kOverlayIsPDFKey));
    setIsTransparent(boolValue(record, kOverlayIsTransparentKey));
    setPageNumber(integerValue(record, kOverlayPageNumberKey));
    setIsMovie(boolValue(record, kOverlayIsMovieKey));
    setIsWeb(boolValue(record, kOverlayIsWebKey));
    setMovieAutoPlays(boolValue(record, kOverlayMovieAutoPlaysKey));
    setMovieAutoHides(boolValue(record, kOverlayMovieAutoHidesKey));
    setMovieLoops(boolValue(record, kOverlayMovieLoopsKey));
    // A movie's cache path only names its thumbnail.
    if (isMovie() && cachePath().empty()) setCachePath(cachePath(uuid()).string());
    setCountdownType(stringValue(record, kOverlayCountdownTypeKey).value_or(std::string()));
    mTickerSpeed = float(numberValue(record, kOverlayTickerSpeedKey, 0.5));
    setIsCountdown(boolValue(record, kOverlayIsCountdownKey));
    setIsTicker(boolValue(record, kOverlayIsTickerKey));
    // A negative number would turn into a huge one in the unsigned type, so it is raised to 0
    // first.
    setTextAlignment(std::uint64_t(std::max<std::int64_t>(0, integerValue(record, kOverlayTextAlignmentKey))));
    setEndTime(integerValue(record, kOverlayEndTimeKey));
    // Stays at the origin when the key is missing or its text cannot be read.
    image::Point stored{0, 0};
    if (std::optional<std::string> text = stringValue(record, kOverlayPointKey)) {
        if (std::optional<QPointF> p = HVWindowController::pointFromString(*text)) {
            stored = {p->x(), p->y()};
        } else {
            HalvoLog("HVOverlay %s: unreadable point \"%s\"", title().c_str(), text->c_str());
        }
    }
    // Waits until the flags, paths and text are in, since the picture depends on them. The
    // position is set afterwards, so the one from the record has the last word.
    if (visible()) image();
    setStoredPoint({stored.x * scale, stored.y * scale});
}

// Only the two older keys take 400 and 800 for "not set".
void HVOverlay::readWidth(const Value& record) {
    auto unset = [](double w) { return w == 400 || w == 800; };
    if (record.contains(kOverlayWidth3Key)) {
        // The newest key is taken as it stands, so here 400 and 800 are real widths.
        mWidth = float(numberValue(record, kOverlayWidth3Key));
    } else if (record.contains(kOverlayWidth2Key) && !unset(numberValue(record, kOverlayWidth2Key))) {
        setWidth(float(numberValue(record, kOverlayWidth2Key)));
    } else if (const double w = numberValue(record, kOverlayWidthKey); !unset(w)) {
        // The oldest key is stored divided by the backing scale: 300 becomes 600 at a scale of 2.
        // The two newer keys hold the width undivided. With no width key at all the value read is
        // 0, which does not count as "not set".
        setWidth(float(w * backingScale()));
    }
}

// The presence of text data is what makes a loaded overlay a text overlay; the separate flag that
// dictionary() writes is not read. Data that cannot be parsed leaves the overlay marked as text
// but without words.
void HVOverlay::readText(const Value& record) {
    std::optional<std::string> data = dataValue(record, kOverlayTextDataKey);
    if (!data) return;
    setIsText(true);
    // RTF, or RTFD (with the pictures in "Attachments") read through its RTF part.
    std::optional<AttributedText> text = attributedTextFromRTF(*data);
    if (!text) {
        HalvoLog("HVOverlay %s: text data that is no RTF", title().c_str());
        return;
    }
    setText(*text);
    auto pictures = record.find(kOverlayAttachmentsKey);
    // Needs the text stored by the line before, because addAttachments looks for the placeholder
    // characters in the field.
    if (pictures != record.end() && !text->empty()) addAttachments(*pictures);
    if (!text->empty()) {
        // Fetched from the field again, since addAttachments has put the pictures into the stored
        // text. Storing the parsed `text` instead would lose them.
        AttributedText fixed = this->text();
        fixShadows(fixed);
        setText(fixed);
    }
}

// `copy` makes a record for a duplicate: it is dated now and gets its own cache file. `json`
// leaves out the date and the binary values, that is the text, its pictures and the background, so
// such a record cannot restore them.
Value HVOverlay::dictionary(bool copy, bool json) const {
    Value record = HVOutlineItem::dictionary(copy, json);
    if (record.is_null()) return record;
    if (!json) {
        if (copy) {
            record[kOverlayDateAddedKey] = secondsSince1970();
        } else if (std::optional<double> date = dateAdded()) {
            record[kOverlayDateAddedKey] = *date;
        }
    }
    // An overlay that is only shown for the moment is written as hidden, so it does not come back
    // visible at the next load.
    record[kOverlayVisibleKey] = visible() && !transient();
    if (group()) return record;

    const AttributedText words = text();
    if (!json) {
        const bool hasAttachments = !words.attachmentPlaces().empty();
        // Written only when the text has places for pictures, and read back in the same order by
        // addAttachments.
        if (hasAttachments) record[kOverlayAttachmentsKey] = attachments();
        if (!words.empty()) record[kOverlayTextDataKey] = binaryOf(rtfFromAttributedText(words));
        if (std::optional<image::Color> colour = bkgndColor())
            record[kOverlayBkgndKey] = binaryOf(overlayColourText(*colour));
    }
    // A duplicate gets a file of its own where possible, so that changing one overlay's file does
    // not change the other's. The original path is shared, as it is only referred to.
    if (const std::string path = cachePath(); !path.empty())
        record[kOverlayCachePathKey] = copy ? duplicateCachePath(path) : path;
    if (const std::string path = origPath(); !path.empty()) record[kOverlayOrigPathKey] = path;
    if (const std::string url = webURL(); !url.empty()) {
        record[kOverlayWebURLKey] = url;
        record[kOverlayWebWidthKey] = webWidth();
        record[kOverlayWebHeightKey] = webHeight();
        record[kOverlayWebFPSKey] = webFPS();
        record[kOverlayWebFullScreenKey] = webFullScreen();
    }
    const double scale = backingScale();
    const image::Point p = storedPoint();
    record[kOverlayAlphaKey] = double(alpha());
    record[kOverlayScaleKey] = double(storedScale()) / scale;
    // The width goes out under three keys so that older readers still find theirs. A width of 600
    // at a backing scale of 2 is written as 300, 600 and 600, and readWidth takes the last key
    // first.
    record[kOverlayWidthKey] = double(width()) / scale;
    record[kOverlayWidth2Key] = double(width());
    record[kOverlayWidth3Key] = double(width());
    // Divided like the scale: a point at 200, 100 is stored as 100, 50 when the backing scale is
    // 2.
    record[kOverlayPointKey] = HVWindowController::stringFromPoint(QPointF(p.x / scale, p.y / scale));
    record[kOverlayIsCommentKey] = isComment();
    record[kOverlayIsTextKey] = isText();
    record[kOverlayIsGIFKey] = isGIF();
    record[kOverlayIsPDFKey] = isPDF();
    record[kOverlayIsTransparentKey] = isTransparent();
    record[kOverlayPageNumberKey] = pageNumber();
    record[kOverlayIsMovieKey] = isMovie();
    record[kOverlayIsWebKey] = isWeb();
    record[kOverlayMovieAutoPlaysKey] = movieAutoPlays();
    record[kOverlayMovieAutoHidesKey] = movieAutoHides();
    record[kOverlayMovieLoopsKey] = movieLoops();
    record[kOverlayIsCountdownKey] = isCountdown();
    record[kOverlayIsTickerKey] = isTicker();
    if (const std::string type = countdownType(); !type.empty()) record[kOverlayCountdownTypeKey] = type;
    record[kOverlayTickerSpeedKey] = double(tickerSpeed());
    record[kOverlayTextAlignmentKey] = textAlignment();
    record[kOverlayEndTimeKey] = endTime();
    return record;
}

// One element per object replacement character, in text order, so that the
// n-th picture always goes back to the n-th character: a character whose
// picture is missing (or that never had one) holds its place with "missing".
Value HVOverlay::attachments() const {
    const AttributedText words = text();
    const std::u16string& characters = words.string();
    Value list = Value::array();
    for (std::size_t place = characters.find(kAttachmentCharacter); place != std::u16string::npos;
         place = characters.find(kAttachmentCharacter, place + 1)) {
        const TextAttachmentRef& attachment = words.attributesAt(place).attachment;
        QByteArray data;
        // The TIFF bytes kept from loading are preferred; the picture is encoded only when there
        // are none. A null picture leaves the data empty even if an attachment object exists.
        if (attachment && !attachment->image.isNull())
            data = attachment->tiff.isEmpty() ? tiffData(attachment->image) : attachment->tiff;
        if (data.isEmpty()) {
            list.push_back(kMissingAttachment);
        } else {
            list.push_back(binaryOf(data));
        }
    }
    return list;
}

// The counterpart of attachments(). It works on a copy of the text and stores it once at the end,
// so other threads see either none of the new pictures or all of them.
void HVOverlay::addAttachments(const Value& attachments) {
    if (!attachments.is_array()) return;
    AttributedText words = text();
    const std::u16string& characters = words.string();
    std::size_t from = 0;
    for (const Value& element : attachments) {
        const std::size_t place = characters.find(kAttachmentCharacter, from);
        // More elements than characters: the surplus is ignored.
        if (place == std::u16string::npos) break;
        // Moves on before the element is looked at. A "missing" entry must use up its character
        // too, or each later picture would land one place too early.
        from = place + 1;
        if (!element.is_binary()) continue;
        const Value::binary_t& bytes = element.get_binary();
        QByteArray file(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const bool tiff = reader.format() == "tiff";
        QImage picture = readPictureWithinBudget(reader, "A picture on an overlay's text");
        if (picture.isNull()) HalvoLog("HVOverlay %s: an attachment that is no picture", title().c_str());
        // A TIFF is written back as it came, not encoded again at every save.
        if (picture.isNull() || !tiff) file.clear();
        // An unreadable picture still gets an attachment, with a null image and no bytes. It holds
        // the place, and the next save writes it as "missing".
        words.setAttachment(place, std::make_shared<TextAttachment>(TextAttachment{picture, {}, file}));
    }
    setText(words);
    checkHasTextAttachments();
}

void HVOverlay::checkHasTextAttachments() {
    const AttributedText words = text();
    bool any = false;
    for (std::size_t place : words.attachmentPlaces()) {
        const TextAttachmentRef& attachment = words.attributesAt(place).attachment;
        // An attachment without a picture does not count, so the flag is true only if there is
        // something to draw.
        if (attachment && !attachment->image.isNull()) any = true;
    }
    setHasTextAttachments(any);
}

void HVOverlay::setTitle(const std::string& title) {
    HVOutlineItem::setTitle(title);
    // Keeps the name given to the pool in step with the title. There is no pool before _init has
    // made one.
    if (std::shared_ptr<HVPixelBufferPoolManager> pool = poolManager()) pool->setCallClassName("HVOverlay " + title);
}

void HVOverlay::setIsCountdown(bool v) {
    mIsCountdown = v;
    // The pool's log switch gets the opposite value, so it is off while the overlay is a countdown
    // and on again afterwards.
    if (std::shared_ptr<HVPixelBufferPoolManager> pool = poolManager()) pool->setLog(!v);
}

std::string HVOverlay::description() const { return "Overlay " + title(); }

// ---------------------------------------------------------------------------
// Files

std::filesystem::path HVOverlay::cacheDirectoryPath() {
    // Set up once, at the first call, and C++ makes that first call safe against other threads. A
    // failure to create the folder is only logged and the path is still returned, so the error
    // shows up again at the first write.
    static const std::filesystem::path folder = [] {
        std::filesystem::path p = paths::applicationSupportDir("HalvoVida") / "Overlays";
        std::error_code ec;
        std::filesystem::create_directories(p, ec);
        if (ec) HalvoLog("HVOverlay cannot create %s: %s", p.c_str(), ec.message().c_str());
        return p;
    }();
    return folder;
}

// Only names the folder and does not create it. duplicateCachePath looks there before it tries the
// path in the record.
std::filesystem::path HVOverlay::importDirectoryPath() { return cacheDirectoryPath() / "import"; }

// Takes nothing but the extension from `name`: "clip.mov" gives a fresh name ending in ".mov".
// Each call gives another name and creates no file, so the result has to be kept.
std::filesystem::path HVOverlay::cachePath(const std::string& name) {
    std::filesystem::path file = cacheDirectoryPath() / ScenesViewController::UUIDString();
    const std::filesystem::path extension = std::filesystem::path(name).extension();
    if (!extension.empty()) file += extension;
    return file;
}

std::optional<std::string> HVOverlay::cacheOverlayFile(const std::string& path) {
    const std::string destination = cachePath(path).string();
    const std::string ext = lowerExtension(path);
    // These two are copied byte for byte, because a PNG would keep only one frame or page. Other
    // pictures are decoded and written as PNG, although the name keeps the source's extension.
    if (ext == "gif" || ext == "pdf") {
        std::string why;
        if (!copyFile(path, destination, &why)) {
            HalvoLog("HVOverlay cannot copy %s: %s", path.c_str(), why.c_str());
            return std::nullopt;
        }
        return destination;
    }
    if (!makePNGFromImage(path, destination)) return std::nullopt;
    return destination;
}

bool HVOverlay::makePNGFromImage(const std::string& source, const std::string& destination) {
    QImage picture = loadImageFile(source);
    if (picture.isNull()) return false;
    float aspect = 16.0f / 9.0f;
    if (OverlaysViewController* main = OverlaysViewController::sharedController()) aspect = main->aspectValue();
    // The height allowed for a picture is larger when the output is upright, that is with an
    // aspect below 1. Without the main controller 16:9 is assumed, so the limit is 1440.
    const double limit = aspect < 1 ? 2560 : 1440;
    if (picture.height() > limit) {
        // A 3840 by 2160 picture at a backing scale of 2 comes out as 1280 by 720, while one 1440
        // high or less is left alone. The minimum matters for a scale below 1, where the quotient
        // could exceed the picture's height and enlarge it.
        const double h = std::min(double(picture.height()), limit / backingScale());
        const double w = double(picture.width()) / double(picture.height()) * h;
        picture =
            picture.scaled(int(std::lround(w)), int(std::lround(h)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (!writePNGAtomically(picture, destination)) {
        HalvoLog("HVOverlay cannot write %s", destination.c_str());
        return false;
    }
    return true;
}

// Writes the picture at its full size; only makePNGFromImage scales.
bool HVOverlay::makePNGFromNSImage(const QImage& picture, const std::string& destination) {
    if (picture.isNull()) return false;
    return writePNGAtomically(picture, destination);
}

// Compares the paths part by part and not as text, so a folder "Overlays2" does not count as
// inside "Overlays". The folder itself is not inside itself: at least one part must be left over.
bool HVOverlay::pathIsInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    if (folder.empty() || file.empty()) return false;
    for (const auto& part : file) {
        // Any ".." is refused at once, even where it would lead back into the folder.
        if (part == "..") return false;
    }
    const std::filesystem::path f = canonicalOrSelf(file), root = canonicalOrSelf(folder);
    auto fi = f.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri, ++fi) {
        if (ri->empty()) continue;  // a trailing separator
        if (fi == f.end() || *fi != *ri) return false;
    }
    return fi != f.end();
}

// Gives the path that a duplicate's record should carry. It does not fail: if nothing can be
// copied, the answer is a path that already existed in the record or on disk, and the copy then
// refers to that file.
std::string HVOverlay::duplicateCachePath(const std::string& path) {
    const std::filesystem::path folder = cacheDirectoryPath();
    const std::filesystem::path name = std::filesystem::path(path).filename();
    std::vector<std::filesystem::path> candidates;
    if (!name.empty() && name != "." && name != "..") {
        candidates.push_back(importDirectoryPath() / name);
        // The same name with its extension doubled, such as "a.png.png" for "a.png", is tried
        // second.
        std::filesystem::path doubled = importDirectoryPath() / name;
        doubled += name.extension();
        candidates.push_back(doubled);
    }
    candidates.push_back(path);
    std::optional<std::filesystem::path> source;
    for (const std::filesystem::path& candidate : candidates) {
        if (!fileExists(candidate.string())) continue;
        if (!pathIsInside(candidate, folder)) {
            HalvoLog("HVOverlay will not copy %s: not inside the overlay folder", candidate.c_str());
            // A candidate outside the overlay folder is passed over and not fatal, so a later one
            // may still be used.
            continue;
        }
        source = candidate;
        break;
    }
    if (!source) {
        HalvoLog("HVOverlay has no file to copy for %s; the copy keeps that path", path.c_str());
        return path;
    }
    // Keeps the extension of the path in the record under a fresh name, so no existing overlay
    // file is overwritten.
    const std::filesystem::path destination = cachePath(path);
    std::string why;
    if (!copyFile(*source, destination, &why)) {
        HalvoLog("HVOverlay cannot copy %s: %s; the copy keeps the source", source->c_str(), why.c_str());
        return source->string();
    }
    return destination.string();
}

void HVOverlay::setAvatarImage(const QImage& picture) {
    const std::filesystem::path file = cacheDirectoryPath() / (ScenesViewController::UUIDString() + ".png");
    if (!makePNGFromNSImage(picture, file.string())) HalvoLog("HVOverlay cannot write the avatar %s", file.c_str());
    clearCache();
    // clearCache does not touch the avatar, so it is dropped separately. Otherwise avatar() would
    // go on returning the old picture.
    setCachedAvatarImage(QImage());
    setCachePath(file.string());
    setIsComment(true);
}

// Loads the avatar at the first request and keeps it. A failed load stores a null picture, which
// counts as not loaded, so the next call tries again.
QImage HVOverlay::avatar() {
    if (!isComment()) return QImage();
    QImage kept = cachedAvatarImage();
    if (!kept.isNull()) return kept;
    kept = loadImageFile(cachePath());
    setCachedAvatarImage(kept);
    return kept;
}

bool HVOverlay::imageExists() {
    // Countdowns and plain text are drawn and have no picture file to look for. A comment is the
    // exception, as its avatar is a file.
    if (isCountdown() || (isText() && !isComment())) return false;
    if (!cachedImage().isNull()) return true;
    return fileExists(origPath()) || fileExists(cachePath());
}

// Reports the original before the cached file and only one of them. An empty path means that there
// is no such file to miss.
std::optional<std::string> HVOverlay::missingFile() const {
    const std::string orig = origPath(), cache = cachePath();
    if (!orig.empty() && !fileExists(orig)) return orig;
    if (!cache.empty() && !fileExists(cache)) return cache;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Checks

bool HVOverlay::probablyOverlay(const std::string& path) { return checkForProRes4444(path, true); }
// The looser of the two tests: the same codec, but sound is allowed.
bool HVOverlay::potentiallyAnOverlay(const std::string& path) { return checkForProRes4444(path, false); }

// Judges by the codec tag of the first video track, "ap4h" being ProRes 4444, a format that can
// carry alpha. The pixels are not examined, so a movie without a transparent spot passes as well.
bool HVOverlay::checkForProRes4444(const std::string& path, bool andNoAudioTrack) {
    // No movie here needs converting first: this build reads every format it opens as it is.
    std::optional<avio::MovieTracks> tracks = avio::probeMovieTracks(path);
    if (!tracks || tracks->videoTracks == 0) return false;
    if (andNoAudioTrack && tracks->audioTracks > 0) return false;
    return tracks->firstVideoCodecTag == "ap4h";
}

// One character that is not white space is enough. A text made of a single attachment character is
// therefore valid, as that character is no space.
bool HVOverlay::overlayTextValid(const AttributedText& text) {
    for (char16_t c : text.string()) {
        if (!QChar(c).isSpace() && c != u'\u2028' && c != u'\u2029') return true;
    }
    return false;
}

// True means locked, and the caller has to give up the change. The answer is the same when there
// is no controller to show the message.
bool HVOverlay::checkOverlayLockedWithWarning() {
    if (!locked()) return false;
    if (OverlaysViewController* main = OverlaysViewController::sharedController())
        main->showOverlayLockedMessage(uuid());
    return true;
}

void HVOverlay::failToAddOverlay() {
    OverlaysViewController* main = OverlaysViewController::sharedController();
    if (!main) return;
    if (isChromaKeyBackdrop()) {
        main->generalErrorHappened(
            "Video Not Added", "Sorry, but the video couldn't be used. Try converting it to a different movie format.");
    } else {
        main->generalErrorHappened("Overlay Not Added",
                                   "Sorry, but the overlay wasn't added. Try a different media format.");
    }
    const std::string id = uuid();
    // The removal is queued on the main queue and carries only the uuid, so it does not keep the
    // overlay alive. The window is looked up when the block runs, as it may be gone by then.
    DispatchQueue::main().async([id] {
        ScenesViewController* main = ScenesViewController::sharedController();
        if (ScenesOverlayWindow* window = main ? main->overlayWindow() : nullptr) window->doRemoveItems({id});
    });
}

// ---------------------------------------------------------------------------
// Picture

QImage HVOverlay::loadImageFile(const std::string& path) {
    if (path.empty()) return QImage();
    QImageReader reader(QString::fromStdString(path));
    // Cache files keep the source's extension but hold PNG data.
    reader.setDecideFormatFromContent(true);
    // Applies the orientation stored in the file, so a photo taken sideways loads upright and the
    // sizes measured later are those of the turned picture.
    reader.setAutoTransform(true);
    QImage picture = readPictureWithinBudget(reader, "An overlay's picture");
    if (picture.isNull()) {
        HalvoLog("HVOverlay cannot read the picture %s: %s", path.c_str(), reader.errorString().toStdString().c_str());
    }
    return picture;
}

// A movie answers with the size noted by setupMovie, which is no use before that has succeeded.
// For other kinds this may load or draw the picture.
image::Size HVOverlay::pictureSize() {
    if (isMovie()) return {mMovieWidth.load(), mMovieHeight.load()};
    const QImage picture = image();
    return {double(picture.width()), double(picture.height())};
}

void HVOverlay::clearCache() {
    std::lock_guard<std::mutex> lock(mLock);
    // Counted up under the same lock that drops the pictures, so that work begun before can be
    // told from work begun after. The avatar, the tiny picture and the CGImage pair are not
    // dropped here.
    ++mCacheGeneration;
    mCachedImage = QImage();
    mCachedBkgndImage = QImage();
    mCiImageCache = image::Image();
    mCiBkgndImageCache = image::Image();
}

void HVOverlay::setVisible(bool visible) {
    if (!visible) {
        mVisible = false;
        if (isWeb()) unSetupWebURL();
        bool reading = false;
        {
            // The lock is held only to look at the reader. cancelMovie and setupMovie take the
            // same lock themselves, and holding it across those calls would block the thread for
            // good.
            std::lock_guard<std::mutex> lock(mMovieLock);
            reading = mMovieReader != nullptr;
        }
        if (isMovie() && reading) cancelMovie();
        return;
    }
    mVisible = true;
    // Text is drawn anew each time it is shown, except for a ticker, which keeps its picture.
    if (isText() && !isTicker()) clearCache();
    if (cachedImage().isNull()) image();
    // An animated picture starts counting its loops afresh whenever it is shown.
    if (HVAnimatedImageRef gif = animation()) gif->setLoopN(0);
    // Pages and movies start only if the program output shows this overlay. Being switched on in
    // the list is not enough.
    if (!shouldStartDoingStuffForOverlay()) return;
    if (isWeb()) setupWebURL();
    bool reading = false;
    {
        std::lock_guard<std::mutex> lock(mMovieLock);
        reading = mMovieReader != nullptr;
    }
    if (isMovie() && !reading) setupMovie(false);
}

// A null argument stands for the registered program controller; with neither the answer is false.
// The overlay must be owned by a shared_ptr, or shared_from_this throws.
bool HVOverlay::shouldStartDoingStuffForOverlay(OverlayProgramController* controller) {
    if (!controller) controller = OverlayProgramController::programOverlayController();
    if (!controller) return false;
    return controller->itemVisible(std::static_pointer_cast<HVOutlineItem>(shared_from_this()));
}

// ---------------------------------------------------------------------------
// Fields

std::string HVOverlay::cachePath() const {
    // The accessors from here on hold mLock just for the copy, and the getters return values and
    // not references. Reading a value and setting it again are two steps, between which another
    // thread can write.
    std::lock_guard<std::mutex> lock(mLock);
    return mCachePath;
}
void HVOverlay::setCachePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mLock);
    mCachePath = path;
}
std::string HVOverlay::origPath() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mOrigPath;
}
void HVOverlay::setOrigPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mLock);
    mOrigPath = path;
}
// Returns a copy. Changes to it have no effect until setText stores them, as readText and
// addAttachments do.
AttributedText HVOverlay::text() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mText;
}
void HVOverlay::setText(const AttributedText& text) {
    std::lock_guard<std::mutex> lock(mLock);
    mText = text;
}
std::optional<image::Color> HVOverlay::bkgndColor() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mBkgndColor;
}
void HVOverlay::setBkgndColor(std::optional<image::Color> colour) {
    std::lock_guard<std::mutex> lock(mLock);
    mBkgndColor = colour;
}
std::optional<double> HVOverlay::dateAdded() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mDateAdded;
}
void HVOverlay::setDateAdded(std::optional<double> secondsSince1970) {
    std::lock_guard<std::mutex> lock(mLock);
    mDateAdded = secondsSince1970;
}
std::string HVOverlay::webURL() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mWebURL;
}
void HVOverlay::setWebURL(const std::string& url) {
    std::lock_guard<std::mutex> lock(mLock);
    mWebURL = url;
}
std::string HVOverlay::countdownType() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mCountdownType;
}
void HVOverlay::setCountdownType(const std::string& type) {
    std::lock_guard<std::mutex> lock(mLock);
    mCountdownType = type;
}
image::Point HVOverlay::storedPoint() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mPoint;
}
void HVOverlay::setStoredPoint(image::Point p) {
    std::lock_guard<std::mutex> lock(mLock);
    mPoint = p;
}
media::PixelBufferRef HVOverlay::movieLastImageBuffer() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mMovieLastImageBuffer;
}
void HVOverlay::setMovieLastImageBuffer(media::PixelBufferRef buffer) {
    // Declared before the lock so that it is destroyed after it: the old frame, if this was its
    // last owner, is released with mLock already free.
    media::PixelBufferRef old;
    std::lock_guard<std::mutex> lock(mLock);
    old = std::move(mMovieLastImageBuffer);
    mMovieLastImageBuffer = std::move(buffer);
}

// Produces one locked getter and setter for a QImage field. Handing the picture out by value is
// cheap, because QImage shares its pixels until someone writes to them.
#define HV_OVERLAY_PICTURE(getter, setter, member)  \
    QImage HVOverlay::getter() const {              \
        std::lock_guard<std::mutex> lock(mLock);    \
        return member;                              \
    }                                               \
    void HVOverlay::setter(const QImage& picture) { \
        std::lock_guard<std::mutex> lock(mLock);    \
        member = picture;                           \
    }
HV_OVERLAY_PICTURE(cachedImage, setCachedImage, mCachedImage)
HV_OVERLAY_PICTURE(cachedImageCGImage, setCachedImageCGImage, mCachedImageCGImage)
HV_OVERLAY_PICTURE(cachedBkgndImage, setCachedBkgndImage, mCachedBkgndImage)
HV_OVERLAY_PICTURE(cachedBkgndImageCGImage, setCachedBkgndImageCGImage, mCachedBkgndImageCGImage)
HV_OVERLAY_PICTURE(cachedAvatarImage, setCachedAvatarImage, mCachedAvatarImage)
HV_OVERLAY_PICTURE(cachedTinyImage, setCachedTinyImage, mCachedTinyImage)
#undef HV_OVERLAY_PICTURE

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

// The caller gets a reference of its own, so the pool stays alive while in use even if
// setPoolManager replaces it meanwhile.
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
    // The original is preferred; the cached file is tried only when the original is gone.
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
    // Written this way round so that NaN is refused as well as 0 and negative rates. The rate
    // divides in the next test.
    if (!(reader->frameRate() > 0)) {
        HalvoLog("movie with no FPS");
        mMovieFrameRate = 0;
        return {};
    }
    // At 25 frames a second this refuses anything of 0.04 seconds or less.
    if (reader->duration() <= 1.0 / reader->frameRate()) {
        HalvoLog("one frame movie");
        return {};
    }
    mMovieFrameRate = reader->frameRate();
    mMovieDuration = float(reader->duration());
    mMovieLastTime = 0;
    // The track's turn as its transform gives it (clockwise as shown): the
    // display matrix's angle counts the other way.
    double degrees = -reader->rotationDegrees();
    // Brings a half turn to the positive side: 180 from the reader becomes -180 and then 180,
    // while 90 stays -90.
    if (degrees <= -180) degrees += 360;
    if (degrees == 0) degrees = 0;  // no negative zero
    mMovieRotation = float(degrees * M_PI / 180.0);
    mMovieRotationDegrees = std::int32_t(std::trunc(degrees));
    mMovieWidth = size.width;
    mMovieHeight = size.height;
    // The reader is stored last. A thread that finds it under this lock also finds the size, rate
    // and rotation that belong to it.
    std::lock_guard<std::mutex> lock(mMovieLock);
    mMovieReader = std::move(reader);
    return size;
}

double HVOverlay::movieFrameInterval() const {
    const double rate = mMovieFrameRate;
    if (!(rate > 0)) return 0;
    // Shows at most 60 frames a second: 25 gives 0.04 seconds, 120 gives 1/60 and not 1/120. The 0
    // above means that the rate is not known.
    return std::max(1.0 / rate, 1.0 / 60.0);
}

// Gives the next frame, the marker when `skip` dropped one, or null. Null can mean no reader, a
// failed read or the end; only the end of a movie that does not loop goes on to movieEnded.
media::PixelBufferRef HVOverlay::readNextMovieFrame(bool skip) {
    {
        std::lock_guard<std::mutex> lock(mMovieLock);
        if (!mMovieReader) return nullptr;
        // The second round is for a looping movie that has just been restarted. Stopping at two
        // keeps a movie that yields no frame from looping here forever while the lock is held.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (skip) {
                if (mMovieReader->skipNextFrame()) {
                    // A marker: the frame was read and dropped.
                    static const media::PixelBufferRef marker =
                        media::PixelBuffer::create(1, 1, media::kPixelFormat_32BGRA);
                    // Not null, so the caller can tell a dropped frame from the end of the movie.
                    // One 1 by 1 buffer is shared by all overlays and must not be drawn or written
                    // to.
                    return marker;
                }
            } else {
                double at = 0;
                if (media::PixelBufferRef frame = mMovieReader->readNextFrame(&at)) {
                    mMovieCurrentTime = float(at);
                    if (mMovieRotationDegrees != 0) {
                        // The pixels are left as they were decoded. The turn travels with the
                        // frame, for whoever draws it to apply.
                        frame->setAttachment("movieRotationDegrees", mMovieRotationDegrees.load(),
                                             media::AttachmentMode::ShouldNotPropagate);
                    }
                    return frame;
                }
            }
            // A failed read before the end is not taken as the end: the movie stays open and goes
            // on playing.
            if (!mMovieReader->atEnd()) return nullptr;
            // The end: a looping movie goes on from its start.
            mMovieLastTime = 0;
            if (!mMovieLoops) break;
            if (!mMovieReader->restart()) return nullptr;
        }
        if (mMovieLoops) return nullptr;
    }
    // Called after the block has let go of mMovieLock, because movieEnded may take it again and
    // reopen the movie.
    movieEnded();
    return nullptr;
}

void HVOverlay::movieEnded() {
    mMovieLastTime = 0;
    // A movie that never showed a frame starts again from the top when played.
    if (!movieLastImageBuffer() && mMovieIsPlaying) {
        {
            std::lock_guard<std::mutex> lock(mMovieLock);
            mMovieReader.reset();
        }
        setupMovie(false);
    }
    // The exchange lets only one caller see the change from playing to stopped, so the buttons are
    // updated once for each ending.
    const bool wasPlaying = mMovieIsPlaying.exchange(false);
    if (wasPlaying) {
        // The block holds the overlay weakly. One that has been removed by the time the main queue
        // gets there is not kept alive for a button update.
        std::weak_ptr<HVOutlineItem> weak = weak_from_this();
        DispatchQueue::main().async([weak] {
            auto overlay = std::dynamic_pointer_cast<HVOverlay>(weak.lock());
            if (!overlay) return;
            ScenesViewController* scenes = ScenesViewController::sharedController();
            if (ScenesPlayerLayer* stage = scenes ? scenes->playerLayer() : nullptr)
                stage->updateMovieOverlayScrubBar();
            if (OverlaysViewController* main = OverlaysViewController::sharedController())
                main->updateMovieOverlayPlayPauseButton(overlay);
        });
    }
    // An auto-hiding movie shows nothing after its end.
    if (mMovieAutoHides) setMovieLastImageBuffer(nullptr);
}

// Closes the reader but keeps the last frame, so a stopped movie can still show it; resetMovie is
// what clears that. Taking the lock waits for a frame being read on another thread.
void HVOverlay::cancelMovie() {
    if (!isMovie()) return;
    mMovieLastTime = -1;
    mMovieCurrentTime = 0;
    mMovieIsPlaying = false;
    std::lock_guard<std::mutex> lock(mMovieLock);
    if (mMovieReader) {
        mMovieReader.reset();
        HalvoLog("cancelMovie movie for %s", description().c_str());
    }
}

// The movie is read forwards only, so seeking reopens it and decodes from the start. The time this
// takes grows with `seconds`, and mMovieLock is held for the decoding.
void HVOverlay::movieSeekToSeconds(double seconds) {
    if (!isMovie()) return;
    {
        std::lock_guard<std::mutex> lock(mMovieLock);
        mMovieReader.reset();
    }
    // If the movie cannot be opened again, the frame shown before stays.
    if (!(setupMovie(false).width > 0)) return;
    // Must follow setupMovie, which sets this to 0.
    mMovieLastTime = -1;
    mMovieCurrentTime = float(seconds);
    media::PixelBufferRef frame;
    {
        std::lock_guard<std::mutex> lock(mMovieLock);
        // Another thread may have cancelled the movie between setupMovie and this lock.
        if (!mMovieReader) return;
        double at = 0;
        // Frames before the time are decoded and dropped; the first at or after it is shown.
        while (media::PixelBufferRef next = mMovieReader->readNextFrame(&at)) {
            frame = std::move(next);
            // A thousandth of a second of slack, so that a frame at 0.9999 serves a seek to 1.0
            // and is not passed over for a rounding error. If the time lies past the end, the last
            // frame decoded is used.
            if (at + 1e-3 >= seconds) break;
        }
        if (frame) mMovieCurrentTime = float(at);
    }
    if (frame) setMovieLastImageBuffer(frame);
}

// Goes back to the start and shows nothing until a new frame is read. The movie is reopened only
// if the program shows the overlay, and cancelMovie has left it not playing.
void HVOverlay::resetMovie(OverlayProgramController* controller) {
    HalvoLog("resetMovie");
    cancelMovie();
    if (shouldStartDoingStuffForOverlay(controller)) setupMovie(false);
    setMovieLastImageBuffer(nullptr);
}

bool HVOverlay::countdownExpired() const {
    const std::string type = countdownType();
    const double now = timeIntervalSinceReferenceDate();
    // A date countdown compares with a fixed moment in seconds since 2001, the same scale as
    // `now`. A missing type counts as this one.
    if (type.empty() || type == "datetime") return now >= double(endTime());
    // Only the part of the end time within a day counts, as a duration from the start: 90000 gives
    // 3600. Started at 1000, it still has 1 second at 4599 and is expired at 4599.5, since the
    // half second left is cut to 0. Other types do not expire.
    if (type == "fixed") return std::trunc(double(endTime() % 86400) + startTime() - now) <= 0;
    return false;
}

// ---------------------------------------------------------------------------
// Text forms of the record

std::string overlayColourText(const image::Color& colour) {
    // Doubled braces stand for one literal brace, so the text is four numbers between a single
    // pair. overlayColourFromText reads this form back.
    return fmt::format("{{{}, {}, {}, {}}}", colour.red, colour.green, colour.blue, colour.alpha);
}

// Accepts exactly four numbers from 0 to 1 between braces, with spaces allowed around each part.
// Anything else gives no colour; a value such as 1.2 is refused and not clamped.
std::optional<image::Color> overlayColourFromText(const std::string& text) {
    const char* cursor = text.c_str();
    auto skipSpace = [&] {
        while (std::isspace(static_cast<unsigned char>(*cursor))) ++cursor;
    };
    auto expect = [&](char c) {
        skipSpace();
        if (*cursor != c) return false;
        ++cursor;
        return true;
    };
    auto number = [&]() -> std::optional<double> {
        skipSpace();
        char* end = nullptr;
        const double v = std::strtod(cursor, &end);
        // An unmoved `end` means that strtod found no number. It also reads "inf" and "nan", which
        // are refused here.
        if (end == cursor || !std::isfinite(v)) return std::nullopt;
        cursor = end;
        return v;
    };
    if (!expect('{')) return std::nullopt;
    double parts[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && !expect(',')) return std::nullopt;
        std::optional<double> v = number();
        if (!v || *v < 0 || *v > 1) return std::nullopt;
        parts[i] = *v;
    }
    if (!expect('}')) return std::nullopt;
    skipSpace();
    // Text left over after the closing brace makes the whole colour invalid.
    if (*cursor) return std::nullopt;
    return image::Color{parts[0], parts[1], parts[2], parts[3]};
}

void fixShadows(AttributedText& text) {
    if (text.empty()) return;
    // The first character decides for the whole text. If textbox::fixShadows approves its radius,
    // each run gets that radius and keeps its other attributes.
    const std::optional<double> radius = text.attributesAt(0).shadowRadius;
    if (!textbox::fixShadows(radius)) return;
    // A copy of the runs, because setAttributes changes the text while the loop is going through
    // them.
    const std::vector<AttributedText::Run> runs = text.runs();
    for (AttributedText::Run run : runs) {
        run.attributes.shadowRadius = radius;
        text.setAttributes(run.location, run.length, run.attributes);
    }
}

}  // namespace hv
