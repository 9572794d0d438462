// halvovida-virtualcam: the camera publisher, one per user, started by
// systemd --user or with the assistant by the studio. Publishes "Halvo Vida
// Virtual Cam" on PipeWire once the studio switches the camera on, and keeps
// it while it runs.
#include <csignal>
#include <pthread.h>

#include "plugins/virtualcam/HVVideoConnection.h"
#include "plugins/virtualcam/VirtualCamStream.h"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    hv::VirtualCamStream stream;
    hv::HVVideoConnection connection(stream);
    connection.connect();
    connection.waitForFirstReport();
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
