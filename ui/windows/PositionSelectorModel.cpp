/*
 * Holds pan and tilt as fractions of the view and works in view points only while clamping and
 * dragging. The setters for zoom, pan and tilt end in keepInside, where confineToBox pulls the
 * centre back until the rectangle fits.
 */
#include "ui/windows/PositionSelectorModel.h"

#include <algorithm>

namespace hv {

double PositionSelectorModel::visibleFraction(double zoom) { return zoom > 1 ? 1 - (zoom - 1) * 0.5 : zoom; }

void PositionSelectorModel::setViewSize(double width, double height) {
    // At least 1, so the divisions by width and height are never by zero.
    mWidth = std::max(width, 1.0);
    mHeight = std::max(height, 1.0);
}

void PositionSelectorModel::setZoom(float zoom) {
    mZoom = zoom;
    keepInside();
}

void PositionSelectorModel::setPanTilt(float pan, float tilt) {
    mPan = pan;
    mTilt = tilt;
    keepInside();
}

void PositionSelectorModel::keepInside() {
    image::Point p{mPan * mWidth, mTilt * mHeight};
    if (!confineToBox(p)) return;
    mPan = float(p.x / mWidth);
    mTilt = float(p.y / mHeight);
}

image::Rect PositionSelectorModel::zoomRect() const {
    const double s = visibleFraction(mZoom);
    return {mPan * mWidth - s * mWidth / 2, mTilt * mHeight - s * mHeight / 2, s * mWidth, s * mHeight};
}

bool PositionSelectorModel::confineToBox(image::Point& p) const {
    const double s = visibleFraction(mZoom);
    const double cw = s * mWidth, ch = s * mHeight;
    // At zoom 2 in a view 100 wide the rectangle is 50 wide: a centre at 10 has its left edge at
    // -15 and moves to 25; a centre at 90 moves to 75.
    const double ox = p.x - cw / 2, oy = p.y - ch / 2;
    const double fx = std::max(0.0, ox), fy = std::max(0.0, oy);
    const bool overX = fx + cw > mWidth, overY = fy + ch > mHeight;
    if (ox >= 0 && oy >= 0 && !overX && !overY) return false;
    p.x = (overX ? mWidth - cw : fx) + cw / 2;
    p.y = (overY ? mHeight - ch : fy) + ch / 2;
    return true;
}

void PositionSelectorModel::downInPoint(image::Point q) {
    if (mMirrored) q.x = mWidth - q.x;
    const image::Rect r = zoomRect();
    const bool inside = q.x >= r.x && q.x <= r.x + r.width && q.y >= r.y && q.y <= r.y + r.height;
    if (!mDragging && inside) {
        // Grabbing at 60 a rectangle centred on 50 stores 10, so a drag to 80 puts the centre at
        // 70 without a jump.
        mDragOffset = {q.x - (r.x + r.width / 2), q.y - (r.y + r.height / 2)};
        mDragging = true;
        return;
    }
    confineToBox(q);
    setPanTilt(float(q.x / mWidth), float(q.y / mHeight));
}

void PositionSelectorModel::dragTo(image::Point q) {
    if (mMirrored) q.x = mWidth - q.x;
    if (mDragging) {
        q.x -= mDragOffset.x;
        q.y -= mDragOffset.y;
    }
    q.x = std::clamp(q.x, 0.0, mWidth);
    q.y = std::clamp(q.y, 0.0, mHeight);
    // Mirrored back because downInPoint mirrors again.
    if (mMirrored) q.x = mWidth - q.x;
    downInPoint(q);
}

}  // namespace hv
