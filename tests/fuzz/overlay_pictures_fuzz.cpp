// The picture files a user drops on an overlay, opened as the overlay opens
// them: the picture through the overlay's reader (any format Qt reads, turned
// by its orientation), and a GIF's animation, whose every frame is kept
// decoded at the file's logical screen size.
//
// Input: the file.
//
// Promises checked: nothing crashes or reads past its end; an animation's
// frames and its canvas stay within the picture budget, every frame the same
// size, one delay a frame, each at least 0.02 s; a picture decoded and one
// copy of it stay within the budget.
#include <cstdint>

#include "scenes/model/HVAnimatedImage.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/model/PictureBudget.h"
#include "tests/fuzz/FuzzStudio.h"

using hv::HVAnimatedImage;
using hv::fuzz::brokenPromise;

namespace {

// The overlay's own picture reader, which it keeps to itself.
struct OverlayReader : hv::HVOverlay {
    using hv::HVOverlay::loadImageFile;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::startQuietStudio("overlay_pictures_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = hv::fuzz::scratchFolder() / "dropped.gif";
    hv::fuzz::writeFile(file, {data, size});
    const QImage picture = OverlayReader::loadImageFile(file);
    if (!hv::fitsPictureBudget(hv::timesBytes(hv::pictureBytes(picture.width(), picture.height()), hv::kPictureCopies)))
        brokenPromise("a picture of %dx%d read", picture.width(), picture.height());
    const std::shared_ptr<HVAnimatedImage> animation = HVAnimatedImage::animationWithFile(file);
    if (!animation) return 0;
    const QImage first = animation->imageAtIndex(0);
    const std::size_t frameBytes = hv::pictureBytes(first.width(), first.height());
    // The frames and the canvas they were drawn on.
    if (!hv::fitsPictureBudget(hv::timesBytes(frameBytes, std::size_t(animation->frameCount()) + 1)))
        brokenPromise("%d frames of %zu bytes kept", animation->frameCount(), frameBytes);
    for (int i = 0; i < animation->frameCount(); ++i) {
        if (animation->imageAtIndex(i).size() != first.size()) brokenPromise("frame %d has a size of its own", i);
        if (animation->delayAtIndex(i) < 0.02f)
            brokenPromise("frame %d lasts %g s", i, double(animation->delayAtIndex(i)));
    }
    return 0;
}
