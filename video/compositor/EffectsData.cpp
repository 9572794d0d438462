/*
 * Implements the parts of the effects record that are more than a plain field access. The backdrop
 * and the lookup filter each sit behind their own mutex, and their getters return a counted
 * reference taken under it, so a reader's object stays alive while another thread swaps the slot.
 * The other fields carry no lock.
 */
#include "video/compositor/EffectsData.h"

namespace hv {

// Goes through the setter so that the buffer is released outside the lock here too.
EffectsData::~EffectsData() { setChromaKeyImage(nullptr); }

// Goes field by field: a new field must be added here, or copies silently keep its default.
std::shared_ptr<EffectsData> EffectsData::copy() const {
    auto c = std::make_shared<EffectsData>();
    c->setChromaKeyImage(chromaKeyImage());
    c->setChromaKey(chromaKey());
    c->setDeinterlace(deinterlace());
    c->setThreshold(threshold());
    c->setDespill(despill());
    c->setTransparent(transparent());
    c->setDeclutter(declutter());
    c->setFitToFill(fitToFill());
    c->setZoom(zoom());
    c->setPanX(panX());
    c->setPanY(panY());
    c->setPtz(ptz());
    c->setMirror(mirror());
    c->setRotate(rotate());
    c->setActualZoom(actualZoom());
    c->setClut(clut());
    c->setBrightness(brightness());
    c->setTint(tint());
    c->setGamma(gamma());
    c->setSaturation(saturation());
    c->setTemp(temp());
    c->setPremultiplied(premultiplied());
    return c;
}

void EffectsData::setChromaKeyImage(media::PixelBufferRef buffer) {
    media::PixelBufferRef old;
    {
        std::lock_guard<std::mutex> lock(mChromaKeyImageLock);
        if (buffer == mChromaKeyImage) return;
        old = std::move(mChromaKeyImage);
        mChromaKeyImage = std::move(buffer);
    }
    // `old` goes here, outside the lock: a pool's return path never runs under it.
}

media::PixelBufferRef EffectsData::chromaKeyImage() const {
    std::lock_guard<std::mutex> lock(mChromaKeyImageLock);
    return mChromaKeyImage;
}

std::shared_ptr<image::Filter> EffectsData::clut() const {
    std::lock_guard<std::mutex> lock(mClutLock);
    return mClut;
}

void EffectsData::setClut(std::shared_ptr<image::Filter> filter) {
    std::lock_guard<std::mutex> lock(mClutLock);
    mClut = std::move(filter);
}

}  // namespace hv
