#pragma once
// One tile of the camera strip in the stage's controls bar: the input's live
// picture, its name, and a plus (or minus) button, or, until the input has
// produced a frame, a pulsing camera icon. A selected tile (its input is in
// the program picture) has a light border round its picture.
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "video/inputs/HVVideoInput.h"
#include "video/inputs/InputsViewController.h"
#include "video/preview/HVPreviewCAOpenGLLayer.h"
#include "video/preview/PreviewInput.h"

namespace hv {

class HVPreviewLayer : public QWidget, public PreviewTile {
public:
    // A tile of 80 × 58 for `input`; `withPlusButton`: the input has produced a frame.
    HVPreviewLayer(QWidget* parent, HVVideoInputRef input, const std::string& label, bool withPlusButton);
    ~HVPreviewLayer() override;

    const HVVideoInputRef& input() const { return mInput; }
    HVPreviewCAOpenGLLayer* gl() const { return mGL; }
    const std::string& label() const { return mLabel; }
    bool selected() const { return mSelected; }
    void setSelected(bool selected);
    // The plus button: nothing on a tile with the icon.
    bool hasPlusButton() const { return mHasPlusButton; }
    bool plusButtonHidden() const { return mPlusHidden; }
    const std::string& plusButtonImage() const { return mPlusImage; }
    void setPlusButton(bool hidden, const std::string& image);
    bool iconShown() const { return mIconShown; }
    void hideIcon() override;

    // A press on the plus button, and one elsewhere on the tile.
    std::function<void()> onPlus, onClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect plusRect() const;
    // Border, label, icon and button, drawn over the live picture.
    void paintDecorations();

    HVVideoInputRef mInput;
    std::shared_ptr<PreviewInput> mPreviewInput;
    HVPreviewCAOpenGLLayer* mGL = nullptr;  // a child
    QWidget* mDecorations = nullptr;        // a child above it, transparent to the mouse
    std::string mLabel;
    bool mSelected = false;
    bool mHasPlusButton = false;
    bool mPlusHidden = false;
    std::string mPlusImage = "plusbutton";
    bool mIconShown = false;
    QVariantAnimation mPulse;  // the icon's opacity, 1 → 0.4 and back, each way 1 s
};

}  // namespace hv
