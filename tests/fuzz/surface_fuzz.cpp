// A shared-memory surface handed over by another process (a helper, a plug-in):
// its header says the format, the size and where the pixels are. Any file is
// mapped or refused; a mapped surface's planes lie inside what was mapped.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/media/Surface.h"
#include "tests/fuzz/FuzzSupport.h"

using hv::fuzz::brokenPromise;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("hv-fuzz-surface", MFD_CLOEXEC);
    if (fd < 0) brokenPromise("no memfd");
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) brokenPromise("cannot write the surface file");
        done += size_t(n);
    }
    auto surface = hv::media::Surface::fromFd(fd);
    ::close(fd);
    if (!surface) return 0;

    if (surface->width() < 1 || surface->height() < 1) brokenPromise("a surface without pixels was mapped");
    unsigned sum = 0;
    for (size_t plane = 0; plane < surface->planeCount(); ++plane) {
        const uint8_t* base = surface->baseAddressOfPlane(plane);
        const size_t rowBytes = surface->bytesPerRowOfPlane(plane);
        const int rows = surface->heightOfPlane(plane);
        if (!base || base < surface->baseAddress() ||
            size_t(base - surface->baseAddress()) + rowBytes * size_t(rows) > surface->allocSize())
            brokenPromise("plane %zu lies outside the surface's memory", plane);
        for (int y = 0; y < rows; ++y)
            for (size_t x = 0; x < rowBytes; ++x) sum += base[size_t(y) * rowBytes + x];
    }
    surface->lock(true);
    surface->unlock(true);
    surface->incrementUseCount();
    surface->decrementUseCount();
    return int(sum & 0);
}
