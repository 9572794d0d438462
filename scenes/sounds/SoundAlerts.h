#pragma once
// The sound library's alerts: a title, a text, one button and, for the music
// reminder, a "do not show again" box, shown as a sheet on a window.
// QtSoundAlerts shows them as window-modal message boxes; tests use a double.
#include <functional>
#include <string>

class QWidget;

namespace hv {

struct SoundAlert {
    std::string title;
    std::string text;
    std::string button = "OK";  // the default button (Return)
    bool showsSuppressionButton = false;
};

class SoundAlerts {
public:
    virtual ~SoundAlerts() = default;
    // Shows `alert` attached to `window` (application-modal without one) and
    // returns; `finished` runs on the main thread when it ends, with whether the
    // suppression box was ticked.
    virtual void showAlert(QWidget* window, const SoundAlert& alert, std::function<void(bool suppressed)> finished) = 0;
};

class QtSoundAlerts : public SoundAlerts {
public:
    // The text of the suppression box.
    static constexpr const char* kSuppressionTitle = "Do not show this message again";
    void showAlert(QWidget* window, const SoundAlert& alert, std::function<void(bool suppressed)> finished) override;
};

}  // namespace hv
