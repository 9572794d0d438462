#include "app/shell/StudioControls.h"

#include "app/controller/ViewController.h"

#include <QApplication>

#include "app/shell/MainWindow.h"
#include "platform/audio/SystemSound.h"
#include "ui/controls/ControlsServices.h"

namespace hv {

void fillControlsServices(ViewController& controller, MainWindow& window, ViewControllerServices& services) {
    ControlsServices& controls = controlsServices();
    controls.mainView = [&window] { return window.centralWidget(); };
    controls.mainWindowHasSheet = [&window] { return window.hasAttachedSheet(AlertHost::MainWindow); };
    controls.hasAudioPermission = [&controller] { return controller.hasAudioPermission(); };
    controls.showComments = [&services](QObject*) { services.showComments(); };
    controls.openURL = [&window](const std::string& url) { window.openURL(url); };
    controls.beep = [] { QApplication::beep(); };
    controls.playSound = [](const std::string& name) { audio::SystemSound::play(name); };
    controls.setDescText = [&controller](const std::string& text) { controller.setDescText(text); };
    controls.defaults = nullptr;  // the standard ones
}

void clearControlsServices() { controlsServices() = ControlsServices(); }

}  // namespace hv
