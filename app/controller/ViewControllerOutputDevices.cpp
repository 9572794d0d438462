// The sound server's output devices came or went: the lists that offer them
// are drawn again, and a saved audio-monitor device that is back is used again.
#include "app/controller/ViewController.h"

#include "foundation/HalvoLogger.h"

namespace hv {

void ViewController::outputDevicesChanged() {
    HalvoLog("outputDevicesChanged");
    setupSpeakerList();
    setDirectOutAudio();
    setupPlaythroughMenu();
}

}  // namespace hv
