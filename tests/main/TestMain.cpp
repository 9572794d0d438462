// The main function of every test program. What the sanitizers are told about
// the system libraries the tests use comes from the test launcher (see
// tools/lsan.supp and tools/tsan.supp), for the test and for every program it
// starts alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
