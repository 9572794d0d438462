/*
 * Wraps one video view, edge to edge, in a frameless top-level window; the engine's frames reach
 * the view through a frame view built on the view's sink.
 */
#include "app/shell/HVFullScreenWindow.h"

#include <QVBoxLayout>

#include "engine/encoding/PreviewSinkFrameView.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv {

HVFullScreenWindow::HVFullScreenWindow()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle("Halvo Vida Monitor");
    setObjectName("fullScreenWindow");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    mView = new HalvoOpenGLView(this);
    mView->setObjectName("fullScreenView");
    layout->addWidget(mView);
    mView->awakeFromNib();
    mFrameView = std::make_shared<PreviewSinkFrameView>(mView->frameSink());
    setCursor(Qt::BlankCursor);
}

HVFullScreenWindow::~HVFullScreenWindow() = default;

void HVFullScreenWindow::showOn(const QRect& frame) {
    setGeometry(frame);
    show();
    raise();
    // raise() changes only the stacking order; keyboard focus has to be asked for separately.
    activateWindow();
}

void HVFullScreenWindow::orderOut() { hide(); }

}  // namespace hv
