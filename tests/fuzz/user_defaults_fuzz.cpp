// The settings file, as it may be found on disk after a crash, a full disk or a
// hand edit. A file that does not read is set aside whole and the settings
// start empty; a file that reads gives every value through every accessor, and
// once written back reads again to the same values.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

namespace fs = std::filesystem;
using hv::Value;
using hv::fuzz::brokenPromise;

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Equality in which a number JSON cannot hold (infinite) matches the null it is written as.
bool sameAfterWriting(const Value& before, const Value& after) {
    if (before.is_number_float() && !std::isfinite(before.get<double>())) return after.is_null();
    if (before.is_number() && after.is_number()) {
        if (before.is_number_float() || after.is_number_float()) return before.get<double>() == after.get<double>();
        return before == after;
    }
    if (before.type() != after.type() || before.size() != after.size()) return false;
    if (before.is_object()) {
        for (auto it = before.begin(); it != before.end(); ++it)
            if (!after.contains(it.key()) || !sameAfterWriting(it.value(), after[it.key()])) return false;
        return true;
    }
    if (before.is_array()) {
        for (size_t i = 0; i < before.size(); ++i)
            if (!sameAfterWriting(before[i], after[i])) return false;
        return true;
    }
    return before == after;
}

void readEveryWay(const hv::UserDefaults& defaults, const std::string& key) {
    (void)defaults.objectForKey(key);
    (void)defaults.boolForKey(key);
    (void)defaults.integerForKey(key);
    (void)defaults.doubleForKey(key);
    (void)defaults.stringForKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::silencePlatformLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path folder = hv::fuzz::scratchFolder() / "defaults";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    const fs::path file = folder / "defaults.json";
    const fs::path setAside = folder / "defaults.json.bad";
    hv::fuzz::writeFile(file, {data, size});

    std::map<std::string, Value> read;
    {
        hv::UserDefaults defaults(file);
        const auto keys = defaults.storedKeys();
        if (fs::exists(setAside)) {
            if (!keys.empty()) brokenPromise("a file that was set aside still gave %zu settings", keys.size());
            if (fs::exists(file)) brokenPromise("a file that was set aside is still in place");
            if (readFile(setAside) != std::vector<uint8_t>(data, data + size))
                brokenPromise("the file set aside is not the file as it was");
            return 0;
        }
        if (!fs::exists(file)) brokenPromise("the settings file went missing");
        for (const auto& key : keys) {
            readEveryWay(defaults, key);
            read[key] = defaults.objectForKey(key);
        }
        // Any change writes the whole file.
        defaults.setInteger("FUZZ_PROBE", 7);
        read["FUZZ_PROBE"] = 7;
    }
    hv::UserDefaults again(file);
    if (fs::exists(setAside)) brokenPromise("the file we wrote does not read again");
    const auto keys = again.storedKeys();
    if (keys.size() != read.size())
        brokenPromise("%zu settings were written, %zu read again", read.size(), keys.size());
    for (const auto& [key, value] : read) {
        if (!again.hasStoredValue(key)) brokenPromise("a setting was lost in writing");
        if (!sameAfterWriting(value, again.objectForKey(key))) brokenPromise("a setting changed in writing");
    }
    return 0;
}
