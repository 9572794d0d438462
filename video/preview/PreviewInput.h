#pragma once
// What an input tile's preview layer reads of a video input: its current frame
// under the input's own frame lock and whether a frame arrived since the last
// render; what it reads of the input registry (the black placeholder frame that
// inputs show before their first frame); and what it tells the tile it sits in.
#include <memory>
#include <mutex>

#include "platform/media/PixelBuffer.h"

namespace hv {

class PreviewInput {
public:
    virtual ~PreviewInput() = default;
    // Guards the frame slots; held while the frame is wrapped.
    virtual std::recursive_mutex& imageLock() = 0;
    // The current frame, or nothing.
    virtual media::PixelBufferRef imageBuffer() = 0;
    // A frame arrived since the last render.
    virtual bool newFrame() = 0;
};

using PreviewInputRef = std::shared_ptr<PreviewInput>;

// The input registry's black placeholder buffer. The registry implements this
// and registers its one instance.
class PreviewInputRegistry {
public:
    virtual ~PreviewInputRegistry() = default;
    virtual media::PixelBufferRef blackBuffer() = 0;

    static PreviewInputRegistry* sharedRegistry();
    static void setSharedRegistry(PreviewInputRegistry* registry);
};

// The input tile of the stage view's input picker; a preview layer placed in
// one tells it to hide its icon once the input delivers frames.
class PreviewTile {
public:
    virtual ~PreviewTile() = default;
    virtual void hideIcon() = 0;
};

}  // namespace hv
