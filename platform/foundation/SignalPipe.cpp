/*
 * Carries SIGTERM and SIGINT out of the handler through a pipe: install creates it once, the
 * handler writes the signal number as one byte, and take drains the bytes.
 */
#include "platform/foundation/SignalPipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace hv {

namespace {
int gPipe[2] = {-1, -1};

void onSignal(int number) {
    // write may change errno, which the interrupted code may still have to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = write(gPipe[1], &byte, 1);
    errno = saved;
}
}  // namespace

int SignalPipe::install() {
    if (gPipe[0] >= 0) return gPipe[0];
    // Non-blocking, so take's loop ends on an empty pipe and the handler can't hang on a full one.
    if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return gPipe[0];
}

int SignalPipe::take() {
    unsigned char byte = 0;
    int last = 0;
    while (read(gPipe[0], &byte, 1) == 1) last = byte;
    return last;
}

}  // namespace hv
