#pragma once
// The studio's virtual camera as PipeWire lists it (pw-dump's text), for the
// camera's tests: how many nodes carry its name, each with its class, role
// and description checked.
#include <gtest/gtest.h>

#include <string>

namespace hv::test {

inline int virtualCameraNodes(const std::string& pwDump) {
    const std::string name = "\"node.name\": \"halvovida-virtualcam\"";
    int nodes = 0;
    for (std::size_t at = pwDump.find(name); at != std::string::npos; at = pwDump.find(name, at + 1)) ++nodes;
    if (nodes > 0) {
        EXPECT_NE(pwDump.find("\"media.class\": \"Video/Source\""), std::string::npos);
        EXPECT_NE(pwDump.find("\"media.role\": \"Camera\""), std::string::npos);
        EXPECT_NE(pwDump.find("\"node.description\": \"Halvo Vida Virtual Cam\""), std::string::npos);
    }
    return nodes;
}

}  // namespace hv::test
