#pragma once
// What the studio's controls reach of the running studio (ControlsServices):
// the main window's view and sheet, the microphone permission, the system's
// alert sound, links in the browser and the comments window. Filled once at
// start-up and emptied before the studio goes.
namespace hv {

class MainWindow;
class ViewController;
class ViewControllerServices;

void fillControlsServices(ViewController& controller, MainWindow& window, ViewControllerServices& services);
void clearControlsServices();

}  // namespace hv
