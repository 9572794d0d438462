// UserDefaults_testhelper <file>: stores numbered records in the defaults file
// without end, for a test to kill at a moment of its choosing. Writes "s" to
// its standard output once the first record is stored.
#include <unistd.h>

#include <cstdio>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/UserDefaultsRecords.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    hv::UserDefaults defaults(argv[1]);
    std::int64_t n = hv::test::userDefaultsRecordNumber(defaults.objectForKey("record"));
    defaults.setObject("record", hv::test::userDefaultsRecord(++n));
    if (::write(STDOUT_FILENO, "s", 1) != 1) return 1;
    for (;;) defaults.setObject("record", hv::test::userDefaultsRecord(++n));
}
