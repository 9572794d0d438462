#pragma once
// The colour lookup of an input: a lookup-table picture file turned into a
// colour-cube filter at an intensity (0 leaves colours unchanged, 1 applies
// the table fully).
//
// Table layouts read: a strip of n tiles of n × n (n² × n pixels, e.g.
// 256 × 16 or 4096 × 64) and a square of tiles (n·√n pixels a side, e.g.
// 512 × 512 for n = 64). Within a tile red grows to the right and green
// downwards; blue selects the tile.
#include <memory>
#include <string>

#include "platform/image/Filter.h"
#include "platform/image/Kernel.h"

namespace hv {

// The cube of a table picture's BGRA pixels, or nothing for another layout.
std::shared_ptr<const image::CubeData> lookupTableCube(int width, int height, const uint8_t* bgra, size_t bytesPerRow,
                                                       float intensity);
// The filter for a table file; nothing when the file cannot be read or has another layout.
std::shared_ptr<image::Filter> lookupTableFilter(const std::string& path, float intensity);

}  // namespace hv
