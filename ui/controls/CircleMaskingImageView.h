#pragma once
// A commenter's avatar, masked to a circle (makeRound) or to a square with
// corners of radius 3. ClickableCircleView shows a button over its centre
// while the pointer is over it. Main thread only.
#include <QAbstractButton>
#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include "platform/foundation/Value.h"

namespace hv {

class CircleMaskingImageView : public QWidget {
public:
    static constexpr double kCornerRadius = 3;

    explicit CircleMaskingImageView(QWidget* parent = nullptr);

    // The interface file's set-up: masks of the bounds' width.
    void awakeFromNib() { setupMaskWithSize(width()); }
    void setupMaskWithSize(int size);
    bool makeRound() const { return mMakeRound; }
    void setMakeRound(bool round);
    void setImage(const QImage& image);
    std::string personid() const { return mPersonId; }
    void setPersonid(const std::string& id) { mPersonId = id; }
    // The comment record the avatar belongs to.
    const Value& comment() const { return mComment; }
    void setComment(Value comment) { mComment = std::move(comment); }
    // The mask in use, and how often the masks' paths were built.
    const QPainterPath& mask() const { return mMakeRound ? mOval : mRounded; }
    int maskBuilds() const { return mMaskBuilds; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool mMakeRound = true;
    QImage mImage;
    std::string mPersonId;
    Value mComment;
    QPainterPath mOval, mRounded;
    int mMaskBuilds = 0;
};

class ClickableCircleView : public CircleMaskingImageView {
public:
    explicit ClickableCircleView(QWidget* parent = nullptr) : CircleMaskingImageView(parent) {}
    void setCenterButton(QAbstractButton* button) { mCenterButton = button; }
    QAbstractButton* centerButton() const { return mCenterButton; }
    // Hides the centre button.
    void setup();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPointer<QAbstractButton> mCenterButton;
};

}  // namespace hv
