// The colour, geometry, compositing and blur filters, checked by rendering
// small pictures and reading known pixels back. Tolerances are in 8-bit
// levels and stated with each check.
#include <cmath>

#include "platform/image/ImageTestSupport.h"

namespace hv::image {
namespace {

using test::near;
using test::renderPixels;
using test::solidImage;

std::array<int, 4> pixelAfter(const std::string& filter, std::array<int, 4> input,
                              const std::map<std::string, FilterValue>& params) {
    Image out = solidImage(4, 4, input).imageByApplyingFilter(filter, params);
    auto pixels = renderPixels(out, 4, 4);
    EXPECT_TRUE(pixels.ok) << filter;
    return pixels.at(2, 2);
}

TEST(ImageFilters, ColourAdjustmentsGiveKnownValues) {
    struct Case {
        const char* what;
        const char* filter;
        std::map<std::string, FilterValue> params;
        std::array<int, 4> input, expected;
    };
    const Case cases[] = {
        {"gamma 2", "CIGammaAdjust", {{kCIInputPowerKey, 2.0}}, {128, 128, 128, 255}, {64, 64, 64, 255}},
        {"gamma 0.5", "CIGammaAdjust", {{kCIInputPowerKey, 0.5}}, {64, 255, 0, 255}, {128, 255, 0, 255}},
        // Premultiplied half-transparent grey 0.502: 0.502^2 x 0.502 alpha.
        {"gamma 2, half alpha", "CIGammaAdjust", {{kCIInputPowerKey, 2.0}}, {64, 64, 64, 128}, {32, 32, 32, 128}},
        {"gamma default", "CIGammaAdjust", {}, {10, 100, 200, 255}, {10, 100, 200, 255}},
        {"exposure +1", "CIExposureAdjust", {{kCIInputEVKey, 1.0}}, {60, 30, 100, 255}, {120, 60, 200, 255}},
        {"exposure -1", "CIExposureAdjust", {{kCIInputEVKey, -1.0}}, {200, 100, 50, 255}, {100, 50, 25, 255}},
        {"exposure +0.5", "CIExposureAdjust", {{kCIInputEVKey, 0.5}}, {100, 100, 100, 255}, {141, 141, 141, 255}},
        {"saturation 0", "CIColorControls", {{kCIInputSaturationKey, 0.0}}, {255, 0, 0, 255}, {54, 54, 54, 255}},
        {"saturation 2", "CIColorControls", {{kCIInputSaturationKey, 2.0}}, {150, 100, 100, 255}, {189, 89, 89, 255}},
        {"brightness 0.2",
         "CIColorControls",
         {{kCIInputBrightnessKey, 0.2}},
         {100, 100, 100, 255},
         {151, 151, 151, 255}},
        {"contrast 2",
         "CIColorControls",
         {{kCIInputContrastKey, 2.0}},
         {100, 200, 128, 255},
         {73, 272 > 255 ? 255 : 272, 128, 255}},
        {"controls default", "CIColorControls", {}, {10, 100, 200, 255}, {10, 100, 200, 255}},
        {"matrix swap and bias",
         "CIColorMatrix",
         {{"inputRVector", Vector(0.0, 0.0, 1.0, 0.0)},
          {"inputBVector", Vector(1.0, 0.0, 0.0, 0.0)},
          {"inputBiasVector", Vector(0.0, 0.1, 0.0, 0.0)}},
         {200, 50, 10, 255},
         {10, 76, 200, 255}},
        {"matrix alpha",
         "CIColorMatrix",
         {{"inputAVector", Vector(0.0, 0.0, 0.0, 0.5)}},
         {200, 100, 0, 255},
         {100, 50, 0, 128}},
        {"temperature neutral",
         "CITemperatureAndTint",
         {{kCIInputNeutralKey, Vector(6000.0, 0.0)}, {kCIInputTargetNeutralKey, Vector(6000.0, 0.0)}},
         {90, 120, 150, 255},
         {90, 120, 150, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(near(pixelAfter(c.filter, c.input, c.params), c.expected, 1));
    }
}

TEST(ImageFilters, TemperatureAndTintMoveWhiteTheExpectedWay) {
    // Target neutral 5000 K from 6000 K (an effect temperature of 1): grey turns warm.
    auto warm =
        pixelAfter("CITemperatureAndTint", {128, 128, 128, 255},
                   {{kCIInputNeutralKey, Vector(6000.0, 0.0)}, {kCIInputTargetNeutralKey, Vector(5000.0, 0.0)}});
    EXPECT_GT(warm[0], 128 + 5);
    EXPECT_LT(warm[2], 128 - 5);
    auto cool =
        pixelAfter("CITemperatureAndTint", {128, 128, 128, 255},
                   {{kCIInputNeutralKey, Vector(6000.0, 0.0)}, {kCIInputTargetNeutralKey, Vector(8000.0, 0.0)}});
    EXPECT_LT(cool[0], 128 - 5);
    EXPECT_GT(cool[2], 128 + 5);
    // Tint 50: green rises against red and blue.
    auto green =
        pixelAfter("CITemperatureAndTint", {128, 128, 128, 255},
                   {{kCIInputNeutralKey, Vector(6000.0, 0.0)}, {kCIInputTargetNeutralKey, Vector(6000.0, 50.0)}});
    EXPECT_GT(green[1], green[0] + 5);
    EXPECT_GT(green[1], green[2] + 5);
    // Grey keeps its brightness (BT.709 luma) within a level or two.
    const double luma = 0.2126 * warm[0] + 0.7152 * warm[1] + 0.0722 * warm[2];
    EXPECT_NEAR(luma, 128, 2);
}

TEST(ImageFilters, ConstantColourIsPremultipliedAndInfinite) {
    Image colour = Filter::filterWithName("CIConstantColorGenerator")->outputImage();
    EXPECT_TRUE(colour.extent().isInfinite());
    auto filter = Filter::filterWithName("CIConstantColorGenerator");
    filter->setValue(kCIInputColorKey, Color{1, 0.5, 0, 0.5});
    auto pixels = renderPixels(filter->outputImage(), Rect{-1000, 5000, 2, 2});
    ASSERT_TRUE(pixels.ok);
    EXPECT_TRUE(near(pixels.at(1, 1), {128, 64, 0, 128}, 1));
    // The default is opaque black.
    EXPECT_TRUE(near(renderPixels(colour, 1, 1).at(0, 0), {0, 0, 0, 255}, 0));
}

TEST(ImageFilters, ColourCubeLooksColoursUp) {
    // Dimension 2, every entry inverted: (51, 102, 204) -> (204, 153, 51) by trilinear interpolation.
    auto inverted = std::make_shared<CubeData>();
    inverted->dimension = 2;
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                inverted->values.insert(inverted->values.end(), {1.0f - r, 1.0f - g, 1.0f - b, 1.0f});
    std::shared_ptr<const CubeData> cube = inverted;
    EXPECT_TRUE(
        near(pixelAfter("CIColorCube", {51, 102, 204, 255}, {{"inputCubeDimension", 2.0}, {"inputCubeData", cube}}),
             {204, 153, 51, 255}, 1));
    // The identity cube of dimension 17 leaves colours as they are; half alpha kept.
    EXPECT_TRUE(near(pixelAfter("CIColorCube", {13, 77, 201, 255},
                                {{"inputCubeDimension", 17.0}, {"inputCubeData", identityCube(17)}}),
                     {13, 77, 201, 255}, 1));
    EXPECT_TRUE(near(pixelAfter("CIColorCube", {50, 25, 100, 128},
                                {{"inputCubeDimension", 17.0}, {"inputCubeData", identityCube(17)}}),
                     {50, 25, 100, 128}, 1));
    // A lookup that maps every colour to pure red.
    auto red = std::make_shared<CubeData>();
    red->dimension = 4;
    for (int i = 0; i < 64; ++i) red->values.insert(red->values.end(), {1.0f, 0.0f, 0.0f, 1.0f});
    EXPECT_TRUE(near(pixelAfter("CIColorCube", {10, 200, 30, 255},
                                {{"inputCubeDimension", 4.0}, {"inputCubeData", std::shared_ptr<const CubeData>(red)}}),
                     {255, 0, 0, 255}, 0));
    // Data that does not match the dimension gives no image.
    Image bad =
        solidImage(2, 2, {1, 2, 3, 255})
            .imageByApplyingFilter("CIColorCube", {{"inputCubeDimension", 8.0}, {"inputCubeData", identityCube(4)}});
    EXPECT_TRUE(bad.isEmpty());
}

TEST(ImageFilters, GeometryAndCompositingFilters) {
    Image dot = test::bitmapImage(2, 2, [](int x, int y) -> std::array<int, 4> {
        return x == 0 && y == 0 ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{0, 0, 255, 255};
    });
    // Affine transform: scale by 3 puts the red top-left pixel over (0...3, 3...6).
    Image big = dot.imageByApplyingFilter("CIAffineTransform", {{kCIInputTransformKey, AffineTransform::scale(3, 3)}});
    EXPECT_EQ(big.extent(), (Rect{0, 0, 6, 6}));
    auto pixels = renderPixels(big, 6, 6);
    EXPECT_TRUE(near(pixels.at(0, 0), {255, 0, 0, 255}, 0));
    EXPECT_TRUE(near(pixels.at(5, 5), {0, 0, 255, 255}, 0));
    // Affine clamp: infinite, edges repeated.
    Image clamped =
        dot.imageByApplyingFilter("CIAffineClamp", {{kCIInputTransformKey, AffineTransform::translation(10, 10)}});
    EXPECT_TRUE(clamped.extent().isInfinite());
    EXPECT_TRUE(near(renderPixels(clamped, Rect{0, 50, 1, 1}).at(0, 0), {255, 0, 0, 255}, 0));
    // Crop.
    Image cropped = big.imageByApplyingFilter("CICrop", {{"inputRectangle", Vector(Rect{3, 0, 3, 3})}});
    EXPECT_EQ(cropped.extent(), (Rect{3, 0, 3, 3}));
    // Source over, by filter keys.
    auto over = Filter::filterWithName("CISourceOverCompositing");
    over->setValue(kCIInputImageKey, solidImage(2, 2, {0, 100, 0, 100}));
    over->setValue(kCIInputBackgroundImageKey, solidImage(2, 2, {200, 0, 0, 255}));
    EXPECT_TRUE(near(renderPixels(over->outputImage(), 2, 2).at(1, 1), {122, 100, 0, 255}, 1));
}

// The blur's own definition: taps at whole pixels out to ceil(3 sigma),
// Gaussian weights normalised; for a straight edge far from corners only one
// direction matters.
double edgeResponse(double sigma, int distanceInside) {
    const int reach = int(std::ceil(3 * sigma));
    double inside = 0, total = 0;
    for (int k = -reach; k <= reach; ++k) {
        const double w = std::exp(-0.5 * k * k / (sigma * sigma));
        total += w;
        if (distanceInside + k >= 0) inside += w;
    }
    return inside / total;
}

TEST(ImageFilters, GaussianBlurSmallRadiusMatchesTheDiscreteGaussian) {
    // A 40 x 40 white square inside transparency, blurred with radius 2.
    Image square =
        solidImage(40, 40, {255, 255, 255, 255}).imageByApplyingTransform(AffineTransform::translation(20, 20));
    Image blurred = square.imageByApplyingFilter("CIGaussianBlur", {{kCIInputRadiusKey, 2.0}});
    EXPECT_EQ(blurred.extent(), (Rect{14, 14, 52, 52}));
    auto pixels = renderPixels(blurred, 80, 80);
    ASSERT_TRUE(pixels.ok);
    EXPECT_TRUE(near(pixels.atImage(40, 40), {255, 255, 255, 255}, 0));
    EXPECT_TRUE(near(pixels.atImage(5, 40), {0, 0, 0, 0}, 0));
    // Across the left edge (x = 20), mid-height.
    for (int x = 14; x < 27; ++x) {
        const int expected = int(std::lround(255 * edgeResponse(2.0, x - 20)));
        EXPECT_TRUE(near(pixels.atImage(x, 40), {expected, expected, expected, expected}, 2)) << "x " << x;
    }
}

TEST(ImageFilters, GaussianBlurLargeRadius) {
    // Radius 10 runs on a reduced picture; the result still keeps flat areas,
    // is symmetric and spreads an edge over about six sigma.
    Image square =
        solidImage(200, 200, {0, 200, 100, 255}).imageByApplyingTransform(AffineTransform::translation(60, 60));
    Image blurred = square.imageByApplyingFilter("CIGaussianBlur", {{kCIInputRadiusKey, 10.0}});
    auto pixels = renderPixels(blurred, 320, 320);
    ASSERT_TRUE(pixels.ok);
    EXPECT_TRUE(near(pixels.atImage(160, 160), {0, 200, 100, 255}, 2));
    EXPECT_TRUE(near(pixels.atImage(20, 160), {0, 0, 0, 0}, 1));
    // At the edge, half; a sigma inside, about 84 %; a sigma outside, about 16 %.
    EXPECT_NEAR(pixels.atImage(60, 160)[3], 128, 12);
    EXPECT_NEAR(pixels.atImage(70, 160)[3], 214, 14);
    EXPECT_NEAR(pixels.atImage(50, 160)[3], 41, 14);
    EXPECT_NEAR(pixels.atImage(260, 160)[3], pixels.atImage(59, 160)[3], 8);  // right edge mirrors the left
    // An intermediate texture per blur stage, never for the square itself.
    EXPECT_GE(test::sharedContext().lastStatistics().intermediatePasses, 3);
}

TEST(ImageFilters, ClampedBlurredAndCroppedKeepsItsEdges) {
    // The usual way to blur a picture without dark edges: clamp, blur, crop.
    Image picture = solidImage(120, 80, {40, 80, 200, 255});
    for (double radius : {2.0, 10.0}) {
        SCOPED_TRACE(radius);
        Image blurred = picture.imageByClampingToExtent()
                            .imageByApplyingFilter("CIGaussianBlur", {{kCIInputRadiusKey, radius}})
                            .imageByCroppingToRect(picture.extent());
        EXPECT_EQ(blurred.extent(), picture.extent());
        auto pixels = renderPixels(blurred, 120, 80);
        ASSERT_TRUE(pixels.ok);
        for (auto [x, y] : {std::pair{0, 0}, {119, 79}, {60, 40}, {0, 40}}) {
            EXPECT_TRUE(near(pixels.at(x, y), {40, 80, 200, 255}, 1)) << x << "," << y;
        }
    }
}

TEST(ImageFilters, UnknownKeysAndWrongKindsAreIgnored) {
    auto filter = Filter::filterWithName("CIExposureAdjust");
    ASSERT_TRUE(filter);
    filter->setValue("inputNoSuchKey", 1.0);
    filter->setValue(kCIInputEVKey, Color{1, 1, 1, 1});
    EXPECT_EQ(std::get<double>(filter->valueForKey(kCIInputEVKey).value), 0.0);
    // No input image: no output.
    EXPECT_TRUE(filter->outputImage().isEmpty());
    filter->setValue(kCIInputEVKey, 2.0);
    filter->setDefaults();
    EXPECT_EQ(std::get<double>(filter->valueForKey(kCIInputEVKey).value), 0.0);
}

}  // namespace
}  // namespace hv::image
