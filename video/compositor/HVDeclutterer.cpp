/*
 * Finds things other than green that reach in from the left, right or top edge of a still, such as
 * a light stand, and keeps one convex hull per edge. declutterImage() computes the hulls,
 * drawPolygonsForDeclutter_() paints them into a caller's bitmap, and the image set through
 * setDeclutterImage() is kept beside them. One mutex guards hulls, redraw flag and image, and the
 * pixel analysis runs outside it.
 */
#include "video/compositor/HVDeclutterer.h"

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "foundation/HVExtraRoutines.h"

namespace hv {

namespace {

// The backdrop green in OpenCV's 8-bit Y-Cr-Cb.
constexpr double kGreenCr = 54;
constexpr double kGreenCb = 34;
// Contours run through pixel centres, so an 11 x 11 block measures 10 * 10 = 100 and is dropped,
// while 12 x 12 measures 121 and stays.
constexpr double kMinContourArea = 100;

// One hull around all boxes of an edge also covers the gaps between them, so a stand broken into
// pieces is masked as a whole.
HVDeclutterer::Hull hullOfBoxes(const std::vector<cv::Rect>& boxes) {
    std::vector<cv::Point> corners;
    for (const cv::Rect& b : boxes) {
        corners.emplace_back(b.x, b.y);
        corners.emplace_back(b.x + b.width, b.y);
        corners.emplace_back(b.x + b.width, b.y + b.height);
        corners.emplace_back(b.x, b.y + b.height);
    }
    std::vector<cv::Point> hull;
    cv::convexHull(corners, hull);
    HVDeclutterer::Hull out;
    out.reserve(hull.size());
    for (const cv::Point& p : hull) out.push_back({p.x, p.y});
    return out;
}

}  // namespace

HVDeclutterer::~HVDeclutterer() { setDeclutterImage(image::Image()); }

void HVDeclutterer::declutterImage(const media::PixelBufferRef& still, float edge) {
    if (!still || still->pixelFormat() != media::kPixelFormat_32BGRA) {
        // Hulls of an earlier still must not outlive a still that can't be analysed.
        clearHulls();
        return;
    }
    still->lockBaseAddress(true);
    declutterImage(still->baseAddress(), still->width(), still->height(), still->bytesPerRow(), edge);
    still->unlockBaseAddress(true);
}

void HVDeclutterer::declutterImage(const uint8_t* bgra, int width, int height, size_t bytesPerRow, float edge) {
    clearHulls();
    if (!bgra || width <= 0 || height <= 0) return;

    cv::Mat rgbx = HVExtraRoutines::Mat(bgra, width, height, bytesPerRow);
    cv::Mat bgr, ycrcb;
    cv::cvtColor(rgbx, bgr, cv::COLOR_RGBA2BGR);
    cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);

    // An edge of 0.33 gives floor(84.15) = 84. Mid grey (Cr and Cb 128) lies sqrt(74² + 94²),
    // about 119.6, from the green and is marked. Luma plays no part.
    const double limit = std::floor(double(edge) * 255.0);
    cv::Mat mask(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        const cv::Vec3b* in = ycrcb.ptr<cv::Vec3b>(y);
        uint8_t* out = mask.ptr<uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            const double dcr = double(in[x][1]) - kGreenCr, dcb = double(in[x][2]) - kGreenCb;
            out[x] = std::sqrt(dcr * dcr + dcb * dcb) > limit ? 255 : 0;
        }
    }

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);

    std::vector<cv::Rect> left, right, top;
    const double W = width, H = height;
    for (const auto& contour : contours) {
        if (!(cv::contourArea(contour) > kMinContourArea)) continue;
        const cv::Rect box = cv::boundingRect(contour);
        // The first match wins, so a box in the top left corner counts as left. At 1280 wide, left
        // boxes must be narrower than 422.4 and right ones start beyond 857.6. Anything else, such
        // as a subject standing free, is ignored.
        if (box.x == 0 && box.width < 0.33 * W) {
            left.push_back(box);
        } else if (box.x + box.width == width && box.x > 0.67 * W) {
            right.push_back(box);
        } else if (box.y == 0 && box.height < 0.33 * H) {
            top.push_back(box);
        }
    }

    std::vector<Hull> hulls;
    for (const auto* group : {&left, &right, &top}) {
        if (!group->empty()) hulls.push_back(hullOfBoxes(*group));
    }
    std::lock_guard<std::mutex> lock(mLock);
    mHulls = std::move(hulls);
    mNeedsRedraw = true;
}

bool HVDeclutterer::haveHulls() const {
    std::lock_guard<std::mutex> lock(mLock);
    return !mHulls.empty();
}

void HVDeclutterer::clearHulls() {
    std::lock_guard<std::mutex> lock(mLock);
    mHulls.clear();
}

std::vector<HVDeclutterer::Hull> HVDeclutterer::hulls() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mHulls;
}

bool HVDeclutterer::needToRedrawDeclutterTexture() const {
    std::lock_guard<std::mutex> lock(mLock);
    // clearHulls() leaves the flag alone, so the hulls are checked too.
    return mNeedsRedraw && !mHulls.empty();
}

void HVDeclutterer::drawPolygonsForDeclutter_(uint8_t* bgra, int width, int height, size_t bytesPerRow) {
    std::lock_guard<std::mutex> lock(mLock);
    if (bgra && width > 0 && height > 0) {
        // Wraps the caller's memory without copying. Hull points are in the still's pixels and are
        // not scaled, so the bitmap needs the still's size.
        cv::Mat target(height, width, CV_8UC4, bgra, bytesPerRow);
        for (const Hull& hull : mHulls) {
            std::vector<cv::Point> points;
            points.reserve(hull.size());
            for (const HullPoint& p : hull) points.emplace_back(p.x, p.y);
            if (points.empty()) continue;
            // One call per hull: within a single fillPoly call, overlapping polygons would cancel
            // each other out.
            cv::fillPoly(target, std::vector<std::vector<cv::Point>>{points}, cv::Scalar(0, 0, 255, 255));
        }
    }
    mNeedsRedraw = false;
}

image::Image HVDeclutterer::declutterImage() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mDeclutterImage;
}

void HVDeclutterer::setDeclutterImage(const image::Image& image) {
    std::lock_guard<std::mutex> lock(mLock);
    mDeclutterImage = image;
}

}  // namespace hv
