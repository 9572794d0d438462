#pragma once
// The live picture of one video input: the input tiles of the stage view's
// input picker and the preview in the effects window. A sample-buffer display
// layer that polls its input every 0.033 s on the main thread and shows the
// input's current frame, wrapped without copying.
#include <memory>
#include <mutex>

#include <QTimer>

#include "platform/media/SampleBuffer.h"
#include "video/preview/PreviewInput.h"
#include "video/preview/SampleBufferDisplayLayer.h"

namespace hv {

class HVPreviewCAOpenGLLayer : public SampleBufferDisplayLayer {
public:
    explicit HVPreviewCAOpenGLLayer(QWidget* parent = nullptr);
    ~HVPreviewCAOpenGLLayer() override;

    PreviewInputRef input() const;
    void setInput(PreviewInputRef input);
    bool everyOther() const { return mEveryOther; }
    void setEveryOther(bool everyOther) { mEveryOther = everyOther; }

    void startUpdating();
    void stopUpdating();
    bool isUpdating() const { return updating != nullptr; }

    // One polling tick.
    void queueFrame();
    // Shows `buffer`: wraps its surface in a new pixel buffer (no copy).
    void enqueueFrame(const media::PixelBufferRef& buffer);

    // The description of the buffers enqueued last.
    media::FormatDescriptionRef videoInfo() const { return video_info; }
    int count() const { return mCount; }

private:
    int mCount = 0;  // count
    bool gotAFrame = false;
    mutable std::mutex mInputLock;
    PreviewInputRef mInput;  // input
    std::unique_ptr<QTimer> updating;
    media::FormatDescriptionRef video_info;
    bool mEveryOther = false;
};

}  // namespace hv
