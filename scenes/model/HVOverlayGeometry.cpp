// Where an overlay sits on the program canvas, how large and how opaque it
// is, and its timed fades.
#include <algorithm>
#include <cmath>
#include <thread>

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>

#include "foundation/HVWindowController.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/model/OverlaysViewController.h"
#include "scenes/model/SettingsKeys.h"

namespace hv {

namespace {

// Places, sizes and fades an overlay on the canvas. Position and scale are stored relative to a
// 1280 by 720 reference, and scaleForScale converts them, so an overlay keeps its relative place
// when the canvas size changes. Moves by centre, by left anchor, by magnify or by resize end in
// setPoint, which applies the canvas limits. Scale has to be set before position, because those
// limits depend on the drawn size. Fades step a level on a background queue and give way to a
// newer fade through a generation counter.
constexpr std::chrono::microseconds kFadeStep{16666};
// Smallest side, in canvas pixels, that magnify and resize let a picture without text shrink to.
constexpr float kMinimumSide = 50;

}  // namespace

// Factors from stored to canvas units. A 1920 by 1080 canvas gives 1.5 for both at backing scale
// 1, and 0.75 at backing scale 2.
HVOverlay::ScaleFactors HVOverlay::scaleForScale() const {
    const image::Size canvas = canvasSize();
    const double scale = backingScale();
    return {canvas.width / (1280 * scale), canvas.height / (scale * 720)};
}

// Text counts as 1 because its picture is already rendered at its final size; multiplying by the
// scale would apply it twice.
double HVOverlay::sizeFactor() const { return isText() ? 1.0 : double(scale()); }

bool HVOverlay::hasVisibleBackground() const {
    if (!isText()) return false;
    std::optional<image::Color> colour = bkgndColor();
    return colour && colour->alpha != 0;
}

// An empty id never matches, so an overlay without a uuid is not mistaken for the promoted
// comment. The setters use the shared controller without a null check because true implies that it
// exists.
bool HVOverlay::isLastPromotedComment() const {
    OverlaysViewController* main = OverlaysViewController::sharedController();
    if (!main) return false;
    const std::string last = main->lastPromotedComment();
    return !last.empty() && last == uuid();
}

float HVOverlay::scale() const { return float(scaleForScale().fx * double(mScale)); }

// Takes a scale in canvas terms and divides by fx, the inverse of scale(). With fx 1.5, setting 3
// stores 2. The promoted comment's saved value is the canvas scale, not the stored one.
void HVOverlay::setScale(float s) {
    if (!std::isfinite(s)) {
        HalvoLog("setScale not finite");
        s = backingScale();
    }
    if (isText()) clearCache();
    mScale = float(double(s) / scaleForScale().fx);
    if (isLastPromotedComment()) {
        OverlaysViewController::sharedController()->setLastPromotedCommentScale(s);
        UserDefaults::standard().setDouble(kLastPromotedCommentScaleKey, double(s));
    }
}

// A width that is not finite is replaced by -1 before it is stored, so neither mWidth nor the
// saved settings receive it.
void HVOverlay::setWidth(float w) {
    if (isText()) clearCache();
    if (!std::isfinite(w)) {
        HalvoLog("width not finite");
        w = -1;
    }
    mWidth = w;
    if (isLastPromotedComment()) {
        OverlaysViewController::sharedController()->setLastPromotedCommentWidth(w);
        UserDefaults::standard().setDouble(kLastPromotedCommentWidthKey, double(w));
    }
}

image::Point HVOverlay::point() const {
    const ScaleFactors f = scaleForScale();
    const image::Point p = storedPoint();
    return {f.fx * p.x, f.fy * p.y};
}

// Limits the position to the canvas, then stores it in reference units. The far edge is tested
// last and wins: a picture 1500 wide on a 1280 canvas lands at x = -220, flush right.
void HVOverlay::setPoint(image::Point p) {
    const image::Size size = pictureSize();
    const double f = sizeFactor();
    const bool b = hasVisibleBackground();
    double g = 0, t = 0;
    // Bare text is limited by its inner rectangle instead of its whole picture, so the margins
    // around the letters may leave the canvas.
    if (isText() && !b) {
        const TextInnerRect inner = textInnerRect(true);
        g = -inner.bottom;
        t = inner.top;
    } else if (b) {
        // Text with a background may overhang by 10 on every side. At 200 by 60 on a 1280 by 720
        // canvas, x runs from -10 to 1090 and y from -10 to 670.
        g = -10;
        t = 10;
    }
    const image::Size canvas = canvasSize();
    const double left = b ? -10 : 0, right = b ? canvas.width + 10 : canvas.width;
    double x = std::max(left, p.x);
    if (x + size.width * f > right) x = right - size.width * f;
    double y = std::max(g, p.y);
    if (y + (size.height - t) * f > canvas.height) y = canvas.height - (size.height - t) * f;
    // A value that is not finite would vanish in the limits above: test the asked one too.
    const bool badX = !std::isfinite(x) || !std::isfinite(p.x), badY = !std::isfinite(y) || !std::isfinite(p.y);
    if (badX || badY) {
        HalvoLog("setPoint not finite");
        if (badX) x = 0;
        if (badY) y = 0;
    }
    const ScaleFactors factors = scaleForScale();
    setStoredPoint({x / factors.fx, y / factors.fy});
    if (isLastPromotedComment()) {
        // Read only after setStoredPoint, so that the saved anchor reflects the limited position
        // and not the requested one.
        const image::Point anchor = anchorPoint();
        OverlaysViewController::sharedController()->setLastPromotedCommentPosition(anchor);
        UserDefaults::standard().setString(kLastPromotedCommentPosKey,
                                           HVWindowController::stringFromPoint(QPointF(anchor.x, anchor.y)));
    }
}

image::Point HVOverlay::centerPoint() {
    const image::Size size = pictureSize();
    const double f = sizeFactor();
    const image::Point p = point();
    return {p.x + f * size.width / 2, p.y + f * size.height / 2};
}

// Middle of the left edge. setLeftAnchorPoint is its inverse, so restoring a saved anchor keeps
// the vertical middle even if the height has changed.
image::Point HVOverlay::anchorPoint() {
    const image::Point p = point();
    return {p.x, p.y + pictureSize().height * sizeFactor() / 2};
}

image::Point HVOverlay::centerPointFromOrigin() {
    const image::Size size = pictureSize();
    const double f = sizeFactor();
    return {f * size.width / 2, f * size.height / 2};
}

image::Rect HVOverlay::rect() {
    const image::Point p = point();
    const QImage kept = cachedImage();
    // A countdown with a cached image is measured by that image's own pixels, with no size factor
    // applied.
    if (isCountdown() && !kept.isNull()) return {p.x, p.y, double(kept.width()), double(kept.height())};
    const image::Size size = pictureSize();
    const double f = sizeFactor();
    return {p.x, p.y, size.width * f, size.height * f};
}

void HVOverlay::setCenterPoint(image::Point p) {
    image::Size size = pictureSize();
    // A web overlay may have no picture yet; its page size then stands in. Without any width the
    // centre cannot be converted, and the overlay stays where it is.
    if (!(size.width > 0) && isWeb()) size = {double(webWidth()), double(webHeight())};
    if (!(size.width > 0)) return;
    const double f = sizeFactor();
    setPoint({std::max(0.0, p.x - size.width * f / 2), p.y - size.height * f / 2});
}

void HVOverlay::setLeftAnchorPoint(image::Point p) { setPoint({p.x, p.y - pictureSize().height * sizeFactor() / 2}); }

image::Size HVOverlay::unscaledOverlaySize() {
    // A text's picture is its rendering, which comes with the text layout.
    return pictureSize();
}

// Scale at which the smallest visible lettering would shrink to 10 points. It compares the
// measured heights of a sample word: a smallest size of 40 gives about 0.25 at backing scale 1.
// Returns 0, meaning no lower limit, when nothing can be measured.
float HVOverlay::minYScale() {
    const AttributedText words = text();
    double smallest = 9999;
    std::string fontName;
    const std::u16string& characters = words.string();
    for (const AttributedText::Run& run : words.runs()) {
        const std::u16string_view part = std::u16string_view(characters).substr(run.location, run.length);
        // Blank runs are skipped, since a tiny space or line break would otherwise decide the
        // limit.
        const bool blank = std::all_of(part.begin(), part.end(), [](char16_t c) { return QChar(c).isSpace(); });
        if (blank || run.attributes.fontSize >= smallest) continue;
        smallest = run.attributes.fontSize;
        fontName = run.attributes.fontName;
    }
    // Fonts can only be measured inside a GUI application.
    if (fontName.empty() || !(smallest > 0) || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0;
    QFont font(QString::fromStdString(fontName));
    font.setPointSizeF(smallest);
    QFont ten(font);
    ten.setPointSizeF(10);
    const double hs = QFontMetricsF(font).boundingRect(QStringLiteral("TEST")).height();
    const double h10 = QFontMetricsF(ten).boundingRect(QStringLiteral("TEST")).height();
    if (!(hs > 0)) return 0;
    return float(h10 / hs * backingScale());
}

void HVOverlay::magnify(float change, image::Point around) {
    const float s = scale();
    const image::Size unscaled = unscaledOverlaySize();
    const image::Point origin = point();
    if (unscaled.width == 0) return;
    const float target = s + change;
    // A ticker takes the new scale without the limits below and keeps its origin, whatever point
    // was given.
    if (isTicker()) {
        setScale(target);
        setPoint(origin);
        return;
    }
    const image::Size canvas = canvasSize();
    const float lower =
        isText() ? minYScale() : float(std::max(kMinimumSide / unscaled.width, kMinimumSide / unscaled.height));
    const float upper = float(std::min(canvas.width / unscaled.width, canvas.height / unscaled.height));
    // The upper limit wins if the two conflict. A 400 by 100 picture on a 1280 by 720 canvas may
    // go from 0.5 to 3.2.
    const float scaled = std::min(upper, std::max(lower, target));
    image::Point moved = origin;
    if (s != 0) {
        // Keeps the canvas point under `around` in place. With origin 100, around 200 and a scale
        // going from 1 to 1.5, x becomes 50, and the spot once 100 from the edge is now 150 from
        // it, still at 200.
        moved.x = origin.x - (around.x - origin.x) * double(scaled - s) / double(s);
        moved.y = origin.y - (around.y - origin.y) * double(scaled - s) / double(s);
    }
    setScale(scaled);
    setPoint(moved);
}

// Scales to a requested width while the top edge stays put; y grows upwards, so the bottom edge
// moves.
void HVOverlay::resize(float newWidth) {
    const float s = scale();
    const image::Size unscaled = unscaledOverlaySize();
    double uw = unscaled.width;
    const double uh = unscaled.height;
    if (!avatar().isNull()) uw -= backingScale() * 10;
    // No width is left beside the commenter's picture: nothing to scale.
    if (!(uw > 0) || !(uh > 0)) return;
    const image::Point p = point();
    const float target = float(newWidth / uw);
    const float lower = isText() ? minYScale() : float(std::max(kMinimumSide / uw, kMinimumSide / uh));
    const double pad = hasVisibleBackground() ? 10 : 0;
    const double top = p.y + double(s) * uh;
    // Stops at the right canvas edge or where the bottom reaches 0. With y 100, scale 1 and height
    // 200, the top is 300 and the scale ends at 1.5.
    const float upper = float(std::min((canvasSize().width - p.x + pad) / uw, top / uh));
    const float scaled = std::min(upper, std::max(lower, target));
    setScale(scaled);
    setPoint({std::max(0.0, p.x), top - double(scaled) * uh});
}

void HVOverlay::setupForSize(image::Size size) {
    const image::Size canvas = canvasSize();
    const double fx = size.width > canvas.width ? canvas.width / size.width : 1;
    const double fy = size.height > canvas.height ? canvas.height / size.height : 1;
    const double m = std::min(fx, fy);
    if (m < 1) setScale(float(m));
    // A change of 0 still runs the scale and position through magnify's limits. The centre is read
    // after setScale, so it belongs to the new size.
    magnify(0, centerPoint());
}

void HVOverlay::possiblyAdjustSize() {
    if (probablyOverlay(origPath())) return;
    // Halves only once per call: a picture 1600 high on a 720 canvas is still 800 high afterwards.
    if (pictureSize().height * scale() >= canvasSize().height) setScale(scale() / 2);
}

// Shifts a countdown whose image changed width. Alignment 2 keeps the centre and 1 the right edge:
// from x 100, growing from 200 to 260 gives 70 or 40. Other alignments keep the left edge. The
// result is stored directly, without setPoint's limits.
void HVOverlay::repositionFromOldWidth(float oldWidth) {
    const float n = float(cachedImage().width());
    if (oldWidth == 0 || n == 0 || n == oldWidth || !isCountdown()) return;
    const double fx = scaleForScale().fx;
    image::Point stored = storedPoint();
    const double x = point().x;
    if (textAlignment() == 2) {
        stored.x = (x - (n - oldWidth) / 2) / fx;
    } else if (textAlignment() == 1) {
        stored.x = (x - (n - oldWidth)) / fx;
    } else {
        return;
    }
    setStoredPoint(stored);
}

// Keeps opacity between 0.25 and 1 and returns whether it changed. Both image caches are dropped
// even when it did not.
bool HVOverlay::changeAlpha(float change) {
    setCiImageCache(image::Image());
    setCiBkgndImageCache(image::Image());
    const float old = alpha();
    const float updated = std::max(0.25f, std::min(1.0f, old + change));
    if (updated == old) return false;
    setAlpha(updated);
    return true;
}

void HVOverlay::setFadeSleep(FadeSleep sleep) {
    std::lock_guard<std::mutex> lock(mLock);
    mFadeSleep = std::move(sleep);
}

// Level 1 is fully faded and 0 fully shown. The overlay must be owned by a shared_ptr, and the
// task holds a reference until it ends. `block` runs on the main queue, and not at all if a newer
// fade takes over.
void HVOverlay::fadeOut(bool out, float duration, std::function<void()> block) {
    if (isTicker()) duration = 0;
    const bool dropPictures = !isWeb() && !isTicker();
    // A newer fade ends this one: it checks its generation before every step.
    const std::uint64_t generation = ++mFadeGeneration;
    if (out) {
        setTheFadeLevel(0.01f);
        if (dropPictures) clearCache();
    } else {
        // Set before the overlay becomes visible, so that it does not flash at full strength
        // before fading in.
        setTheFadeLevel(1);
        setVisible(true);
        // Looks like a no-op, but puts the current position through the canvas limits again.
        setPoint(point());
        if (dropPictures) clearCache();
    }
    FadeSleep sleep;
    {
        // Copied under the lock so that the task never touches mFadeSleep and no lock is held
        // while sleeping.
        std::lock_guard<std::mutex> lock(mLock);
        sleep = mFadeSleep;
    }
    if (!sleep) sleep = [](std::chrono::microseconds step) { std::this_thread::sleep_for(step); };
    auto self = std::static_pointer_cast<HVOverlay>(shared_from_this());
    DispatchQueue::global().async([self, out, duration, dropPictures, generation, sleep, block] {
        // Number of steps at 60 a second: one second gives 60. A ticker's duration of 0 gives
        // none, so the final level is set at once.
        const double n = double(duration) * 60;
        auto current = [&] { return self->mFadeGeneration.load() == generation; };
        auto step = [&](double level) {
            if (!current()) return false;
            self->setTheFadeLevel(float(level));
            if (dropPictures) self->clearCache();
            sleep(kFadeStep);
            return true;
        };
        if (out) {
            if (n > 0.01) {
                for (double k = 0.01; k < n; k += 1) {
                    if (!step(k / n)) return;
                }
            }
        } else {
            for (double k = n; k > 0; k -= 1) {
                if (!step(k / n)) return;
            }
        }
        if (!current()) return;
        // The loops stop short of the end value, so it is set exactly here.
        self->setTheFadeLevel(out ? 1.0f : 0.0f);
        if (dropPictures) self->clearCache();
        if (block) {
            DispatchQueue::main().async([self, generation, block] {
                // A fade started meanwhile decides what the overlay shows.
                if (self->mFadeGeneration.load() == generation) block();
            });
        }
    });
}

}  // namespace hv
