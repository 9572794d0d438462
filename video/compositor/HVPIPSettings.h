#pragma once
// The settings of the picture-in-picture box of the program or of the scene
// being prepared for a transition: when it shows, its place, size and shape,
// and the swap rules. Read from the per-scene settings. Every field is read
// and written as one whole value, so the render queue reads without a lock.
#include <atomic>
#include <functional>
#include <mutex>

#include "platform/image/Geometry.h"

namespace hv {

class HVPIPSettings {
public:
    HVPIPSettings() = default;
    HVPIPSettings(const HVPIPSettings&) = delete;
    HVPIPSettings& operator=(const HVPIPSettings&) = delete;

    // Fills the settings from the current scene (or the transition scene).
    void setupForTransition(bool transition);

    bool camPIP() const { return mCamPIP; }
    void setCamPIP(bool v) { mCamPIP = v; }
    bool screenPIP() const { return mScreenPIP; }
    void setScreenPIP(bool v) { mScreenPIP = v; }
    bool blankPIP() const { return mBlankPIP; }
    void setBlankPIP(bool v) { mBlankPIP = v; }
    bool moviePIP() const { return mMoviePIP; }
    void setMoviePIP(bool v) { mMoviePIP = v; }
    bool automaticSizing() const { return mAutomaticSizing; }
    void setAutomaticSizing(bool v) { mAutomaticSizing = v; }
    bool round() const { return mRound; }
    void setRound(bool v) { mRound = v; }
    bool visible() const { return mVisible; }
    void setVisible(bool v) { mVisible = v; }
    bool cropSplitScreen() const { return mCropSplitScreen; }
    void setCropSplitScreen(bool v) { mCropSplitScreen = v; }
    bool swapped() const { return mSwapped; }
    void setSwapped(bool v) { mSwapped = v; }
    bool screenSwapped() const { return mScreenSwapped; }
    void setScreenSwapped(bool v) { mScreenSwapped = v; }

    float percentage() const { return mPercentage; }
    // Stores the fraction and sizes the box from the program's output height.
    void setPercentage(float percentage);
    float aspect() const { return mAspect; }
    // Stores the aspect and sizes the box again.
    void setAspect(float aspect);
    float selectedAspect() const { return mSelectedAspect; }
    void setSelectedAspect(float v) { mSelectedAspect = v; }

    image::Size size() const;
    void setSize(image::Size size);
    // Top-left corner as fractions of the output width and height.
    image::Point location() const;
    void setLocation(image::Point location);

    // Answers whether the video input controller has inputs picked for the
    // program; set by the input controller. Without it, inputs count as picked.
    static void setSomethingIsPickedQuery(std::function<bool()> query);

private:
    std::atomic<bool> mCamPIP{false};
    std::atomic<bool> mScreenPIP{false};
    std::atomic<bool> mBlankPIP{false};
    std::atomic<bool> mMoviePIP{false};
    std::atomic<bool> mAutomaticSizing{false};
    std::atomic<bool> mRound{false};
    std::atomic<bool> mVisible{false};
    std::atomic<bool> mCropSplitScreen{false};
    std::atomic<bool> mSwapped{false};
    std::atomic<bool> mScreenSwapped{false};
    std::atomic<float> mPercentage{0};
    std::atomic<float> mAspect{0};
    std::atomic<float> mSelectedAspect{0};
    mutable std::mutex mGeometryLock;  // keeps size and location each one whole pair
    image::Size mSize;
    image::Point mLocation;
};

}  // namespace hv
