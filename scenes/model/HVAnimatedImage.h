#pragma once
// The animated picture of a GIF overlay: every frame composited onto the
// logical screen by its disposal method, one delay per frame, the loop count,
// and the playback state the layer builder keeps on it.
//
// Delays follow the browsers' reading of GIF timing: a frame's own delay, else
// the previous frame's, 0.1 s for a first frame without one, and any delay
// below 0.02 s counts as 0.1 s. The loop count is the one of the NETSCAPE2.0
// block (0: for ever), 1 when the file has none.
//
// Threads: the decoded frames never change; the playback fields are read and
// written by the layer builder under the overlay's lock and are atomics or
// guarded by the object's own lock.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QImage>

namespace hv {

class HVAnimatedImage {
public:
    // Decodes the GIF file; none when it is no GIF, has no frame, or its
    // frames, the canvas they are drawn on and the copy of it kept for a frame
    // that restores the previous picture would take more than
    // kMaxPictureBytes (PictureBudget.h) together: the overlay then shows its
    // first picture still, read as any picture.
    static std::shared_ptr<HVAnimatedImage> animationWithFile(const std::string& path);
    static std::shared_ptr<HVAnimatedImage> animationWithData(const std::string& bytes);

    int frameCount() const { return int(mFrames.size()); }
    // The frame's picture (ARGB32 premultiplied, the logical screen's size);
    // null outside the frames.
    QImage imageAtIndex(int index) const;
    // Seconds.
    float delayAtIndex(int index) const;
    int loopCount() const { return mLoopCount; }
    // The smallest frame delay: 100 before any frame is read.
    float minTime() const { return mMinTime; }

    // Playback state of the layer builder.
    int frameNumber() const { return mFrameNumber; }
    void setFrameNumber(int v) { mFrameNumber = v; }
    float lastTime() const { return mLastTime; }
    void setLastTime(float v) { mLastTime = v; }
    int loopN() const { return mLoopN; }
    void setLoopN(int v) { mLoopN = v; }
    QImage lastImage() const;
    void setLastImage(const QImage& picture);

private:
    HVAnimatedImage() = default;
    bool decode(const std::string& bytes);

    std::vector<QImage> mFrames;
    std::vector<float> mDelays;
    int mLoopCount = 1;
    float mMinTime = 100;
    std::atomic<int> mFrameNumber{0}, mLoopN{0};
    std::atomic<float> mLastTime{0};
    mutable std::mutex mLock;  // mLastImage
    QImage mLastImage;
};

using HVAnimatedImageRef = std::shared_ptr<HVAnimatedImage>;

}  // namespace hv
