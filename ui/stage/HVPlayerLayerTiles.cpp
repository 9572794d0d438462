// The camera strip: one tile per input the switcher offers, in the controls
// bar of the camera and blank sources, kept in step with the inputs in the
// program picture.

#include "ui/stage/HVPlayerLayer.h"

#include "foundation/HalvoLogger.h"

#include "video/compositor/HVPIPSettings.h"
#include "ui/stage/HVPreviewLayer.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {

// Builds the camera tiles from the switcher's sorted inputs and keeps their selection and plus
// buttons in step with the inputs in use. makeCamControls deletes and recreates the tiles, while
// the layout and update methods change the existing ones in place. They share mPreviews, which
// owns its tiles through plain pointers, and mPreviewsUpdating, which carries the running state
// over a rebuild. A tile's handlers pass its input back to the layer, which switches it through
// the input controller; that controller can be null, so its users here test for it.
HVVideoInputController* HVPlayerLayer::inputController() const {
    return mController ? mController->stageInputController() : nullptr;
}

// Every camera joins the program picture / the selected ones change places.
void HVPlayerLayer::camOptionsSelectAllPicked() {
    if (HVVideoInputController* inputs = inputController()) inputs->selectAllInputs();
}

void HVPlayerLayer::camOptionsSwapPicked() {
    if (HVVideoInputController* inputs = inputController()) inputs->shuffleInputs();
}

// The scene keeps whether a split screen's tiles are cropped to fill.
void HVPlayerLayer::cropSplitScreen(bool crop) {
    if (!mController) return;
    HalvoLog("crop split screen: %s", crop ? "on" : "off");
    // The scene is written even when there are no picture settings to change. pipSettingsEdited
    // comes last, once the new value is in both places.
    mController->stageSetObjectForCurrentScene(crop, "CROP_SPLIT_SCREEN");
    if (auto pip = mController->pipSettings()) pip->setCropSplitScreen(crop);
    mController->pipSettingsEdited();
}

void HVPlayerLayer::makeCamControls(bool) {
    // Has to be read before stopPreviews, which sets the flag to false.
    const bool running = mPreviewsUpdating;
    stopPreviews();
    const size_t oldTiles = mPreviews.size();
    // The tiles are stopped first and deleted second; the old count is taken before the list is
    // emptied.
    for (HVPreviewLayer* tile : mPreviews) delete tile;
    mPreviews.clear();
    HVVideoInputController* inputs = inputController();
    if (inputs) {
        const HVVideoInputList sorted = inputs->sortedVideoInputs();
        std::vector<stage::StripInput> facts;
        // The facts keep the order of sorted, so an index from stripTiles is good for both lists.
        for (const HVVideoInputRef& in : sorted)
            facts.push_back({in->includeInSwitcher(), inputs->currentlyUsing(in), in->newFrame(), false});
        for (int index : stage::stripTiles(facts)) {
            const HVVideoInputRef& in = sorted[size_t(index)];
            auto* tile = new HVPreviewLayer(this, in, stage::tileLabel(in->name()), in->newFrame());
            // The handlers hold their own copy of the input reference, as sorted is gone when they
            // run.
            tile->onPlus = [this, in] {
                pressBegins();
                plusButtonPicked(in);
            };
            tile->onClick = [this, in] { tileClicked(in); };
            mPreviews.push_back(tile);
            // The tile must already be in mPreviews, because selectPreviewWithInput looks for it
            // there.
            if (facts[size_t(index)].inUse) selectPreviewWithInput(in, true);
        }
    }
    // A strip with 0 or 1 tile offers nothing to switch, so the bar is hidden and the previews
    // stay stopped.
    if (mPreviews.size() > 1) {
        updateInputControls();
        if (running) startPreviews();
        // Only a gain in tiles opens the bar: going from 2 to 3 shows it, while a rebuild from 3
        // to 3 doesn't bring back a bar that was hidden.
        if (mPreviews.size() > oldTiles) doShowControls();
    } else {
        hideControls();
    }
    layoutStage();
}

// tileFrame counts from the bar's corner, so the bar's position is added: a tile at x 10 in a bar
// at x 100 lands at 110. Without a controller the source counts as blank.
void HVPlayerLayer::layoutTiles() {
    const int source = mController ? mController->currentSource() : stage::kBlank;
    const bool shown = !mItems["controls"].hidden && (source == stage::kCamera || source == stage::kBlank);
    const image::Rect bar = stageFrame("controls");
    for (size_t k = 0; k < mPreviews.size(); ++k) {
        image::Rect frame = stage::tileFrame(int(k));
        frame.x += bar.x;
        frame.y += bar.y;
        mPreviews[k]->setGeometry(widgetRect(frame).toRect());
        mPreviews[k]->setVisible(shown);
    }
}

void HVPlayerLayer::updatePreviews() {
    HVVideoInputController* inputs = inputController();
    if (!inputs) return;
    // The selection has to be set before updateInputControls, which chooses the plus buttons from
    // it.
    for (HVPreviewLayer* tile : mPreviews) tile->setSelected(inputs->currentlyUsing(tile->input()));
    updateInputControls();
}

void HVPlayerLayer::updateInputControls() {
    HVVideoInputController* inputs = inputController();
    const bool moreThanOne = inputs && inputs->moreThanOneInputSelected();
    for (HVPreviewLayer* tile : mPreviews) {
        const stage::PlusButton b = stage::plusButton(tile->selected(), moreThanOne, tile->input()->titles());
        tile->setPlusButton(b.hidden, b.image);
    }
}

// An input without a tile leaves the selection alone when shift is set and clears it otherwise.
// The new selection is worked out as a whole list and then applied to all the tiles.
void HVPlayerLayer::selectPreviewWithInput(const HVVideoInputRef& input, bool shift) {
    std::vector<bool> selected;
    int picked = -1;
    for (size_t k = 0; k < mPreviews.size(); ++k) {
        selected.push_back(mPreviews[k]->selected());
        if (mPreviews[k]->input() == input) picked = int(k);
    }
    if (picked >= 0)
        selected = stage::selectTile(selected, picked, shift);
    else if (!shift)
        selected.assign(selected.size(), false);
    for (size_t k = 0; k < mPreviews.size(); ++k) mPreviews[k]->setSelected(selected[k]);
}

void HVPlayerLayer::plusButtonPicked(const HVVideoInputRef& input) {
    if (!mController || mController->checkSceneLockedWithWarning()) return;
    // The tile's selection changes only if the controller took the toggle; the camera menu and
    // plus buttons are renewed either way.
    if (HVVideoInputController* inputs = inputController(); inputs && inputs->toggleInput(input, true, true, false))
        selectPreviewWithInput(input, true);
    mController->setupCameraMenu();
    updateInputControls();
}

void HVPlayerLayer::startPreviews() {
    // Set even when there are no tiles, so the next makeCamControls knows to start the ones it
    // builds.
    mPreviewsUpdating = true;
    for (HVPreviewLayer* tile : mPreviews) tile->gl()->startUpdating();
}

void HVPlayerLayer::stopPreviews() {
    mPreviewsUpdating = false;
    for (HVPreviewLayer* tile : mPreviews) tile->gl()->stopUpdating();
}

}  // namespace hv
