#pragma once
// The seven tool windows as recording doubles: each keeps a frame, a level,
// behaviour bits and whether it is open, stores NO under its user default
// when closed (as the real windows do), and notes every call in one shared
// list, in order.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/controller/ToolWindows.h"
#include "platform/foundation/UserDefaults.h"

namespace hv::test {

class AppFakeWindowController : public ToolWindowController {
public:
    AppFakeWindowController(std::string name, ToolWindow kind, UserDefaults& defaults, std::vector<std::string>& calls)
        : name(std::move(name)), mKind(kind), mDefaults(defaults), mCalls(calls) {}

    void orderFront() override {
        note("orderFront");
        open = true;
    }
    void makeKeyAndOrderFront() override {
        note("makeKeyAndOrderFront");
        open = true;
    }
    void performClose() override {
        note("performClose");
        open = false;
        mDefaults.setBool(toolWindowDefaultsKey(mKind), false);
    }
    bool visibleOnScreen() override { return open && !covered; }
    image::Rect frame() override { return currentFrame; }
    void setToDefaultPosition() override {
        note("setToDefaultPosition");
        currentFrame = defaultFrame;
    }
    void setLevel(int l) override { level = l; }
    std::uint32_t collectionBehavior() override { return behaviour; }
    void setCollectionBehavior(std::uint32_t bits) override { behaviour = bits; }
    void isStreaming(bool streaming) override { note(streaming ? "isStreaming:YES" : "isStreaming:NO"); }
    void startMetering() override { note("startMetering"); }
    void maybeStartUpdatingPositionSelector() override { note("maybeStartUpdatingPositionSelector"); }
    void setupControls() override { note("setupControls"); }
    void scrollToEnd() override { note("scrollToEnd"); }
    void selectCurrentScene() override { note("selectCurrentScene"); }

    std::string name;
    bool open = false, covered = false;
    int level = -1;
    std::uint32_t behaviour = 0;
    image::Rect currentFrame, defaultFrame;

private:
    void note(const char* call) { mCalls.push_back(name + " " + call); }

    ToolWindow mKind;
    UserDefaults& mDefaults;
    std::vector<std::string>& mCalls;
};

class AppFakeWindowControllers {
public:
    explicit AppFakeWindowControllers(UserDefaults& defaults) {
        const std::pair<ToolWindow, const char*> kinds[] = {
            {ToolWindow::Overlays, "overlays"},  {ToolWindow::Scenes, "scenes"},   {ToolWindow::Sounds, "sounds"},
            {ToolWindow::AudioLevels, "levels"}, {ToolWindow::Effects, "effects"}, {ToolWindow::Comments, "comments"},
            {ToolWindow::Bandwidth, "bandwidth"}};
        for (const auto& [kind, name] : kinds)
            windows[kind] = std::make_unique<AppFakeWindowController>(name, kind, defaults, calls);
    }
    AppFakeWindowController& operator[](ToolWindow kind) { return *windows.at(kind); }
    ToolWindowController* find(ToolWindow kind) { return windows.at(kind).get(); }

    std::vector<std::string> calls;
    std::map<ToolWindow, std::unique_ptr<AppFakeWindowController>> windows;
};

}  // namespace hv::test
