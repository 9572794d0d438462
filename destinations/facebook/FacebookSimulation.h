#pragma once
// The audience's simulation, two test switches of the studio: simulated
// comments (fixed batches of sample comments from three sample people whose
// pictures are built in) and simulated viewers (a reaction list and a viewer
// count that grow once the broadcast has run a few seconds). Nothing of it
// reaches the platform.
//
// Each call to testComments gives the next batch: a counter that starts at
// -1 goes up by one and back to 0 when it reaches 5, and picks the batch by
// its value modulo 4 (three, two, one and three comments), so the batches
// come 0, 1, 2, 3, 0, 0, 1, 2, 3, 0, 0, ...
#include <cstdint>
#include <functional>
#include <string>

#include "platform/foundation/Value.h"

namespace hv::facebook {

class FacebookSimulation {
public:
    // A random 31-bit integer (a test passes its own).
    using Random = std::function<std::uint32_t()>;
    explicit FacebookSimulation(Random random = {});

    // The next batch of sample comments, each with a fresh id and created
    // `now` + 5 s (seconds since 1970); the author ids name built-in pictures.
    Value testComments(double now);
    // The reaction records: none until `someTimeElapsed`; then the list kept
    // for the run grows at each call by 0 to 7 "LIKE", 0 to 4 "WOW" and 0 to
    // 4 "LOVE" records.
    Value testReactions(bool someTimeElapsed);
    // The viewer count: 0 until `someTimeElapsed`, then up by 0 to 50 a call.
    long long testViews(bool someTimeElapsed);
    // One sample comment created `now` + 0.3 s.
    Value oneComment(double now);


private:
    Value sample(int person, const std::string& text, double created);

    Random mRandom;
    int mCounter = -1;
    Value mReactions = Value::array();
    long long mViews = 0;
};

}  // namespace hv::facebook
