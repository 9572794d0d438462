// The main function of every test program, and what the sanitizers are told
// about the libraries the tests use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Fontconfig keeps what Qt's font set-up asked of it until the process ends,
// and the web engine's Chromium keeps some of its objects until exit; those are
// the libraries', not leaks of the code under test.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libQt6WebEngineCore.so\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
