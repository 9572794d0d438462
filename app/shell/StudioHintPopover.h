#pragma once
// The hint popover of the running studio: the controller's hints (the
// first-use tips of new overlays) in the small pop-up of the controls, next
// to a rectangle of the stage. The stage fills the program preview and
// measures from its lower left corner, y upwards; the pop-up is placed in the
// main window's content.
#include <QPointer>
#include <QWidget>

#include "neighbours/AppStage.h"
#include "ui/controls/HVHintPopoverViewController.h"

namespace hv {

class StudioHintPopover : public AppHintPopover {
public:
    // `stageArea`: the widget the stage covers (the program preview).
    explicit StudioHintPopover(QWidget* stageArea) : mStageArea(stageArea) {}

    void closeIt() override { mHint.closeIt(); }
    bool showing() override { return mHint.showing(); }
    bool showHint(const std::string& text, image::Rect location, bool once, bool top) override;
    HVHintPopoverViewController& controller() { return mHint; }

    // A rectangle of the stage (origin lower left) in `content`'s coordinates.
    static QRect stageRectIn(QWidget* stageArea, QWidget* content, image::Rect location);

private:
    QPointer<QWidget> mStageArea;
    HVHintPopoverViewController mHint;
};

}  // namespace hv
