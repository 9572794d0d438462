/*
 * Slices fuzz input into values, hands out one scratch folder per process and turns a broken
 * promise into an abort. FuzzInput consumes its span from the front, so the order of calls decides
 * what each value is. scratchFolder() creates the folder on its first call, after clearing those
 * of dead processes, and registers its removal for a normal exit. brokenPromise() aborts, which
 * skips exit handlers, so that folder stays until a later run clears it.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/foundation/PlatformLog.h"

namespace hv::fuzz {

uint8_t FuzzInput::byte() {
    if (mRest.empty()) return 0;
    const uint8_t b = mRest[0];
    mRest = mRest.subspan(1);
    return b;
}

// The high byte is read in a statement of its own because the operands of `|` have no fixed
// evaluation order. Bytes 12 34 give 0x1234; a lone 12 gives 0x1200.
uint16_t FuzzInput::u16() {
    const uint16_t high = byte();
    return uint16_t(high << 8 | byte());
}

uint32_t FuzzInput::u32() {
    const uint32_t high = u16();
    return high << 16 | u16();
}

std::span<const uint8_t> FuzzInput::take(size_t count) {
    const size_t n = std::min(count, mRest.size());
    auto part = mRest.first(n);
    mRest = mRest.subspan(n);
    return part;
}

namespace {

std::filesystem::path gScratch;

void removeScratch() {
    std::error_code ec;
    if (!gScratch.empty()) std::filesystem::remove_all(gScratch, ec);
}

// The folders of targets that crashed or were stopped (their exit handler
// never ran), whose processes are gone.
void removeLeftScratches(const std::filesystem::path& base) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("hv-fuzz-", 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + 8, nullptr, 10);
        // Signal 0 sends nothing and just tests the pid. ESRCH proves the process is gone; EPERM
        // means it runs under another user, so its folder stays.
        if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) std::filesystem::remove_all(entry.path(), ec);
    }
}

}  // namespace

const std::filesystem::path& scratchFolder() {
    if (gScratch.empty()) {
        std::error_code ec;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0)
            base = std::filesystem::temp_directory_path(ec);
        removeLeftScratches(base);
        gScratch = base / ("hv-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(gScratch, ec);
        if (ec) brokenPromise("cannot create the scratch folder %s: %s", gScratch.c_str(), ec.message().c_str());
        std::atexit(removeScratch);
    }
    return gScratch;
}

void writeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) brokenPromise("cannot write %s", path.c_str());
}

void writeSeedsIfAsked(const std::function<Seeds()>& make) {
    const char* folder = std::getenv("HV_FUZZ_WRITE_SEEDS");
    if (!folder || !*folder) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (const auto& [name, bytes] : make()) {
        writeFile(std::filesystem::path(folder) / name, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    }
    // std::exit runs the exit handlers, so a scratch folder used while making seeds is removed.
    std::exit(0);
}

void silencePlatformLog() {
    setPlatformLogSink([](const std::string&) {});
}

void brokenPromise(const char* format, ...) {
    std::fputs("fuzz target: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    std::abort();
}

// An empty string is found at position 0 of every text, so an empty `secret` must be ruled out
// first.
bool contains(const std::string& text, const std::string& secret) {
    return !secret.empty() && text.find(secret) != std::string::npos;
}

}  // namespace hv::fuzz
