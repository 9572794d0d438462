/*
 * Reads a picture of coloured tiles as a colour cube and wraps it in a CIColorCube filter. The
 * picture's size alone decides the layout, which gives the cube's dimension and the place of each
 * blue tile. Intensity is baked into the cube's values, so a different intensity needs a new cube.
 * Failure at any step gives a null pointer.
 */
#include "video/inputs/HVVideoInputLookupTable.h"

#include <QImage>

#include <algorithm>
#include <cmath>

#include "foundation/HalvoLogger.h"

namespace hv {

namespace {

// Tiles per row for dimension n in a picture of width × height; 0 for no layout.
int tilesPerRow(int width, int height, int& dimension) {
    // Strip: n² × n.
    if (height > 1 && width == height * height) {
        dimension = height;
        return height;
    }
    // Square of tiles: side = n · √n with √n tiles per row.
    if (width == height) {
        // A side of 512 matches at root 8, since 64 · 8 = 512. Roots 12 to 16 can match too, but
        // their n is 144 or more, which lookupTableCube rejects.
        for (int root = 2; root <= 16; ++root) {
            const int n = root * root;
            if (n * root == width) {
                dimension = n;
                return root;
            }
        }
    }
    return 0;
}

}  // namespace

std::shared_ptr<const image::CubeData> lookupTableCube(int width, int height, const uint8_t* bgra, size_t bytesPerRow,
                                                       float intensity) {
    int n = 0;
    const int perRow = tilesPerRow(width, height, n);
    if (perRow == 0 || n < 2 || n > 128) return nullptr;
    auto cube = std::make_shared<image::CubeData>();
    cube->dimension = n;
    cube->values.resize(size_t(n) * n * n * 4);
    const float k = std::clamp(intensity, 0.0f, 1.0f);
    for (int b = 0; b < n; ++b) {
        // With n = 64 and 8 tiles per row, blue 10 starts at x = 128, y = 64. In a strip perRow
        // equals n, so tileY stays 0.
        const int tileX = (b % perRow) * n, tileY = (b / perRow) * n;
        for (int g = 0; g < n; ++g) {
            const uint8_t* row = bgra + size_t(tileY + g) * bytesPerRow;
            for (int r = 0; r < n; ++r) {
                const uint8_t* p = row + size_t(tileX + r) * 4;
                const float identity[3] = {float(r) / (n - 1), float(g) / (n - 1), float(b) / (n - 1)};
                const float table[3] = {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f};
                // Red is the fastest index, then green, then blue.
                float* out = &cube->values[((size_t(b) * n + g) * n + r) * 4];
                // At k = 0.5, an identity of 0 and a table value of 1 give 0.5.
                for (int c = 0; c < 3; ++c) out[c] = identity[c] + (table[c] - identity[c]) * k;
                out[3] = 1.0f;
            }
        }
    }
    return cube;
}

std::shared_ptr<image::Filter> lookupTableFilter(const std::string& path, float intensity) {
    QImage picture(QString::fromStdString(path));
    if (picture.isNull()) {
        HalvoLog("HVVideoInput: cannot read the lookup table %s", path.c_str());
        return nullptr;
    }
    picture = picture.convertToFormat(QImage::Format_ARGB32);  // B, G, R, A in memory (little-endian)
    auto cube = lookupTableCube(picture.width(), picture.height(), picture.constBits(), size_t(picture.bytesPerLine()),
                                intensity);
    if (!cube) {
        HalvoLog("HVVideoInput: lookup table %s has no known layout (%dx%d)", path.c_str(), picture.width(),
                 picture.height());
        return nullptr;
    }
    auto filter = image::Filter::filterWithName("CIColorCube");
    if (!filter) return nullptr;
    filter->setValue("inputCubeDimension", double(cube->dimension));
    filter->setValue("inputCubeData", std::shared_ptr<const image::CubeData>(cube));
    return filter;
}

}  // namespace hv
