/*
 * Makes random version 4 UUID strings from a generator that each thread seeds for itself, so that
 * no lock is needed, and keeps the unowned app-wide controller pointer in an atomic that can be
 * set and read from different threads.
 */
#include "scenes/model/ScenesViewController.h"

#include <atomic>
#include <cstdint>
#include <random>

namespace hv {

namespace {
std::atomic<ScenesViewController*> gViewController{nullptr};

std::mt19937_64& generator() {
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return engine;
}
}  // namespace

std::string ScenesViewController::UUIDString() {
    std::uint64_t high = generator()(), low = generator()();
    // Bits 12 to 15 of the high half become the first digit of the third group, which is therefore
    // 4.
    high = (high & ~0xF000ULL) | 0x4000ULL;                // version 4
    low = (low & ~(0xC000ULL << 48)) | (0x8000ULL << 48);  // RFC 4122 variant
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    // Writes `count` digits downwards from bit `from`: put(high, 32, 4) shifts by 28, 24, 20 and
    // 16.
    auto put = [&](std::uint64_t bits, int from, int count) {
        for (int i = 0; i < count; ++i) text.push_back(digits[(bits >> (from - 4 * (i + 1))) & 0xF]);
    };
    put(high, 64, 8);
    text.push_back('-');
    put(high, 32, 4);
    text.push_back('-');
    put(high, 16, 4);
    text.push_back('-');
    put(low, 64, 4);
    text.push_back('-');
    put(low, 48, 12);
    return text;
}

ScenesViewController* ScenesViewController::sharedController() { return gViewController.load(); }
void ScenesViewController::setSharedController(ScenesViewController* controller) { gViewController.store(controller); }

}  // namespace hv
