#pragma once
// Where each picture of a split screen goes: for up to nine pictures in a box
// (the output, or the picture-in-picture box), the rectangle each one is cut
// to (its clip rectangle, origin at the box's top-left, y downwards) and the
// picture's size relative to that rectangle. Pure arithmetic; the compositor
// draws the tiles.
#include <vector>

#include "platform/image/Geometry.h"

namespace hv {

// The most pictures a split screen shows.
inline constexpr int kMaxSplitScreenTiles = 9;

struct SplitScreenTile {
    float aspect = 1;  // width × pixel aspect / height, after rotation
    bool fill = true;  // the picture may be cropped to fill its cell
};

struct SplitScreenPlacement {
    image::Rect clip;  // top-left origin, in box pixels
    float u = 1;       // picture width / clip width
    float v = 1;       // picture height / clip height
};

// One placement per tile (tiles beyond the ninth are ignored). `crop` makes
// two or three side-by-side pictures cover their slots.
std::vector<SplitScreenPlacement> splitScreenLayout(const std::vector<SplitScreenTile>& tiles, int width, int height,
                                                    bool isPIP, bool crop);

// The aspect of a picture of width × height pixels with pixel aspect p; a
// rotation of 90 or -90 swaps width and height.
float splitScreenAspect(int width, int height, float pixelAspect, int rotation);

}  // namespace hv
