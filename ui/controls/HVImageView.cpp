/*
 * Holds one picture and its file path, filled by a call or by a drop, and draws the picture
 * cropped to the widget. A drop passes canDrag, which goes by the file's extension, and then
 * performDragOperation, which loads an image itself but leaves a movie to the imageWellDropped
 * callback. setImage changes the picture and both buttons together: the upload button carries the
 * empty look, and the delete button empties the well again. A null picture is what marks the well
 * as empty.
 */
#include "ui/controls/HVImageView.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>

#include "ui/controls/DropViewController.h"
#include "ui/controls/HVDropView.h"
#include "ui/controls/ListIcons.h"

namespace hv {

HVImageView::HVImageView(QWidget* parent, DropViewController* controller) : QWidget(parent), mController(controller) {
    setAcceptDrops(true);
    setAttribute(Qt::WA_Hover);
    mUploadButton = new QPushButton(this);
    mUploadButton->setObjectName("uploadButton");
    mUploadButton->setFlat(true);
    mDeleteButton = new QPushButton("×", this);
    mDeleteButton->setObjectName("deleteButton");
    mDeleteButton->setFixedSize(20, 20);
    mDeleteButton->hide();
    QObject::connect(mDeleteButton, &QPushButton::clicked, this, [this] { setImage(QImage()); });
    showEmptyUpload();
}

// Looked up at each call when no controller was given, so the shared one must exist by the first
// drag, not yet at construction.
DropViewController& HVImageView::controller() const {
    return mController ? *mController : *DropViewController::sharedController();
}

void HVImageView::setHasTitle(bool hasTitle) {
    mHasTitle = hasTitle;
    // With a picture in place the button stays blank; the new setting shows once the well is
    // emptied.
    if (mFullImage.isNull()) showEmptyUpload();
}

void HVImageView::showEmptyUpload() {
    if (mHasTitle) {
        mUploadButton->setText(kEmptyTitle);
        mUploadButton->setIcon(QIcon());
    } else {
        mUploadButton->setText({});
        mUploadButton->setIcon(listIcon("upload"));
    }
}

void HVImageView::setImageWithFile(const std::string& path) {
    QImage image(QString::fromStdString(path));
    if (!image.isNull()) setImage(image);
    // A file that does not load leaves the old picture in place but still changes the path.
    mFilePath = path;
}

void HVImageView::setImage(const QImage& image) {
    if (image.isNull()) {
        mFullImage = QImage();
        mFilePath.clear();
        mDeleteButton->hide();
        showEmptyUpload();
    } else {
        // The path is left alone here, so callers that have a file set mFilePath after this call.
        mFullImage = image;
        mUploadButton->setText({});
        mUploadButton->setIcon(QIcon());
        // After a drop the pointer may already be inside, and no enter event would follow to show
        // the button.
        if (underMouse()) mDeleteButton->show();
    }
    update();
}

// Cuts the side that is too long for the view's aspect and splits the rest between both ends. For
// 1600 × 900 in a 100 × 100 view the aspect is 1.78 against 1, so w becomes 900 and x is (1600 -
// 900) / 2 = 350. An empty size gives a null rectangle, which also avoids dividing by a zero
// height.
QRectF HVImageView::cropToFill(QSizeF imageSize, QSizeF viewSize) {
    if (imageSize.isEmpty() || viewSize.isEmpty()) return {};
    const double viewAspect = viewSize.width() / viewSize.height();
    double w = imageSize.width(), h = imageSize.height();
    if (w / h > viewAspect)
        w = h * viewAspect;
    else
        h = w / viewAspect;
    return QRectF((imageSize.width() - w) / 2, (imageSize.height() - h) / 2, w, h);
}

void HVImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (mFullImage.isNull()) {
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        painter.fillRect(rect(),
                         dark ? QColor::fromRgbF(0.25, 0.25, 0.25, 0.5) : QColor::fromRgbF(0.75, 0.75, 0.75, 0.5));
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Source mode writes the picture's own alpha instead of blending it with what lies beneath.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(rect()), mFullImage, cropToFill(mFullImage.size(), size()));
}

void HVImageView::enterEvent(QEnterEvent* event) {
    // A held button means a drag or press is passing over, so the delete button is not brought up.
    if (QApplication::mouseButtons() == Qt::NoButton && !mFullImage.isNull()) mDeleteButton->show();
    QWidget::enterEvent(event);
}

void HVImageView::leaveEvent(QEvent* event) {
    if (!mFullImage.isNull()) mDeleteButton->hide();
    QWidget::leaveEvent(event);
}

bool HVImageView::canDrag(const HVDragInfo& info) {
    // The count is checked first because front() needs a non-empty list.
    if (!info.hasFileNames || info.files.size() != 1) return false;
    const std::string extension = lowerCaseExtension(info.files.front());
    return controller().acceptedImageFormat(extension) || (mAllowMovies && controller().acceptedVideoFormat(extension));
}

bool HVImageView::performDragOperation(const HVDragInfo& info) {
    if (!canDrag(info)) return false;
    const std::string& path = info.files.front();
    const bool movie = controller().acceptedVideoFormat(lowerCaseExtension(path));
    // The well takes the picture first; a movie's picture comes from the target.
    if (!movie) {
        QImage image(QString::fromStdString(path));
        // Leaves before anything has changed, so a failed drop keeps the old picture and path.
        if (image.isNull()) return false;
        setImage(image);
    }
    // Set before the callback, so that the target can read filePath().
    mFilePath = path;
    if (movie && imageWellDropped) imageWellDropped(this);
    return true;
}

void HVImageView::dragEnterEvent(QDragEnterEvent* event) {
    if (canDrag(HVDragInfo::fromMimeData(*event->mimeData()))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void HVImageView::dropEvent(QDropEvent* event) {
    if (performDragOperation(HVDragInfo::fromMimeData(*event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}

HVGhostImageView::HVGhostImageView(QWidget* parent) : QLabel(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

}  // namespace hv
