/*
 * Forwards a list window interface to a controller that need not derive from it, so models can
 * call the window without knowing its class. The adapter keeps no state beyond a reference to the
 * controller, and nearly all calls pass straight through. The exceptions are handing over a model,
 * which adds the controller's undo manager, and the undo manager itself, which turns a pointer
 * into a reference.
 */
#pragma once
// The list models reach a list window through the interfaces of
// scenes/model/ScenesOutlineWindow.h; this adapter answers them for one list
// window controller. `Window` is the interface (ScenesOverlayWindow,
// ScenesBundleWindow ...), `Controller` the window controller; a window's
// own calls are added by deriving from the adapter.
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/UndoManager.h"
#include "scenes/model/HVOutlineObjectController.h"
#include "scenes/model/ScenesOutlineWindow.h"

namespace hv {

template <class Window, class Controller>
class HVOutlineWindowCalls : public Window {
public:
    // Stores a reference without taking ownership, so the controller must outlive the adapter.
    explicit HVOutlineWindowCalls(Controller& controller) : c(controller) {}

    HVOutlineItemList treeContent() override { return c.treeContent(); }
    void setContents(const HVOutlineItemList& items) override { c.setContents(items); }
    void populateOutline() override { c.populateOutline(); }
    // The interface passes a model alone; the controller gets its current undo manager back with
    // it, so a change of model keeps the undo stack.
    void setObjectController(HVOutlineObjectController* model) override {
        c.setObjectController(model, c.undoManager());
    }
    // Compares addresses: an equal but separate model does not match, and null matches a
    // controller without a model.
    bool showsModel(const HVOutlineObjectController* model) override { return c.objectController() == model; }
    void setObjectName(const std::string& name) override { c.setObjectName(name); }
    void setPrefersTop(bool top) override { c.setPrefersTop(top); }
    // The controller must already have an undo manager when this is called, as its pointer is
    // dereferenced here.
    UndoManager& undoManager() override { return *c.undoManager(); }
    void addItemAtBottom(const HVOutlineItemRef& item) override { c.addItemAtBottom(item); }
    void addItemAtCurrentSelection(const HVOutlineItemRef& item) override { c.addItemAtCurrentSelection(item); }
    void addItemAtCachedIndexPath(const HVOutlineItemRef& item) override { c.addItemAtCachedIndexPath(item); }
    void doRemoveItems(const std::vector<std::string>& uuids) override { c.doRemoveItems(uuids); }
    void removeItems(const HVOutlineItemList& items) override { c.removeItems(items); }
    int removeItemsByID(const std::vector<std::string>& uuids) override { return c.removeItemsByID(uuids); }
    HVOutlineItemRef parentNode(const HVOutlineItemRef& item) override { return c.parentNode(item); }
    void expandParent(const HVOutlineItemRef& item) override { c.expandParent(item); }
    HVOutlineItemList selectedItems() override { return c.selectedItems(); }
    void setSelectedItems(const HVOutlineItemList& items) override { c.setSelectedItems(items); }
    void selectParentFromSelection() override { c.selectParentFromSelection(); }
    void scrollSelectionVisible() override { c.scrollSelectionVisible(); }
    void editSelectedItem() override { c.editSelectedItem(); }
    void update(const HVOutlineItemRef& item) override { c.update(item); }
    void updateAll() override { c.updateAll(); }
    void isStreaming(bool streaming) override { c.isStreaming(streaming); }

protected:
    // Open to derived adapters, whose added calls go to the same controller.
    Controller& c;
};

}  // namespace hv
