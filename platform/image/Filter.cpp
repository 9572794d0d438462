/*
 * Keeps a table of named image filters, each with default inputs and a function that turns input
 * values into an Image, and implements the Filter objects made from it. A Filter starts with a
 * copy of its definition's defaults, and setValue checks changes against those defaults.
 * outputImage copies the values under the mutex and hands the copy to the definition's function,
 * which reads it through the typed helpers and calls a kernel from KernelStore or an Image method.
 * Where a kernel can't be found, the result is an empty Image. The colour temperature maths and
 * the identity cube serve two of the table's entries.
 */
#include "platform/image/Filter.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/foundation/PlatformLog.h"
#include "platform/image/KernelStore.h"

namespace hv::image {

using Values = std::map<std::string, FilterValue>;

// The defaults do two jobs: they are the starting values of a new filter, and their keys and kinds
// decide what setValue accepts. A key missing here can't be set, even if the output function reads
// it.
struct FilterDefinition {
    std::string name;
    Values defaults;  // every input key, images as unset values
    // Receives the filter's name so that a shared or anonymous function can name the filter in a
    // log message.
    std::function<Image(const std::string& name, const Values&)> output;
};

namespace {

// ---- reading inputs --------------------------------------------------------

Image imageOf(const Values& v, const char* key) {
    // A missing key, an unset value and a value of another kind all give an empty Image, so output
    // functions need no checks of their own before using the result.
    auto it = v.find(key);
    if (it == v.end()) return Image();
    const Image* i = std::get_if<Image>(&it->second.value);
    return i ? *i : Image();
}

// Falls back to 0, not to the filter's default, when the key is missing or the value isn't a
// double.
double numberOf(const Values& v, const char* key) {
    auto it = v.find(key);
    if (it == v.end()) return 0;
    if (const double* d = std::get_if<double>(&it->second.value)) return *d;
    return 0;
}

// The fallback has four zeros, so callers may read x, y or all four components in either case.
Vector vectorOf(const Values& v, const char* key) {
    auto it = v.find(key);
    if (it != v.end()) {
        if (const Vector* vec = std::get_if<Vector>(&it->second.value)) return *vec;
    }
    return Vector(0, 0, 0, 0);
}

// The fallback is opaque black: alpha is 1, unlike the zeros used for vectors.
Color colorOf(const Values& v, const char* key) {
    auto it = v.find(key);
    if (it != v.end()) {
        if (const Color* c = std::get_if<Color>(&it->second.value)) return *c;
    }
    return Color{0, 0, 0, 1};
}

Vector premultiplied(const Color& c) { return Vector(c.red * c.alpha, c.green * c.alpha, c.blue * c.alpha, c.alpha); }

// Rebuilds the vector through the four-number constructor, so a kernel argument has four
// components even if the caller set the input from fewer.
Vector vec4(const Vector& v) { return Vector(v.v[0], v.v[1], v.v[2], v.v[3]); }

std::shared_ptr<ColorKernel> colorKernel(const char* name) { return KernelStore::colorKernelNamed(name); }
std::shared_ptr<GeneralKernel> generalKernel(const char* name) { return KernelStore::generalKernelNamed(name); }

// A colour kernel over one image with extra arguments; the image's extent.
Image perPixel(const char* kernelName, const Image& input, std::vector<KernelValue> extra) {
    // Returning here also skips the kernel lookup when there is nothing to draw.
    if (input.isEmpty()) return Image();
    auto kernel = colorKernel(kernelName);
    if (!kernel) return Image();
    // The image goes in front, so it is the kernel's first argument and the extras follow in the
    // order the caller listed them. That order has to match the kernel's parameters.
    extra.insert(extra.begin(), KernelValue(input));
    return kernel->applyWithExtent(input.extent(), extra);
}

// ---- blur ------------------------------------------------------------------

// Gaussian blur with standard deviation `sigma`. Large blurs run on a
// picture reduced by a power of two (box-averaged), then are scaled back.
Image gaussianBlur(const Image& input, double sigma) {
    // Written as !(sigma > 0) so that a NaN sigma is caught too, along with zero and negative
    // values; the input then comes back unchanged.
    if (input.isEmpty() || !(sigma > 0)) return input;
    auto blurKernel = generalKernel("hv_gaussianBlur");
    auto downKernel = generalKernel("hv_downsample");
    auto copyKernel = generalKernel("hv_copy");
    if (!blurKernel || !downKernel || !copyKernel) return Image();

    // Three standard deviations on each side hold nearly all of a Gaussian's weight, so sigma 10
    // grows the picture by 30 pixels per side. This is taken from the original input because the
    // reduced extents below are rounded and may scale back to something larger.
    const Rect outExtent = input.extent().insetBy(-3 * sigma, -3 * sigma).integral();
    // Doubles until the blur left to do is at most 3 reduced pixels, or the factor reaches 16.
    // Sigma 10 gives 10, 5, then 2.5, so the factor is 4. Above sigma 48 the factor stays at 16
    // and the remaining blur grows instead: sigma 100 leaves 6.25.
    int factor = 1;
    while (sigma / factor > 3.0 && factor < 16) factor *= 2;

    Image work = input;
    if (factor > 1) {
        const double f = factor;
        const Rect e = input.extent();
        // An infinite extent is passed on as it is, since dividing and rounding it would have no
        // meaning.
        const Rect small = e.isInfinite() ? e : Rect{e.x / f, e.y / f, e.width / f, e.height / f}.integral();
        // The function maps a rectangle of the reduced picture to the source pixels it needs, with
        // one pixel more on each side for sampling at the edges. With factor 4, (2, 3, 10, 5)
        // becomes (8, 12, 40, 20) and then (7, 11, 42, 22).
        work = downKernel->applyWithExtent(small,
                                           [f](int, const Rect& d) {
                                               return Rect{d.x * f, d.y * f, d.width * f, d.height * f}.insetBy(-1, -1);
                                           },
                                           {work, double(factor)});
    }
    // From here on, lengths are in reduced pixels: sigma 10 with factor 4 leaves s = 2.5.
    const double s = sigma / factor;
    // Rounded up so that both passes cover at least three standard deviations: 3 * 2.5 = 7.5
    // becomes 8.
    const double reach = std::ceil(3 * s);
    // A Gaussian separates into two one-dimensional passes. The horizontal one spreads colour
    // sideways, so its extent grows in width alone.
    const Rect hExtent = work.extent().isInfinite() ? work.extent() : work.extent().insetBy(-reach, 0).integral();
    // The region asked for is one pixel wider than the reach, and one pixel taller, so that
    // sampling between pixels at the border still finds data. Asking for too little would show as
    // seams or dark edges where the picture is drawn in pieces.
    Image h = blurKernel->applyWithExtent(hExtent, [reach](int, const Rect& d) { return d.insetBy(-reach - 1, -1); },
                                          {work, Vector(1.0, 0.0), s});
    // Starts from the horizontal pass's extent, which is already widened, and adds the height.
    // Starting from the work extent would cut off the sideways spread.
    const Rect vExtent = hExtent.isInfinite() ? hExtent : hExtent.insetBy(0, -reach).integral();
    Image v = blurKernel->applyWithExtent(vExtent, [reach](int, const Rect& d) { return d.insetBy(-1, -reach - 1); },
                                          {h, Vector(0.0, 1.0), s});
    if (factor > 1) {
        // Kept small: the reduced result is drawn once, then scaled up on the fly.
        v = copyKernel->applyWithExtent(v.extent(), [](int, const Rect& d) { return d.insetBy(-1, -1); }, {v});
        // The extents were divided by the factor about the origin, so a plain scale puts the
        // picture back in its place without a translation.
        v = v.imageByApplyingTransform(AffineTransform::scale(factor, factor));
    }
    // Trims what rounding added: with sigma 10 the reduced reach of 8 pixels is 32 after scaling,
    // against the 30 wanted.
    return v.imageByCroppingToRect(outExtent);
}

// ---- temperature and tint ----------------------------------------------------

// Chromaticity of the white of a black body at `kelvin` (1667 K to 25000 K).
void planckianLocus(double kelvin, double& x, double& y) {
    // The cubic fits below hold for this range; outside it they would drift away from any real
    // white.
    const double t = std::clamp(kelvin, 1667.0, 25000.0);
    const double t1 = 1e3 / t, t2 = t1 * t1, t3 = t2 * t1;
    // The fit for x has two pieces that meet at 4000 K, while the one for y has three and takes x
    // as its variable, so x must be computed first. For 6500 K this gives about x = 0.3135, y =
    // 0.3237.
    x = t <= 4000 ? -0.2661239 * t3 - 0.2343589 * t2 + 0.8776956 * t1 + 0.179910
                  : -3.0258469 * t3 + 2.1070379 * t2 + 0.2226347 * t1 + 0.240390;
    const double x2 = x * x, x3 = x2 * x;
    if (t <= 2222) {
        y = -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683;
    } else if (t <= 4000) {
        y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
    } else {
        y = 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
    }
}

// The white of `kelvin` moved across the locus by `tint` (positive: towards green).
void whitePoint(double kelvin, double tint, double& x, double& y) {
    // The clamp is repeated here although planckianLocus has its own. Without it, 30000 K and the
    // neighbour clamped to 25000 K would yield the same point, the direction would have length
    // zero and the tint would be lost.
    const double t = std::clamp(kelvin, 1667.0, 25000.0);
    planckianLocus(t, x, y);
    if (tint == 0) return;
    // Tint: a step perpendicular to the locus in the CIE 1960 uv plane.
    double u = 4 * x / (-2 * x + 12 * y + 3), v = 6 * y / (-2 * x + 12 * y + 3);
    // Scales tint to a distance in the uv plane: a tint of 30 moves the white by 0.01.
    const double duv = tint / 3000.0;
    // Direction of the locus at this temperature, by a small step.
    const double tn = std::clamp(t + 50, 1667.0, 25000.0);
    double xn, yn;
    // At the upper end the neighbour is clamped onto t itself, so the step goes 50 K down instead.
    // That reverses the direction, which does no harm because the normal is turned to a fixed side
    // below.
    planckianLocus(tn != t ? tn : t - 50, xn, yn);
    const double un = 4 * xn / (-2 * xn + 12 * yn + 3), vn = 6 * yn / (-2 * xn + 12 * yn + 3);
    double du = un - u, dv = vn - v;
    const double len = std::hypot(du, dv);
    // Guards the division; if both points coincide, the white stays on the locus.
    if (len > 0) {
        du /= len, dv /= len;
        // The normal pointing to larger v (greener).
        double nu = -dv, nv = du;
        // A quarter turn gives one of two opposite normals, depending on which way the step went.
        // Flipping by the sign of nv keeps a positive tint on the same side in both cases.
        if (nv < 0) nu = -nu, nv = -nv;
        u += nu * duv;
        v += nv * duv;
    }
    // The inverse of the xy to uv conversion above; x and y are overwritten last because u and v
    // were derived from them.
    x = 3 * u / (2 * u - 8 * v + 4);
    y = 2 * v / (2 * u - 8 * v + 4);
}

// Linear sRGB of the white at luminance 1, so two whites differ in hue and not in Y. Components
// aren't clamped and may be negative: at 1667 K blue comes out near -0.04, which is why
// temperatureAndTintGains tests its divisor.
void whiteRgb(double kelvin, double tint, double rgb[3]) {
    double x, y;
    whitePoint(kelvin, tint, x, y);
    const double X = x / y, Y = 1.0, Z = (1 - x - y) / y;
    rgb[0] = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
    rgb[1] = -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z;
    rgb[2] = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
}

// ---- the filters -------------------------------------------------------------

Rect unionExtent(const Image& a, const Image& b) { return a.extent().unionWith(b.extent()); }

// A general kernel may read pixels far from the one it draws, so the whole transition area is
// requested along with the drawn rectangle, plus two pixels of margin. The area is captured by
// value because the function outlives this call.
RegionOfInterest transitionRoi(const Rect& area) {
    return [area](int, const Rect& d) { return d.unionWith(area).insetBy(-2, -2); };
}

// Swipe and copy machine: a band of colour moving across at an angle, the
// picture changing from the source to the target behind it.
std::function<Image(const std::string&, const Values&)> bandTransition(const char* kernelName) {
    // The lambda keeps the pointer and not the characters, so the name must live as long as the
    // table does. Both callers pass string literals.
    return [kernelName](const std::string&, const Values& v) {
        const Image a = imageOf(v, kCIInputImageKey), b = imageOf(v, kCIInputTargetImageKey);
        auto k = colorKernel(kernelName);
        if (!k) return Image();
        // Both filters share this argument list, so their kernels must take the same parameters in
        // the same order. Time is held to 0..1, and the width to at least 0.1 so that it can't
        // reach zero or go negative.
        return k->applyWithExtent(
            unionExtent(a, b), {a, b, vec4(vectorOf(v, kCIInputExtentKey)), premultiplied(colorOf(v, kCIInputColorKey)),
                                std::clamp(numberOf(v, kCIInputTimeKey), 0.0, 1.0), numberOf(v, kCIInputAngleKey),
                                std::max(numberOf(v, kCIInputWidthKey), 0.1), numberOf(v, "inputOpacity")});
    };
}

// Builds the table in the order that filterNames reports. An input written as {} is unset, which
// marks it as an image input for sameKind. The key strings in a lambda must match those in its
// defaults: the helpers return a fallback for an unknown key, so a typo gives a wrong picture and
// no error.
std::vector<FilterDefinition> makeDefinitions() {
    const Color white{1, 1, 1, 1};
    std::vector<FilterDefinition> defs;

    defs.push_back(
        {"CIConstantColorGenerator", {{kCIInputColorKey, Color{0, 0, 0, 1}}}, [](const std::string&, const Values& v) {
             return Image::imageWithColor(colorOf(v, kCIInputColorKey));
         }});

    defs.push_back(
        {"CISourceOverCompositing",
         {{kCIInputImageKey, {}}, {kCIInputBackgroundImageKey, {}}},
         [](const std::string&, const Values& v) {
             return imageOf(v, kCIInputImageKey).imageByCompositingOverImage(imageOf(v, kCIInputBackgroundImageKey));
         }});

    defs.push_back({"CIAffineTransform",
                    {{kCIInputImageKey, {}}, {kCIInputTransformKey, AffineTransform()}},
                    [](const std::string&, const Values& v) {
                        const auto& t = std::get<AffineTransform>(v.at(kCIInputTransformKey).value);
                        return imageOf(v, kCIInputImageKey).imageByApplyingTransform(t);
                    }});

    defs.push_back({"CIAffineClamp",
                    {{kCIInputImageKey, {}}, {kCIInputTransformKey, AffineTransform()}},
                    [](const std::string&, const Values& v) {
                        const auto& t = std::get<AffineTransform>(v.at(kCIInputTransformKey).value);
                        // The transform comes first, so the edge pixels that clamping extends are
                        // those of the moved picture.
                        return imageOf(v, kCIInputImageKey).imageByApplyingTransform(t).imageByClampingToExtent();
                    }});

    // The infinite default rectangle leaves the image uncut until a caller sets one.
    defs.push_back({"CICrop",
                    {{kCIInputImageKey, {}}, {"inputRectangle", Vector(Rect::infinite())}},
                    [](const std::string&, const Values& v) {
                        return imageOf(v, kCIInputImageKey).imageByCroppingToRect(vectorOf(v, "inputRectangle").rect());
                    }});

    defs.push_back({"CIGaussianBlur",
                    {{kCIInputImageKey, {}}, {kCIInputRadiusKey, 10.0}},
                    [](const std::string&, const Values& v) {
                        // The radius is used directly as the standard deviation, so the default of
                        // 10 widens the picture by 30 pixels on each side.
                        return gaussianBlur(imageOf(v, kCIInputImageKey), numberOf(v, kCIInputRadiusKey));
                    }});

    defs.push_back(
        {"CIGammaAdjust", {{kCIInputImageKey, {}}, {kCIInputPowerKey, 1.0}}, [](const std::string&, const Values& v) {
             return perPixel("hv_gammaAdjust", imageOf(v, kCIInputImageKey), {numberOf(v, kCIInputPowerKey)});
         }});

    defs.push_back(
        {"CIExposureAdjust", {{kCIInputImageKey, {}}, {kCIInputEVKey, 0.0}}, [](const std::string&, const Values& v) {
             // The kernel gets a factor and not stops: EV 1 gives 2, EV -1 gives 0.5, and the
             // default 0 gives 1.
             return perPixel("hv_exposureAdjust", imageOf(v, kCIInputImageKey),
                             {std::exp2(numberOf(v, kCIInputEVKey))});
         }});

    // With equal neutral and target, as in the defaults, all three gains are 1.
    defs.push_back({"CITemperatureAndTint",
                    {{kCIInputImageKey, {}},
                     {kCIInputNeutralKey, Vector(6500.0, 0.0)},
                     {kCIInputTargetNeutralKey, Vector(6500.0, 0.0)}},
                    [](const std::string&, const Values& v) {
                        // In both vectors x is the temperature in kelvin and y the tint.
                        const Vector n = vectorOf(v, kCIInputNeutralKey), t = vectorOf(v, kCIInputTargetNeutralKey);
                        double g[3];
                        temperatureAndTintGains(n.x(), n.y(), t.x(), t.y(), g);
                        return perPixel("hv_channelGains", imageOf(v, kCIInputImageKey), {Vector(g[0], g[1], g[2])});
                    }});

    defs.push_back({"CIColorControls",
                    {{kCIInputImageKey, {}},
                     {kCIInputSaturationKey, 1.0},
                     {kCIInputBrightnessKey, 0.0},
                     {kCIInputContrastKey, 1.0}},
                    [](const std::string&, const Values& v) {
                        return perPixel("hv_colorControls", imageOf(v, kCIInputImageKey),
                                        {numberOf(v, kCIInputSaturationKey), numberOf(v, kCIInputBrightnessKey),
                                         numberOf(v, kCIInputContrastKey)});
                    }});

    // The defaults are the rows of an identity matrix and a zero bias.
    defs.push_back({"CIColorMatrix",
                    {{kCIInputImageKey, {}},
                     {"inputRVector", Vector(1.0, 0.0, 0.0, 0.0)},
                     {"inputGVector", Vector(0.0, 1.0, 0.0, 0.0)},
                     {"inputBVector", Vector(0.0, 0.0, 1.0, 0.0)},
                     {"inputAVector", Vector(0.0, 0.0, 0.0, 1.0)},
                     {"inputBiasVector", Vector(0.0, 0.0, 0.0, 0.0)}},
                    [](const std::string&, const Values& v) {
                        return perPixel("hv_colorMatrix", imageOf(v, kCIInputImageKey),
                                        {vec4(vectorOf(v, "inputRVector")), vec4(vectorOf(v, "inputGVector")),
                                         vec4(vectorOf(v, "inputBVector")), vec4(vectorOf(v, "inputAVector")),
                                         vec4(vectorOf(v, "inputBiasVector"))});
                    }});

    defs.push_back({"CIColorCube",
                    {{kCIInputImageKey, {}}, {"inputCubeDimension", 2.0}, {"inputCubeData", identityCube(2)}},
                    [](const std::string& name, const Values& v) {
                        const int n = int(numberOf(v, "inputCubeDimension"));
                        // No check against end() is needed: the values start as a copy of the
                        // defaults and no method removes a key.
                        auto it = v.find("inputCubeData");
                        const auto* data = std::get_if<std::shared_ptr<const CubeData>>(&it->second.value);
                        // The order matters: the pointer tests come before the dereference, and n
                        // is bounded before it is multiplied. A cube needs n * n * n entries of
                        // four floats, so n = 2 takes 32 values and the largest, 128, takes
                        // 8388608.
                        if (!data || !*data || n < 2 || n > 128 || (*data)->values.size() != size_t(n) * n * n * 4) {
                            platformLog("%s: cube data of %zu values does not fit dimension %d", name.c_str(),
                                        data && *data ? (*data)->values.size() : size_t(0), n);
                            return Image();
                        }
                        std::shared_ptr<const CubeData> cube = *data;
                        // The values fit the dimension input, but the cube's own field may
                        // disagree. The cube is shared and const, so the field is corrected on a
                        // copy, which costs a copy of all values every time the output is built.
                        if (cube->dimension != n) {
                            auto fixed = std::make_shared<CubeData>(*cube);
                            fixed->dimension = n;
                            cube = fixed;
                        }
                        return perPixel("hv_colorCube", imageOf(v, kCIInputImageKey), {cube, double(n)});
                    }});

    defs.push_back(
        {"CIDissolveTransition",
         {{kCIInputImageKey, {}}, {kCIInputTargetImageKey, {}}, {kCIInputTimeKey, 0.0}},
         [](const std::string&, const Values& v) {
             const Image a = imageOf(v, kCIInputImageKey), b = imageOf(v, kCIInputTargetImageKey);
             auto k = colorKernel("hv_dissolve");
             if (!k) return Image();
             return k->applyWithExtent(unionExtent(a, b), {a, b, std::clamp(numberOf(v, kCIInputTimeKey), 0.0, 1.0)});
         }});

    defs.push_back({"CIFlashTransition",
                    {{kCIInputImageKey, {}},
                     {kCIInputTargetImageKey, {}},
                     {kCIInputCenterKey, Vector(150.0, 150.0)},
                     {kCIInputExtentKey, Vector(0.0, 0.0, 300.0, 300.0)},
                     {kCIInputColorKey, Color{1, 0.8, 0.6, 1}},
                     {kCIInputTimeKey, 0.0},
                     {"inputMaxStriationRadius", 2.58},
                     {"inputStriationStrength", 0.5},
                     {"inputStriationContrast", 1.375},
                     {"inputFadeThreshold", 0.85}},
                    [](const std::string&, const Values& v) {
                        const Image a = imageOf(v, kCIInputImageKey), b = imageOf(v, kCIInputTargetImageKey);
                        auto k = colorKernel("hv_flashTransition");
                        if (!k) return Image();
                        return k->applyWithExtent(
                            unionExtent(a, b),
                            {a, b, vectorOf(v, kCIInputCenterKey).point(), vec4(vectorOf(v, kCIInputExtentKey)),
                             premultiplied(colorOf(v, kCIInputColorKey)),
                             std::clamp(numberOf(v, kCIInputTimeKey), 0.0, 1.0), numberOf(v, "inputMaxStriationRadius"),
                             numberOf(v, "inputStriationStrength"), numberOf(v, "inputStriationContrast"),
                             numberOf(v, "inputFadeThreshold")});
                    }});

    // Differs from the copy machine entry below in its kernel name, colour, width and opacity; the
    // output function is the same.
    defs.push_back({"CISwipeTransition",
                    {{kCIInputImageKey, {}},
                     {kCIInputTargetImageKey, {}},
                     {kCIInputExtentKey, Vector(0.0, 0.0, 300.0, 300.0)},
                     {kCIInputColorKey, white},
                     {kCIInputTimeKey, 0.0},
                     {kCIInputAngleKey, 0.0},
                     {kCIInputWidthKey, 300.0},
                     {"inputOpacity", 0.0}},
                    bandTransition("hv_swipeTransition")});

    defs.push_back({"CICopyMachineTransition",
                    {{kCIInputImageKey, {}},
                     {kCIInputTargetImageKey, {}},
                     {kCIInputExtentKey, Vector(0.0, 0.0, 300.0, 300.0)},
                     {kCIInputColorKey, Color{0.6, 1, 1, 1}},
                     {kCIInputTimeKey, 0.0},
                     {kCIInputAngleKey, 0.0},
                     {kCIInputWidthKey, 200.0},
                     {"inputOpacity", 1.3}},
                    bandTransition("hv_copyMachineTransition")});

    defs.push_back({"CIRippleTransition",
                    {{kCIInputImageKey, {}},
                     {kCIInputTargetImageKey, {}},
                     {kCIInputShadingImageKey, {}},
                     {kCIInputCenterKey, Vector(150.0, 150.0)},
                     {kCIInputExtentKey, Vector(0.0, 0.0, 300.0, 300.0)},
                     {kCIInputTimeKey, 0.0},
                     {kCIInputWidthKey, 100.0},
                     {kCIInputScaleKey, 50.0}},
                    [](const std::string&, const Values& v) {
                        const Image a = imageOf(v, kCIInputImageKey), b = imageOf(v, kCIInputTargetImageKey);
                        auto k = generalKernel("hv_rippleTransition");
                        if (!k) return Image();
                        const Rect area = vectorOf(v, kCIInputExtentKey).rect();
                        // The transition area goes in twice: to the region function, so that
                        // enough source pixels are fetched, and to the kernel as four numbers.
                        return k->applyWithExtent(
                            unionExtent(a, b), transitionRoi(area),
                            {a, b, vectorOf(v, kCIInputCenterKey).point(), vec4(Vector(area)),
                             std::clamp(numberOf(v, kCIInputTimeKey), 0.0, 1.0),
                             std::max(numberOf(v, kCIInputWidthKey), 0.1), numberOf(v, kCIInputScaleKey)});
                    }});

    defs.push_back({"CIPageCurlTransition",
                    {{kCIInputImageKey, {}},
                     {kCIInputTargetImageKey, {}},
                     {"inputBacksideImage", {}},
                     {kCIInputShadingImageKey, {}},
                     {kCIInputExtentKey, Vector(0.0, 0.0, 300.0, 300.0)},
                     {kCIInputTimeKey, 0.0},
                     {kCIInputAngleKey, 0.0},
                     {kCIInputRadiusKey, 100.0}},
                    [](const std::string&, const Values& v) {
                        const Image a = imageOf(v, kCIInputImageKey), b = imageOf(v, kCIInputTargetImageKey);
                        auto k = generalKernel("hv_pageCurlTransition");
                        if (!k) return Image();
                        const Rect area = vectorOf(v, kCIInputExtentKey).rect();
                        // The radius is held to at least 1, so the kernel gets no zero or negative
                        // curl.
                        return k->applyWithExtent(
                            unionExtent(a, b), transitionRoi(area),
                            {a, b, vec4(Vector(area)), std::clamp(numberOf(v, kCIInputTimeKey), 0.0, 1.0),
                             numberOf(v, kCIInputAngleKey), std::max(numberOf(v, kCIInputRadiusKey), 1.0)});
                    }});

    defs.push_back({"HVCrossZoomTransition",
                    {{kCIInputImageKey, {}},
                     {kCIInputTargetImageKey, {}},
                     {kCIInputExtentKey, Vector(0.0, 0.0, 300.0, 300.0)},
                     {kCIInputTimeKey, 0.0},
                     {"inputStrength", 0.4}},
                    [](const std::string&, const Values& v) {
                        const Image a = imageOf(v, kCIInputImageKey), b = imageOf(v, kCIInputTargetImageKey);
                        auto k = generalKernel("hv_crossZoomTransition");
                        if (!k) return Image();
                        const Rect area = vectorOf(v, kCIInputExtentKey).rect();
                        return k->applyWithExtent(
                            unionExtent(a, b), transitionRoi(area),
                            {a, b, vec4(Vector(area)), std::clamp(numberOf(v, kCIInputTimeKey), 0.0, 1.0),
                             numberOf(v, "inputStrength")});
                    }});
    return defs;
}

const std::vector<FilterDefinition>& definitions() {
    // Built on first use, and the language makes that initialisation safe between threads. The
    // vector isn't changed afterwards, so references to its elements stay valid.
    static const std::vector<FilterDefinition> defs = makeDefinitions();
    return defs;
}

// Here a is the value offered and b the default. An unset default stands for an image input, so it
// matches an image or another unset value; otherwise both must hold the same alternative of the
// variant.
bool sameKind(const FilterValue& a, const FilterValue& b) {
    if (!b.isSet()) return std::holds_alternative<Image>(a.value) || !a.isSet();
    return a.value.index() == b.value.index();
}

}  // namespace

// Gains for red, green and blue that show a scene lit at the neutral as if lit at the target. From
// 6500 K to 4000 K without tint they are about 1.36, 0.94 and 0.52.
void temperatureAndTintGains(double neutralKelvin, double neutralTint, double targetKelvin, double targetTint,
                             double gains[3]) {
    double from[3], to[3];
    whiteRgb(neutralKelvin, neutralTint, from);
    whiteRgb(targetKelvin, targetTint, to);
    // White of the target's light shown as the neutral's white: a lower target
    // temperature warms the picture. Brightness of grey is kept.
    double g[3];
    // A very warm neutral can have a blue of zero or less; that channel then keeps a ratio of 1
    // instead of dividing by it.
    for (int i = 0; i < 3; ++i) g[i] = from[i] > 0 ? to[i] / from[i] : 1.0;
    // These weights add up to 1, so dividing by their sum over the ratios leaves the luminance of
    // a grey pixel as it was.
    const double luma = 0.2126 * g[0] + 0.7152 * g[1] + 0.0722 * g[2];
    for (int i = 0; i < 3; ++i) gains[i] = luma > 0 ? g[i] / luma : 1.0;
}

// Red varies fastest, then green, then blue, so entry (r, g, b) starts at 4 * (r + n * g + n * n *
// b). For n = 2 the second entry is (1, 0, 0, 1). n must be at least 2, because n - 1 is the
// divisor.
std::shared_ptr<const CubeData> identityCube(int n) {
    auto cube = std::make_shared<CubeData>();
    cube->dimension = n;
    cube->values.reserve(size_t(n) * n * n * 4);
    for (int b = 0; b < n; ++b) {
        for (int g = 0; g < n; ++g) {
            for (int r = 0; r < n; ++r) {
                cube->values.insert(cube->values.end(),
                                    {float(r) / float(n - 1), float(g) / float(n - 1), float(b) / float(n - 1), 1.0f});
            }
        }
    }
    return cube;
}

// Names are compared exactly, case included. A match gives a new Filter with default values on
// every call, so callers don't share inputs; an unknown name is logged and gives null, which
// callers must check.
std::shared_ptr<Filter> Filter::filterWithName(const std::string& name) {
    for (const FilterDefinition& def : definitions()) {
        if (def.name == name) return std::make_shared<Filter>(def);
    }
    platformLog("image: no filter named %s", name.c_str());
    return nullptr;
}

std::vector<std::string> Filter::filterNames() {
    std::vector<std::string> names;
    for (const FilterDefinition& def : definitions()) names.push_back(def.name);
    return names;
}

// The values are a copy, so changing them leaves the table's defaults intact for setDefaults and
// for other filters.
Filter::Filter(const FilterDefinition& definition) : mDefinition(definition), mValues(definition.defaults) {}

const std::string& Filter::name() const { return mDefinition.name; }

// Keys come out in the map's sorted order and not in the order the table lists them.
std::vector<std::string> Filter::inputKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, value] : mDefinition.defaults) keys.push_back(key);
    return keys;
}

void Filter::setDefaults() {
    std::lock_guard<std::mutex> lock(mMutex);
    mValues = mDefinition.defaults;
}

void Filter::setValue(const std::string& key, const FilterValue& value) {
    std::lock_guard<std::mutex> lock(mMutex);
    // The check uses the definition's defaults and not the current value, so the accepted kind
    // stays the same after an input has been cleared. A refused value leaves the previous one in
    // place.
    auto it = mDefinition.defaults.find(key);
    if (it == mDefinition.defaults.end()) {
        platformLog("%s: no input named %s", mDefinition.name.c_str(), key.c_str());
        return;
    }
    // A colour given where a vector is expected (or the reverse) is not accepted;
    // an unset value clears an image input.
    if (value.isSet() && !sameKind(value, it->second)) {
        platformLog("%s: value of the wrong kind for %s", mDefinition.name.c_str(), key.c_str());
        return;
    }
    mValues[key] = value;
}

// Returns a copy, so the caller can use it after the lock is gone. An unknown key gives an unset
// value and isn't logged.
FilterValue Filter::valueForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mValues.find(key);
    return it == mValues.end() ? FilterValue() : it->second;
}

Image Filter::outputImage() const {
    Values values;
    {
        // The lock covers the copy alone. The output function then works on one consistent set of
        // inputs, and other threads can go on setting values while it runs.
        std::lock_guard<std::mutex> lock(mMutex);
        values = mValues;
    }
    return mDefinition.output(mDefinition.name, values);
}

}  // namespace hv::image
