#pragma once
// The per-input picture effects as the compositor receives them with a frame:
// chroma key, deinterlace, fill, mirror and rotation, pan-tilt-zoom, colour
// corrections and a colour lookup. A plain value record; what each field does
// to the picture lives in the compositor.
#include <memory>
#include <mutex>

#include "platform/image/Filter.h"
#include "platform/media/PixelBuffer.h"

namespace hv {

class HVDeclutterer;

class EffectsData {
public:
    EffectsData() = default;
    EffectsData(const EffectsData&) = delete;
    EffectsData& operator=(const EffectsData&) = delete;
    ~EffectsData();

    // A new record with every field of this one; it shares the backdrop
    // buffer, the lookup filter and the declutter mask.
    std::shared_ptr<EffectsData> copy() const;

    // The backdrop is the one field another thread may replace while the
    // record is in use; both accessors hold the record's own lock, and the
    // getter hands out its own reference.
    void setChromaKeyImage(media::PixelBufferRef buffer);
    media::PixelBufferRef chromaKeyImage() const;

    bool chromaKey() const { return mChromaKey; }
    void setChromaKey(bool v) { mChromaKey = v; }
    bool deinterlace() const { return mDeinterlace; }
    void setDeinterlace(bool v) { mDeinterlace = v; }
    bool transparent() const { return mTransparent; }
    void setTransparent(bool v) { mTransparent = v; }
    bool fitToFill() const { return mFitToFill; }
    void setFitToFill(bool v) { mFitToFill = v; }
    bool mirror() const { return mMirror; }
    void setMirror(bool v) { mMirror = v; }
    bool rotate() const { return mRotate; }
    void setRotate(bool v) { mRotate = v; }
    bool premultiplied() const { return mPremultiplied; }
    void setPremultiplied(bool v) { mPremultiplied = v; }
    float threshold() const { return mThreshold; }
    void setThreshold(float v) { mThreshold = v; }
    float despill() const { return mDespill; }
    void setDespill(float v) { mDespill = v; }
    float zoom() const { return mZoom; }
    void setZoom(float v) { mZoom = v; }
    float panX() const { return mPanX; }
    void setPanX(float v) { mPanX = v; }
    float panY() const { return mPanY; }
    void setPanY(float v) { mPanY = v; }
    float ptz() const { return mPtz; }
    void setPtz(float v) { mPtz = v; }
    float actualZoom() const { return mActualZoom; }
    void setActualZoom(float v) { mActualZoom = v; }
    float brightness() const { return mBrightness; }
    void setBrightness(float v) { mBrightness = v; }
    float tint() const { return mTint; }
    void setTint(float v) { mTint = v; }
    float gamma() const { return mGamma; }
    void setGamma(float v) { mGamma = v; }
    float saturation() const { return mSaturation; }
    void setSaturation(float v) { mSaturation = v; }
    float temp() const { return mTemp; }
    void setTemp(float v) { mTemp = v; }
    HVDeclutterer* declutter() const { return mDeclutter; }
    void setDeclutter(HVDeclutterer* v) { mDeclutter = v; }
    std::shared_ptr<image::Filter> clut() const;
    void setClut(std::shared_ptr<image::Filter> filter);

private:
    mutable std::mutex mChromaKeyImageLock;
    media::PixelBufferRef mChromaKeyImage;
    bool mChromaKey = false;
    bool mDeinterlace = false;
    bool mTransparent = false;
    bool mFitToFill = true;
    bool mMirror = false;
    bool mRotate = false;
    bool mPremultiplied = false;
    float mThreshold = 0;
    float mDespill = 0;
    float mZoom = 0;
    float mPanX = 0;
    float mPanY = 0;
    float mPtz = 0;
    float mActualZoom = 0;
    float mBrightness = 0;
    float mTint = 0;
    float mGamma = 0;
    float mSaturation = 0;
    float mTemp = 0;
    HVDeclutterer* mDeclutter = nullptr;  // not owned
    mutable std::mutex mClutLock;
    std::shared_ptr<image::Filter> mClut;
};

}  // namespace hv
