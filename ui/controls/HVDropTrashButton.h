#pragma once
// HVDropTrashButton: the trash button at the foot of each list window. Its
// click is the window's delete command; rows of its own list dropped on it are
// deleted, with undo, through the list window. It takes exactly one list-item
// type, which its window sets ("HVOverlayNodesPBoardType",
// "HVSceneNodesPBoardType" or "HVSoundNodesPBoardType"); the drag's text is the
// rows' uuids joined by ",". Qt::MoveAction stands for the delete operation.
// Main thread only.
#include <optional>
#include <string>
#include <vector>

#include <QPushButton>

namespace hv {

class DropViewController;
class UndoManager;
struct HVDragInfo;

// What the trash asks of its list window.
class TrashOutlineWindow {
public:
    virtual ~TrashOutlineWindow() = default;
    // The model's deletable uuids among these; none when the model does not
    // answer that (only the overlays' model does).
    virtual std::optional<std::vector<std::string>> deletableUUIDs(const std::vector<std::string>& uuids) = 0;
    // Removes those items (undoable); answers how many.
    virtual int removeItemsByID(const std::vector<std::string>& uuids) = 0;
    // The window's undo manager: one drop is undone as one action.
    virtual UndoManager* undoManager() { return nullptr; }
};

class HVDropTrashButton : public QPushButton {
public:
    static constexpr const char* kClosedImage = "trashicon";
    static constexpr const char* kOpenImage = "opentrashicon";

    explicit HVDropTrashButton(QWidget* parent = nullptr, DropViewController* controller = nullptr);

    void setOutlineWindow(TrashOutlineWindow* window) { mOutlineWindow = window; }
    // Keeps the type and takes drags of that one type.
    void setPasteBoardType(const std::string& type);
    const std::string& pasteBoardType() const { return _pasteBoardType; }
    // The image shown: "trashicon" or "opentrashicon".
    const std::string& imageName() const { return mImageName; }

    bool canDrag(const HVDragInfo& info, const std::string& typeText);
    bool performDragOperation(const HVDragInfo& info, const std::string& typeText);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setImageName(const char* name);
    DropViewController* controller() const;

    DropViewController* mController;
    TrashOutlineWindow* mOutlineWindow = nullptr;
    std::string _pasteBoardType;
    std::string mImageName;
};

}  // namespace hv
