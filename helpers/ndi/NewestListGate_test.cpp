#include "helpers/ndi/NewestListGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv {
namespace {

TEST(NewestListGate, AListBuiltBeforeOneAlreadySentIsDropped) {
    NewestListGate gate;
    std::vector<std::string> sent;
    auto send = [&](std::uint64_t ticket, const std::string& list) {
        return gate.sendIfNewest(ticket, [&] { sent.push_back(list); });
    };
    const std::uint64_t early = gate.ticket();  // built before the height was known
    const std::uint64_t late = gate.ticket();   // built with it
    EXPECT_TRUE(send(late, "height 36"));
    EXPECT_FALSE(send(early, "height 0"));
    EXPECT_EQ(sent, (std::vector<std::string>{"height 36"}));

    // Lists sent in the order they were built all go.
    const std::uint64_t a = gate.ticket(), b = gate.ticket();
    EXPECT_TRUE(send(a, "a"));
    EXPECT_TRUE(send(b, "b"));
    EXPECT_EQ(sent, (std::vector<std::string>{"height 36", "a", "b"}));
}

}  // namespace
}  // namespace hv
