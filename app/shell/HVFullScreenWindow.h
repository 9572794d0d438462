#pragma once
// The video monitor: a borderless window over a whole display, above other
// windows, showing the program as the engine renders it. Made once, then
// shown and hidden; the cursor is hidden over it.
#include <QWidget>
#include <memory>

#include "engine/encoding/EngineFrameOutputs.h"

namespace hv {

class HalvoOpenGLView;

class HVFullScreenWindow : public QWidget {
public:
    HVFullScreenWindow();
    ~HVFullScreenWindow() override;

    // The view the engine feeds (kept by the engine weakly).
    std::shared_ptr<EngineFrameView> frameView() const { return mFrameView; }
    // Shown in front over `frame` (the window system's coordinates) / ordered out.
    void showOn(const QRect& frame);
    void orderOut();

private:
    HalvoOpenGLView* mView = nullptr;
    std::shared_ptr<EngineFrameView> mFrameView;
};

}  // namespace hv
