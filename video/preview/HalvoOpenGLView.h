#pragma once
// The view that shows the program picture: the main window's program preview,
// the preview of the floating control window (isControls) and the thumbnails
// of list rows (isThumb). Its layer is a sample-buffer display layer that the
// output engine feeds with each program frame (displayLayer(), or frameSink()
// from the render queue); the view itself draws nothing. It tells the main
// window controller when the pointer enters and leaves it, so the controller
// can show and hide its on-picture controls.
#include <memory>
#include <mutex>

#include <QRect>
#include <QRectF>
#include <QWidget>

#include "video/preview/PreviewFrameSink.h"
#include "video/preview/SampleBufferDisplayLayer.h"

namespace hv {

class PreviewViewController;

class HalvoOpenGLView : public QWidget {
public:
    // `controller` null means the app-wide PreviewViewController.
    explicit HalvoOpenGLView(QWidget* parent = nullptr, PreviewViewController* controller = nullptr);
    ~HalvoOpenGLView() override;

    // Called once the view is placed in its window (the window controller's
    // set-up): asks for a first update and starts following size changes.
    void awakeFromNib();

    SampleBufferDisplayLayer* displayLayer() const { return sample_display_layer; }
    // The layer as the render queue holds it.
    PreviewFrameSinkRef frameSink() const { return sample_display_layer->sink(); }

    bool isControls() const { return mIsControls; }
    void setIsControls(bool controls) { mIsControls = controls; }
    bool isThumb() const { return mIsThumb; }
    void setIsThumb(bool thumb) { mIsThumb = thumb; }
    bool isInVidaResize() const { return mIsInVidaResize; }
    // The bounds in backing pixels (read from any thread).
    QRectF backingBounds() const;
    bool needUpdate() const { return needUpdate_; }

    // Whether a press in the view drags its window: never for thumbnails,
    // always for the control window's view, else what a plain view answers.
    bool mouseDownCanMoveWindow() const;
    // Tells the controller whether the pointer is over the view now (not for thumbnails).
    void updateMouse();
    // Follows the view's bounds for entering and leaving.
    void updateTrackingAreas();
    // The window moved to a screen with another scale factor.
    void viewDidChangeBackingProperties();
    void viewWillStartVidaResize();
    void viewDidEndVidaResize();

    // The area the pointer is tracked over (empty before the first update).
    QRect trackingArea() const { return mTrackingArea; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    PreviewViewController* controller() const;
    void boundsDidChange();

    QRect mTrackingArea;  // trackingArea
    bool mTracking = false;
    bool needUpdate_ = false;
    SampleBufferDisplayLayer* sample_display_layer = nullptr;  // child, owned by the view
    bool mIsControls = false;
    bool mIsThumb = false;
    bool mIsInVidaResize = false;
    mutable std::mutex mBackingLock;
    QRectF mBackingBounds;
    bool mObservingBounds = false;
    bool mDoubleClick = false;
    PreviewViewController* mController;
};

}  // namespace hv
