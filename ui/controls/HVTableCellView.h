#pragma once
// The row cell of the list windows (HVTableCellView): title, picture, its
// buttons, the hot-key label and the thumbnail, the pinned flag and the title
// colour kept while the title is edited. HVMouseOverTableCellView shows the
// lock button and swaps the action button's picture while the pointer is over
// the row, and tells the list window. A button's picture is named by its
// "imageName" property (empty: no picture).
// Main thread only.
#include <memory>
#include <string>

#include <QColor>
#include <QWidget>

#include "scenes/model/HVOutlineItem.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace hv {

// What the cells ask of the list window: every list window is the delegate of
// its rows' cells. The overlays window outlines the hovered row's overlay on
// the stage; the scenes and sounds windows keep the empty defaults.
class HVOutlineViewDelegate {
public:
    virtual ~HVOutlineViewDelegate() = default;
    virtual void mouseEnteredOverlay(const HVOutlineItemRef& item) { (void)item; }
    virtual void mouseExitedOverlay(const HVOutlineItemRef& item) { (void)item; }
    // The current scene is locked (the main window controller's sceneLocked).
    virtual bool sceneLocked() { return false; }
};

class HVTableCellView : public QWidget {
public:
    explicit HVTableCellView(QWidget* parent = nullptr);

    QLineEdit* textField = nullptr;
    QLabel* imageView = nullptr;
    QPushButton* actionButton = nullptr;
    QPushButton* playButton = nullptr;
    QWidget* playButtonArea = nullptr;
    QLabel* hotKey = nullptr;      // scenes and sounds rows
    QWidget* thumbView = nullptr;  // scenes rows: the live thumbnail
    QLabel* cachedPreviewImage = nullptr;
    QWidget* previewArea = nullptr;
    QPushButton* lockButton = nullptr;
    QPushButton* gearButton = nullptr;
    bool pinned = false;
    QColor oldColor;

    // The row's item and the window it tells.
    HVOutlineItemRef item;
    HVOutlineViewDelegate* delegate = nullptr;

    // The row's title, shown from its start: a line edit narrow when the text
    // is set scrolls to its end and keeps that scroll once it widens.
    void setTitle(const QString& title);

    static std::string imageName(const QWidget* button);
    static void setImageName(QWidget* button, const std::string& name);
    static double alphaOf(const QWidget* view);
    static void setAlpha(QWidget* view, double alpha);
};

class HVMouseOverTableCellView : public HVTableCellView {
public:
    explicit HVMouseOverTableCellView(QWidget* parent = nullptr);
    void mouseEntered();
    void mouseExited();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

}  // namespace hv
