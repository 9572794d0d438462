#pragma once
// HVImageView: an image well (effects and scheduling windows) that takes one
// dropped image, or movie where allowed, shows it cropped to fill its bounds,
// remembers its file and offers a delete button while the pointer is over it.
// HVGhostImageView: a picture never hit by the mouse.
// Main thread only.
#include <functional>
#include <string>
#include <vector>

#include <QImage>
#include <QLabel>
#include <QWidget>

class QPushButton;

namespace hv {

class DropViewController;
struct HVDragInfo;

class HVImageView : public QWidget {
public:
    explicit HVImageView(QWidget* parent = nullptr, DropViewController* controller = nullptr);

    std::string filePath() const { return mFilePath; }
    QImage fullImage() const { return mFullImage; }
    bool hasTitle() const { return mHasTitle; }
    void setHasTitle(bool hasTitle);
    bool allowMovies() const { return mAllowMovies; }
    void setAllowMovies(bool allow) { mAllowMovies = allow; }
    QPushButton* uploadButton() const { return mUploadButton; }
    QPushButton* deleteButton() const { return mDeleteButton; }

    // Loads the image; the path becomes filePath either way.
    void setImageWithFile(const std::string& path);
    // A null image empties the well.
    void setImage(const QImage& image);

    // The target's imageWellDropped: after a movie is dropped.
    std::function<void(HVImageView*)> imageWellDropped;

    // The rules: exactly one file of an accepted kind.
    bool canDrag(const HVDragInfo& info);
    bool performDragOperation(const HVDragInfo& info);

    // The largest part of an image of `imageSize` with the aspect of `viewSize`, centred.
    static QRectF cropToFill(QSizeF imageSize, QSizeF viewSize);
    static constexpr const char* kEmptyTitle = "Drag an\nimage or video\nhere";

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    DropViewController& controller() const;
    void showEmptyUpload();

    DropViewController* mController;
    std::string mFilePath;
    QImage mFullImage;
    bool mHasTitle = false;
    bool mAllowMovies = false;
    QPushButton* mUploadButton = nullptr;
    QPushButton* mDeleteButton = nullptr;
};

class HVGhostImageView : public QLabel {
public:
    explicit HVGhostImageView(QWidget* parent = nullptr);
};

}  // namespace hv
