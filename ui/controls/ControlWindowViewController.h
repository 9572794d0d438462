#pragma once
// What the floating control window asks of the main window controller: the
// source buttons' commands, the Go Vida / End action, and the state the End
// button's titles depend on. The application implements it; tests use a
// recording double. Main thread only.
namespace hv {

class ControlWindowViewController {
public:
    virtual ~ControlWindowViewController() = default;
    virtual void camPicked() = 0;
    virtual void screenPicked() = 0;
    virtual void videoButtonPicked() = 0;
    // The Go Vida / End action, sent from the control window.
    virtual void loginLogout() = 0;
    // Brings the application forward with the main window as the key window.
    virtual void activateMainWindow() = 0;
    virtual bool isPreviewing() = 0;
    virtual bool recordOnly() = 0;
};

}  // namespace hv
