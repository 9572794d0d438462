#pragma once
// Kernels: per-pixel programs written in GLSL ES 3.00, built from source text.
//
// A kernel source holds helper functions and one entry function marked with
// the word `kernel`:
//
//   kernel vec4 myKernel(sample_t s, float amount, vec2 centre) { ... }
//
// A colour kernel reads only the pixel under the output pixel: its image
// parameters have the type `sample_t` (the input's premultiplied colour at the
// same place). A general kernel may read anywhere: its image parameters have
// the type `sampler2D` and are read with `hv_sample(src, coord)` in working
// coordinates. Both may call `hv_destCoord()` (the working coordinate of the
// output pixel), `hv_premultiply()` and `hv_unpremultiply()`. Other
// parameters are `float`, `int`, `vec2`, `vec3`, `vec4`, or `sampler3D` (a
// colour cube). Helper functions are shared by every kernel fused into one
// draw, so each kernel names its helpers with its own prefix.
// Kernels return premultiplied colour.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/image/Geometry.h"

namespace hv::image {

class Image;

// A colour cube: dimension n and n³ RGBA entries, red varying fastest.
struct CubeData {
    int dimension = 0;
    std::vector<float> values;
};

enum class KernelParamType { Sample, Sampler, Float, Int, Vec2, Vec3, Vec4, Cube };

struct KernelParam {
    KernelParamType type;
    std::string name;
};

class Kernel {
public:
    virtual ~Kernel() = default;
    const std::string& name() const { return mName; }
    const std::vector<KernelParam>& params() const { return mParams; }
    // The source with the entry function renamed to `entryName` and the
    // `kernel` marker removed; what the renderer pastes into a draw.
    const std::string& body() const { return mBody; }
    const std::string& entryName() const { return mEntryName; }
    bool isColorKernel() const { return mColor; }
    // Process-unique number, used to name the kernel inside a draw.
    uint64_t serial() const { return mSerial; }

protected:
    Kernel() = default;
    // Parses `source`; false with `error` set when it has no usable entry function.
    bool parse(const std::string& source, bool color, std::string& error);

private:
    std::string mName;
    std::string mBody;
    std::string mEntryName;
    std::vector<KernelParam> mParams;
    bool mColor = false;
    uint64_t mSerial = 0;
};

// One argument of a kernel application (defined with Image).
struct KernelValue;

// Region of an input (by its index among the image parameters) that the
// kernel reads to produce `destination`.
using RegionOfInterest = std::function<Rect(int input, const Rect& destination)>;

class ColorKernel : public Kernel, public std::enable_shared_from_this<ColorKernel> {
public:
    // Nothing (and `error` set) when the source has no `kernel vec4 name(...)`
    // entry, or when it uses a sampler2D parameter.
    static std::shared_ptr<ColorKernel> kernelWithString(const std::string& source, std::string* error = nullptr);
    // The kernel over `extent` with one argument per parameter, in order. An
    // argument that does not fit its parameter gives the empty image (logged).
    Image applyWithExtent(const Rect& extent, const std::vector<KernelValue>& arguments) const;
};

class GeneralKernel : public Kernel, public std::enable_shared_from_this<GeneralKernel> {
public:
    static std::shared_ptr<GeneralKernel> kernelWithString(const std::string& source, std::string* error = nullptr);
    Image applyWithExtent(const Rect& extent, RegionOfInterest roi, const std::vector<KernelValue>& arguments) const;
};

}  // namespace hv::image
