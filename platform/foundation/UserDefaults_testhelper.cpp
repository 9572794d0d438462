// UserDefaults_testhelper <file> [coalesced]: stores numbered records in the
// defaults file without end, for a test to kill at a moment of its choosing.
// Writes "s" to its standard output once the first record is on disk. With
// "coalesced" the writes go through the writer thread, and now and then
// through the caller too.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/UserDefaultsRecords.h"

namespace {

bool tell(std::int64_t stored) {
    const std::string line = std::to_string(stored) + "\n";
    return ::write(STDOUT_FILENO, line.data(), line.size()) == ssize_t(line.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) return 2;
    const bool coalesced = argc == 3 && std::string(argv[2]) == "coalesced";
    hv::UserDefaults defaults(argv[1]);
    defaults.setWritesCoalesced(coalesced);
    std::int64_t n = hv::test::userDefaultsRecordNumber(defaults.objectForKey("record"));
    defaults.setObject("record", hv::test::userDefaultsRecord(++n));
    if (coalesced) defaults.synchronize();  // on disk before the kills begin
    if (!tell(n)) return 1;
    for (;;) {
        defaults.setObject("record", hv::test::userDefaultsRecord(++n));
        if (!coalesced) {
            if (!tell(n)) return 1;
        } else if (n % 16 == 0 && defaults.synchronize()) {
            if (!tell(n)) return 1;
        }
    }
}
