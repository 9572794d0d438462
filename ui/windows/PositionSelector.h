#pragma once
// The effects window's position selector: the input's live picture with the
// crop rectangle clear over a darkened surround (black at 0.5 when zoomed in,
// 0.8 when zoomed out, darker again while disabled). A press in the rectangle
// grabs it; a press elsewhere centres it there; a drag moves it. Each change
// of pan or tilt is handed to `changed`.
#include <QWidget>
#include <functional>
#include <memory>

#include "ui/windows/PositionSelectorModel.h"

namespace hv {

class HVPreviewCAOpenGLLayer;
class HVVideoInput;

class PositionSelector : public QWidget {
public:
    explicit PositionSelector(QWidget* parent = nullptr);
    ~PositionSelector() override;

    PositionSelectorModel& model() { return mModel; }
    const PositionSelectorModel& model() const { return mModel; }
    // Pan, tilt and zoom from the input; the rectangle follows.
    void setValues(float pan, float tilt, float zoom);
    void setZoom(float zoom);
    // What runs after the user moved the rectangle or the zoom kept it inside.
    std::function<void()> changed;

    // The live picture of `input` (none: black).
    void setInput(const std::shared_ptr<HVVideoInput>& input);
    void startUpdating();
    void stopUpdating();
    bool isUpdating() const;
    HVPreviewCAOpenGLLayer* previewLayer() const { return mPreview; }
    void setAppShowsMirrored(bool mirrored) { mModel.setMirrored(mirrored); }
    bool showingMirrored() const { return mModel.mirrored(); }

    // The crop rectangle in widget coordinates (y down).
    QRectF zoomRectInWidget() const;
    // Recomputes the rectangle and the preview's frame and redraws.
    void updateZoomRect();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Overlay;
    image::Point modelPoint(QPointF widgetPoint) const;

    PositionSelectorModel mModel;
    HVPreviewCAOpenGLLayer* mPreview = nullptr;
    Overlay* mOverlay = nullptr;
};

}  // namespace hv
