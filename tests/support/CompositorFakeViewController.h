#pragma once
// The main window controller as the compositor calls it: a fixed output size
// and a count of outline redraws. Registers itself as the app-wide controller
// while it lives.
#include <atomic>

#include "video/compositor/CompositorViewController.h"

namespace hv::test {

class CompositorFakeViewController : public CompositorViewController {
public:
    explicit CompositorFakeViewController(image::Size size = {1280, 720}) : destinationSize(size) {
        CompositorViewController::setSharedController(this);
    }
    ~CompositorFakeViewController() override {
        if (CompositorViewController::sharedController() == this)
            CompositorViewController::setSharedController(nullptr);
    }

    image::Size renderDestinationSize() override { return destinationSize; }
    void updatePIPOutlineOnMain() override { ++outlineUpdates; }

    image::Size destinationSize;
    std::atomic<int> outlineUpdates{0};
};

}  // namespace hv::test
