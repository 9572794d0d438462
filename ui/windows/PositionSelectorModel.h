#pragma once
// The pan-and-zoom rectangle of the effects window's position selector,
// without a view: where the crop rectangle lies for a pan, tilt and zoom in a
// view of a given size, how a point is kept so that the rectangle stays
// inside the view, and what a click or drag does to pan and tilt.
//
// Coordinates have their origin at the view's lower left (y up), as the
// compositor's pan and tilt: pan and tilt are fractions 0..1 of the width and
// height, 0.5 centred; zoom 1 shows everything, 2 half the width and height,
// below 1 the picture shrinks into the rectangle.
#include "platform/image/Geometry.h"

namespace hv {

class PositionSelectorModel {
public:
    // The fraction of the view the rectangle covers at `zoom`.
    static double visibleFraction(double zoom);

    void setViewSize(double width, double height);
    double width() const { return mWidth; }
    double height() const { return mHeight; }

    float pan() const { return mPan; }
    float tilt() const { return mTilt; }
    float zoom() const { return mZoom; }
    // Zoom, then pan and tilt pulled in so that the rectangle still fits.
    void setZoom(float zoom);
    // Pan and tilt as given, then pulled in so that the rectangle fits.
    void setPanTilt(float pan, float tilt);

    image::Rect zoomRect() const;
    // Keeps a rectangle centred on `p` inside the view; true when `p` moved.
    bool confineToBox(image::Point& p) const;

    // The picture is shown mirrored: horizontal positions from the right edge.
    void setMirrored(bool mirrored) { mMirrored = mirrored; }
    bool mirrored() const { return mMirrored; }
    bool dragging() const { return mDragging; }

    // A press at `q` (view points): inside the rectangle it grabs it, elsewhere
    // the rectangle's centre goes to `q`, kept inside the view.
    void downInPoint(image::Point q);
    // The pointer moved to `q` with the button down.
    void dragTo(image::Point q);
    void up() { mDragging = false; }

private:
    void keepInside();

    double mWidth = 1, mHeight = 1;
    float mPan = 0.5f, mTilt = 0.5f, mZoom = 1.0f;
    image::Point mDragOffset{};
    bool mDragging = false;
    bool mMirrored = false;
};

}  // namespace hv
