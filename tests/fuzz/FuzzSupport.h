#pragma once
// What the fuzz targets share: reading structured values out of the input,
// a scratch folder for targets that read files, and how a target reports a
// broken promise (which libFuzzer and the corpus replay both see as a crash).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace hv::fuzz {

// Takes values from the front of the input; past its end every value is 0.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : mRest(data, size) {}
    uint8_t byte();
    uint16_t u16();
    uint32_t u32();
    // Up to `count` bytes.
    std::span<const uint8_t> take(size_t count);
    std::span<const uint8_t> rest() const { return mRest; }
    bool empty() const { return mRest.empty(); }

private:
    std::span<const uint8_t> mRest;
};

// A folder of this process for files the target reads and writes, in memory
// (/dev/shm) when the machine has it; removed when the process exits (and by
// the next target when the process was stopped or crashed).
const std::filesystem::path& scratchFolder();
void writeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// The platform layer's log lines are dropped (a fuzz run makes millions).
void silencePlatformLog();

// A promise of the reader was broken: says which, and aborts.
[[noreturn]] void brokenPromise(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Seed inputs made by our own writers: file name → bytes. With
// HV_FUZZ_WRITE_SEEDS set to a folder, a target that offers seeds writes them
// there and the process ends (how corpus/<name>/seed-* files are made).
using Seeds = std::vector<std::pair<std::string, std::string>>;
void writeSeedsIfAsked(const std::function<Seeds()>& make);

// True when `text` holds `secret`.
bool contains(const std::string& text, const std::string& secret);

}  // namespace hv::fuzz
