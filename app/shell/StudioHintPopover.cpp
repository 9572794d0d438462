#include "app/shell/StudioHintPopover.h"

#include <QApplication>
#include <cmath>

#include "ui/controls/ControlsServices.h"

namespace hv {

QRect StudioHintPopover::stageRectIn(QWidget* stageArea, QWidget* content, image::Rect location) {
    const QRect flipped(int(std::lround(location.x)),
                        int(std::lround(stageArea->height() - location.y - location.height)),
                        int(std::lround(location.width)), int(std::lround(location.height)));
    if (!content || content == stageArea) return flipped;
    return flipped.translated(stageArea->mapTo(content->window(), QPoint(0, 0)) -
                              content->mapTo(content->window(), QPoint(0, 0)));
}

bool StudioHintPopover::showHint(const std::string& text, image::Rect location, bool once, bool top) {
    // No tip over a sheet or dialog that holds the input (the text editor a
    // stage button opened as the tip's timer ran): it would lie over the sheet
    // and take its clicks.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) return false;
    ControlsServices& services = controlsServices();
    QWidget* content = services.mainView ? services.mainView() : nullptr;
    // Without a place on the stage: the middle of the preview.
    if (mStageArea && location.isEmpty()) location = {mStageArea->width() / 2.0, mStageArea->height() / 2.0, 0, 0};
    const QRect at = mStageArea ? stageRectIn(mStageArea, content, location) : QRect();
    return mHint.showHint(text, at, once, top);
}

}  // namespace hv
