#pragma once
// Named filters: each takes its inputs by key ("inputImage", "inputTime" …),
// starts with documented defaults and answers an output image (a recipe; no
// pixels are made until a render context renders it).
//
// Filters offered:
//   generators and geometry: "CIConstantColorGenerator", "CIAffineTransform",
//     "CIAffineClamp", "CICrop"
//   compositing: "CISourceOverCompositing"
//   colour: "CIGammaAdjust", "CIExposureAdjust", "CITemperatureAndTint",
//     "CIColorControls", "CIColorMatrix", "CIColorCube"
//   blur: "CIGaussianBlur"
//   transitions: "CIDissolveTransition", "CIFlashTransition",
//     "CISwipeTransition", "CIRippleTransition", "CICopyMachineTransition",
//     "CIPageCurlTransition", "HVCrossZoomTransition"
// Setting and reading inputs is thread-safe.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/image/Image.h"

namespace hv::image {

inline constexpr const char* kCIInputImageKey = "inputImage";
inline constexpr const char* kCIInputBackgroundImageKey = "inputBackgroundImage";
inline constexpr const char* kCIInputTargetImageKey = "inputTargetImage";
inline constexpr const char* kCIInputTimeKey = "inputTime";
inline constexpr const char* kCIInputExtentKey = "inputExtent";
inline constexpr const char* kCIInputCenterKey = "inputCenter";
inline constexpr const char* kCIInputColorKey = "inputColor";
inline constexpr const char* kCIInputAngleKey = "inputAngle";
inline constexpr const char* kCIInputRadiusKey = "inputRadius";
inline constexpr const char* kCIInputWidthKey = "inputWidth";
inline constexpr const char* kCIInputScaleKey = "inputScale";
inline constexpr const char* kCIInputTransformKey = "inputTransform";
inline constexpr const char* kCIInputSaturationKey = "inputSaturation";
inline constexpr const char* kCIInputBrightnessKey = "inputBrightness";
inline constexpr const char* kCIInputContrastKey = "inputContrast";
inline constexpr const char* kCIInputEVKey = "inputEV";
inline constexpr const char* kCIInputPowerKey = "inputPower";
inline constexpr const char* kCIInputNeutralKey = "inputNeutral";
inline constexpr const char* kCIInputTargetNeutralKey = "inputTargetNeutral";
inline constexpr const char* kCIInputShadingImageKey = "inputShadingImage";

struct FilterDefinition;

class Filter {
public:
    // A new filter with its defaults set; nothing for an unknown name.
    static std::shared_ptr<Filter> filterWithName(const std::string& name);
    static std::vector<std::string> filterNames();

    const std::string& name() const;
    std::vector<std::string> inputKeys() const;
    // Every input back to its default (images to none).
    void setDefaults();
    // An unknown key or a value of the wrong kind is logged and ignored.
    void setValue(const std::string& key, const FilterValue& value);
    FilterValue valueForKey(const std::string& key) const;
    // The result for the current inputs; the empty image when a required
    // image is missing or an input is unusable (logged).
    Image outputImage() const;

    explicit Filter(const FilterDefinition& definition);

private:
    const FilterDefinition& mDefinition;
    mutable std::mutex mMutex;
    std::map<std::string, FilterValue> mValues;
};

// The colour cube of the identity mapping, dimension n.
std::shared_ptr<const CubeData> identityCube(int dimension);

// Channel gains that adapt white from the `neutral` (temperature in kelvin,
// tint) to the `target` neutral; exposed for tests.
void temperatureAndTintGains(double neutralKelvin, double neutralTint, double targetKelvin, double targetTint,
                             double gains[3]);

}  // namespace hv::image
