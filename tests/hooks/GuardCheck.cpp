// Linked into every test program: a connection the loopback guard refused
// during a test fails that test at its end. A test that provokes a refusal on
// purpose takes it with LoopbackGuard::takeRefusals() and checks it.
#include <gtest/gtest.h>

#include "platform/net/LoopbackGuard.h"

namespace {

class LoopbackGuardCheck : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { hv::net::LoopbackGuard::takeRefusals(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const std::string& refused : hv::net::LoopbackGuard::takeRefusals())
            ADD_FAILURE() << "loopback guard refused " << refused << ": tests reach only this machine's loopback";
    }
};

const bool gInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new LoopbackGuardCheck);
    return true;
}();

}  // namespace
