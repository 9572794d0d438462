#pragma once
// The editor sheets of the running studio (the text, ticker and countdown
// editor and the web-widget editor) and its other windows (preferences),
// made once and kept for the run, and
// what they call on the main window controller: new overlays go to the top of
// the current scene, edited ones are saved and drawn again.
#include <memory>

#include <QPointer>

#include "ui/windows/HVTextBoxWindowController.h"
#include "ui/windows/HVWebWindowController.h"
#include "ui/windows/HVPrefsWindowController.h"

class QWidget;

namespace hv {

class AppServices;
class ViewController;

class StudioEditors : public HVTextBoxOwner, public HVWebOwner {
public:
    StudioEditors(AppServices& services, ViewController& controller, QWidget* mainWindow);
    ~StudioEditors() override;

    HVTextBoxWindowController& pickText() { return *mPickText; }
    HVWebWindowController& pickWeb() { return *mPickWeb; }
    HVPrefsWindowController& prefs() { return *mPrefs; }

    // HVTextBoxOwner
    void setHUDWindowLevels(int level) override;
    void addTextOverlay(const AttributedText& text, const image::Color& bkgnd, bool atSelection,
                        std::uint64_t alignment, const std::string& type) override;
    void setOverlayText(const AttributedText& text, const image::Color& bkgnd, std::uint64_t alignment,
                        const std::string& type, const std::shared_ptr<HVOverlay>& overlay) override;
    void addCountdownOverlay(const AttributedText& text, const image::Color& bkgnd, bool atSelection, double endTime,
                             bool autostart, const std::string& type, bool gotoNextScene,
                             std::uint64_t alignment) override;
    void setOverlayCountdown(const AttributedText& text, const image::Color& bkgnd, double endTime,
                             std::uint64_t alignment, bool autostart, const std::string& type, bool gotoNextScene,
                             const std::shared_ptr<HVOverlay>& overlay) override;
    std::shared_ptr<HVOverlay> itemWithUUID(const std::string& uuid) override;

    // HVWebOwner
    void addOverlayWeb(const std::string& url, const std::string& title, int width, int height, int fps,
                       bool fullScreen) override;
    void setOverlayWeb(const std::string& url, const std::string& title, int width, int height, int fps,
                       bool fullScreen, const std::shared_ptr<HVOverlay>& overlay) override;

private:
    void placeNew(const std::shared_ptr<HVOverlay>& overlay);
    void changed();

    AppServices& mServices;
    ViewController& mController;
    QPointer<HVTextBoxWindowController> mPickText;
    QPointer<HVWebWindowController> mPickWeb;
    std::unique_ptr<HVPrefsWindowController> mPrefs;
};

}  // namespace hv
