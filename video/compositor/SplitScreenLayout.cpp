/*
 * Turns picture aspects and a box size into clip rectangles and relative picture sizes.
 * splitScreenLayout first drops surplus tiles and returns early for an empty list or box, so the
 * helpers can divide by the box's sides and the tile count. One tile then goes to layoutOne, two
 * or three to a row or a column by the box's shape, and more to a grid. Tile aspects are not
 * checked here and must be positive.
 */
#include "video/compositor/SplitScreenLayout.h"

#include <algorithm>
#include <cmath>

namespace hv {

namespace {

// Whole pixels by truncation towards zero, as the layout rules count them.
inline float trunc(float x) { return std::trunc(x); }

image::Rect rect(float x, float y, float w, float h) { return {x, y, w, h}; }

// One picture in the whole box.
SplitScreenPlacement layoutOne(const SplitScreenTile& tile, float W, float H, float A, bool isPIP) {
    const float Z = tile.aspect;
    if (std::fabs(Z - A) <= 0.02f) return {rect(0, 0, W, H)};
    const bool narrower = Z < A;
    // A picture narrower than the box is not cropped if it is portrait or the box is
    // picture-in-picture; it falls through to the fit code below.
    const bool cover = tile.fill && !(narrower && (isPIP || Z < 1));
    if (cover) {
        // Here Z > A, so the clip stays at the box and the extra width goes into u. Outside
        // picture-in-picture the clip itself grows past the box and u stays 1.
        if (isPIP) return {rect(0, 0, W, H), Z / A, 1};
        if (narrower) {
            // A 4:3 picture in 1280 × 720 gets hh = 960 and y = -120, so 120 pixels hang over at
            // the top and at the bottom.
            float hh = trunc(W / Z);
            return {rect(0, trunc((H - hh) * 0.5f), W, hh)};
        }
        float ww = trunc(Z * H);
        return {rect(trunc((W - ww) * 0.5f), 0, ww, H)};
    }
    if (!narrower) {
        float hh = trunc(W / Z);
        return {rect(0, trunc((H - hh) * 0.5f), W, hh)};
    }
    float ww = trunc(Z * H);
    return {rect(trunc((W - ww) * 0.5f), 0, ww, H)};
}

// Two or three pictures side by side in a landscape box.
std::vector<SplitScreenPlacement> layoutRow(const std::vector<SplitScreenTile>& tiles, float W, float H, float A,
                                            bool isPIP, bool crop) {
    const int n = static_cast<int>(tiles.size());
    const float nf = static_cast<float>(n);
    const int Wi = static_cast<int>(W);
    const float slot = W / nf;
    // Integer division: 1280 pixels for three tiles give 426 here, while slot keeps 426.67.
    const float intSlot = static_cast<float>(Wi / n);
    std::vector<SplitScreenPlacement> out;
    float o = 0;
    for (int k = 0; k < n; ++k) {
        const float Z = tiles[k].aspect;
        SplitScreenPlacement p;
        if (crop) {
            if (Z >= slot / H) {
                p = {rect(o, 0, slot, H), nf * Z * H / W, 1};
            } else {
                // The picture is narrower than its slot, so it fills the width and overflows in
                // height: 9:16 in a 640 × 720 slot gives v = 1137.8 / 720, about 1.58.
                p = {rect(o, 0, intSlot, H), 1, (intSlot / Z) / H};
            }
        } else {
            // Without crop, a tile is the whole box scaled by 1/n and centred vertically. Two
            // tiles in 720 lines are 360 high and start at 180.
            const float yC = trunc(H / 2) - (H / nf) * 0.5f;
            // Exact comparison holds for equal ratios: 1920/1080 and 1280/720 round to the same
            // float.
            if (Z == A) {
                p = {rect(o, yC, slot, H / nf)};
            } else if (Z > A) {
                // The fit is worked out for the whole box and then divided by n: aspect 2.4 in
                // 1280 × 720 gives hh = 533, so two tiles are 266.5 high.
                float hh = trunc(W / Z);
                p = {rect(o, yC + trunc(((H - hh) / nf) * 0.5f), slot, hh / nf)};
            } else if (!isPIP && tiles[k].fill && Z >= 1) {
                float tw = trunc(W / nf);
                float th = trunc(tw / A);
                // The clip has the box's shape and v carries the overflow: 4:3 gives 640 / (4/3) =
                // 480 over 360, which is 1.33.
                p = {rect(o, trunc((H - th) * 0.5f), tw, th), 1, (tw / Z) / th};
            } else {
                float ww = trunc(Z * H);
                p = {rect(o + trunc((W - ww) / 2) / nf, yC, ww / nf, H / nf)};
            }
        }
        // The last tile gets no extra pixel, which could take it past the box's right edge.
        if (k < n - 1) p.clip.width += 1;  // neighbours leave no gap
        out.push_back(p);
        o = trunc(o + W / nf);
    }
    return out;
}

// Two or three pictures stacked in a portrait box.
std::vector<SplitScreenPlacement> layoutColumn(const std::vector<SplitScreenTile>& tiles, float W, float H) {
    const int n = static_cast<int>(tiles.size());
    const float nf = static_cast<float>(n);
    std::vector<SplitScreenPlacement> out;
    float q = 0;
    for (int k = 0; k < n; ++k) {
        // The band's height alone sets the size. 16:9 in a 720 × 1280 box gets 1137 × 640 and
        // starts at x = -208, wider than the box; the tile's fill flag plays no part.
        float ww = trunc(tiles[k].aspect * (H / nf));
        SplitScreenPlacement p{rect(trunc((W - ww) * 0.5f), q, ww, H / nf)};
        if (k < n - 1) p.clip.width += 1;
        out.push_back(p);
        q = trunc(q + H / nf);
    }
    return out;
}

// Whether a row of a grid covers its cells (when fill is on), by the number of
// tiles, the row and the picture's aspect against the box's.
bool rowCovers(int n, int row, float Z, float A) {
    // Asked only when the picture is within 0.02 of the box's aspect. False hands it the bare cell
    // with u and v at 1; true leaves the choice to the tile's fill flag. The rows that compare Z
    // with A are those whose cells share the box's shape; the others have narrower cells.
    switch (n) {
    case 4:
        return Z >= A;
    case 5:
        return row == 0 ? Z >= A : true;
    case 9:
        return Z >= A;
    default:
        return true;
    }
}

// Four to nine pictures in rows.
std::vector<SplitScreenPlacement> layoutGrid(const std::vector<SplitScreenTile>& tiles, float W, float H, float A,
                                             bool isPIP) {
    // Indexed by n - 4, so n must lie between 4 and 9. The numbers in an entry must add up to n,
    // because index walks through the tiles with them.
    static const std::vector<std::vector<int>> kRows = {{2, 2}, {2, 3}, {3, 3}, {3, 4}, {4, 4}, {3, 3, 3}};
    const int n = static_cast<int>(tiles.size());
    const std::vector<int>& rows = kRows[n - 4];
    const int r = static_cast<int>(rows.size());
    const int Wi = static_cast<int>(W), Hi = static_cast<int>(H);
    const float rowHeight = static_cast<float>(Hi / r);
    std::vector<SplitScreenPlacement> out;
    int index = 0;
    for (int row = 0; row < r; ++row) {
        const int t = rows[row];
        const float cellW = static_cast<float>(Wi / t);
        const float cellY = row * rowHeight;
        // The cell's aspect comes from the undivided box sides, not the truncated cell, so a 2 × 2
        // or 3 × 3 grid keeps the box's ratio despite lost pixels.
        const float C = (W / t) / (H / r);
        for (int i = 0; i < t; ++i, ++index) {
            const SplitScreenTile& tile = tiles[index];
            const float Z = tile.aspect;
            const image::Rect cell = rect(i * cellW, cellY, cellW, rowHeight);
            bool cover;
            if (std::fabs(Z - A) <= 0.02f) {
                if (!rowCovers(n, row, Z, A)) {
                    out.push_back({cell});
                    continue;
                }
                cover = tile.fill;
            } else {
                cover = tile.fill && !(Z < C && (isPIP || Z < 1));
            }
            if (cover) {
                if (Z >= C) {
                    // Six 16:9 pictures in 1280 × 720 have C = 426.67 / 360 = 1.185, so u = 1.5.
                    out.push_back({cell, Z / C, 1});
                } else {
                    out.push_back({cell, 1, (cellW / Z) / rowHeight});
                }
            } else if (Z < C) {
                float hh = rowHeight;
                float ww = trunc(Z * hh);
                out.push_back({rect(cell.x + trunc((cellW - ww) * 0.5f), cellY, ww, hh)});
            } else {
                float hh = trunc(cellW / Z);
                out.push_back({rect(cell.x, cellY + trunc((rowHeight - hh) * 0.5f), cellW, hh)});
            }
        }
    }
    return out;
}

}  // namespace

std::vector<SplitScreenPlacement> splitScreenLayout(const std::vector<SplitScreenTile>& allTiles, int width, int height,
                                                    bool isPIP, bool crop) {
    // The cap also keeps the grid's row table index in range.
    std::vector<SplitScreenTile> tiles(allTiles.begin(),
                                       allTiles.begin() + std::min<size_t>(allTiles.size(), kMaxSplitScreenTiles));
    if (tiles.empty() || width <= 0 || height <= 0) return {};
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    const float A = W / H;
    const size_t n = tiles.size();
    if (n == 1) return {layoutOne(tiles[0], W, H, A, isPIP)};
    // A square box counts as landscape. Only the row layout looks at crop.
    if (n <= 3) return A >= 1 ? layoutRow(tiles, W, H, A, isPIP, crop) : layoutColumn(tiles, W, H);
    return layoutGrid(tiles, W, H, A, isPIP);
}

float splitScreenAspect(int width, int height, float pixelAspect, int rotation) {
    // Swapping before the zero check means a rotated picture of zero width also gets the fallback
    // aspect of 1.
    if (rotation == 90 || rotation == -90) std::swap(width, height);
    if (height == 0) return 1;
    return (static_cast<float>(width) * pixelAspect) / static_cast<float>(height);
}

}  // namespace hv
