// Zoom and pan of the screen source. The values are kept per scene
// (SCREEN_ZOOM, SCREEN_PAN) and travel with every screen frame as its
// "ZOOM", "PANX" and "PANY" attachments.
#include <algorithm>
#include <cstdio>

#include "foundation/HalvoLogger.h"
#include "video/compositor/HVRenderer.h"
#include "video/compositor/CompositorSceneController.h"

namespace hv {

namespace {

// Turns zoom steps and drags into a zoom factor and a pan offset in screen pixels, and stores them
// with the current scene. Zooming and panning change the members first, limit the pan with
// clampPan and then write to the scene, so the limited values are what is stored. getZoomFromPrefs
// goes the other way and replaces the members with the scene's values.
constexpr float kMinZoom = 1;
constexpr float kMaxZoom = 10;

double numberOr(const Value& value, double fallback) { return value.is_number() ? value.get<double>() : fallback; }

}  // namespace

std::string pointToString(image::Point point) {
    char text[64];
    std::snprintf(text, sizeof text, "{%g, %g}", point.x, point.y);
    return text;
}

std::optional<image::Point> pointFromString(const std::string& text) {
    double x = 0, y = 0;
    char close = 0;
    // All three conversions must succeed: "{-12.5, -40}" gives -12.5 and -40, while a text without
    // its closing brace is refused.
    if (std::sscanf(text.c_str(), " {%lf , %lf %c", &x, &y, &close) != 3 || close != '}') return std::nullopt;
    return image::Point{x, y};
}

void HVRenderer::getZoomFromPrefs(bool transition) {
    {
        std::lock_guard<std::recursive_mutex> lock(mImageBufferLock);
        // Waiting frames carry the zoom and pan they arrived with, so they are dropped before the
        // scene's values take over.
        clearBuffers(true);
    }
    image::Point pan{0, 0};
    float zoom = 1;
    if (CompositorSceneController* scenes = CompositorSceneController::sharedController()) {
        const Value panText = scenes->settingForCurrentScene(kScreenPanSetting, transition);
        if (panText.is_string()) pan = pointFromString(panText.get<std::string>()).value_or(image::Point{0, 0});
        zoom = float(numberOr(scenes->settingForCurrentScene(kScreenZoomSetting, transition), 1));
    }
    mPanX = float(pan.x);
    mPanY = float(pan.y);
    mZoom = zoom;
}

void HVRenderer::zoomPixelBuffer(float step, image::Point point, const image::Rect& srcRect) {
    // A zoom that was never set may be 0, and W / z below would then not be finite.
    const float z = mZoom >= kMinZoom ? float(mZoom) : kMinZoom;
    const float W = float(mLastBufferX), H = float(mLastBufferY);
    float fx = srcRect.width > 0 ? float(point.x / srcRect.width) : 0;
    // The point's y counts upwards, while the pan is measured from the top.
    float fy = srcRect.height > 0 ? float((srcRect.height - point.y) / srcRect.height) : 0;
    const float depth = mScreenDepth;
    if (depth != 0) {
        fx /= depth;
        fy /= depth;
    } else {
        HalvoLog("mScreenDepth isn't set");
    }
    const float zoomed = std::clamp(z + step, kMinZoom, kMaxZoom);
    mZoom = zoomed;
    // The pan moves by the change in window size times the fraction: with W 2880, zoom 1 to 4 and
    // fx 0.25 it is 180 - 720 = -540. At a zoom limit both sizes are equal and the pan stays.
    mPanX = mPanX + (W / zoomed * fx - W / z * fx);
    mPanY = mPanY + (H / zoomed * fy - H / z * fy);
    // This has to follow the change of mZoom, since the pan's range depends on it.
    clampPan();
    if (CompositorSceneController* scenes = CompositorSceneController::sharedController()) {
        scenes->setObjectForCurrentScene(double(zoomed), kScreenZoomSetting);
        scenes->setObjectForCurrentScene(pointToString({double(mPanX), double(mPanY)}), kScreenPanSetting);
    }
    mNeedsRender = true;
}

void HVRenderer::panByX(float dx, float dy) {
    mPanX = mPanX + dx;
    mPanY = mPanY + dy;
    clampPan();
    if (CompositorSceneController* scenes = CompositorSceneController::sharedController())
        scenes->setObjectForCurrentScene(pointToString({double(mPanX), double(mPanY)}), kScreenPanSetting);
    mNeedsRender = true;
}

void HVRenderer::resetZoom() {
    mPanX = 0;
    mPanY = 0;
    mZoom = 1;
    if (CompositorSceneController* scenes = CompositorSceneController::sharedController()) {
        scenes->setObjectForCurrentScene(pointToString({0, 0}), kScreenPanSetting);
        scenes->setObjectForCurrentScene(1.0, kScreenZoomSetting);
    }
}

}  // namespace hv
