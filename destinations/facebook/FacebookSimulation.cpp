/*
 * Makes up an audience for the studio: canned comments, plus reactions and viewer numbers that
 * build up. Comments are put together from the fixed tables below, while the two growing figures
 * draw on one random source and keep their totals in the object, so their results depend on the
 * calls made before.
 */
#include "destinations/facebook/FacebookSimulation.h"

#include <memory>
#include <random>
#include <vector>

#include <QUuid>

#include "destinations/facebook/FacebookGraph.h"

namespace hv::facebook {
namespace {

struct SamplePerson {
    const char* name;
    const char* picture;  // a built-in picture
};
constexpr SamplePerson kPeople[] = {
    {"Avery Stone", "sample-avery.jpg"}, {"Kai Rivers", "sample-kai.jpg"}, {"Noor Hale", "sample-noor.jpg"}};

struct SampleComment {
    // An index into kPeople, used unchecked, so it must stay within 0 to 2.
    int person;
    const char* text;
};
const std::vector<std::vector<SampleComment>> kBatches = {
    {{0, "Hello from the back row!"}, {1, "The sound is great today."}, {2, "Can you show the slide again?"}},
    {{1, "Waving from Lisbon 👋"}, {0, "Which camera is that?"}},
    {{2, "Love this ❤️"}},
    {{0, "First time here."}, {1, "Same question as Avery"}, {2, "👏👏👏"}},
};

std::string freshID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

}  // namespace

FacebookSimulation::FacebookSimulation(Random random) : mRandom(std::move(random)) {
    if (!mRandom) {
        // Copying a std::function copies what it holds; the shared pointer keeps such copies
        // drawing from one engine instead of each repeating the same numbers.
        auto engine = std::make_shared<std::mt19937>(std::random_device{}());
        mRandom = [engine] { return std::uint32_t((*engine)() & 0x7fffffffu); };
    }
}

Value FacebookSimulation::sample(int person, const std::string& text, double created) {
    return Value{{"id", freshID()},
                 {"created_time", formatGraphDate(created)},
                 {"message", text},
                 {"from", {{"name", kPeople[person].name}, {"id", kPeople[person].picture}}}};
}

Value FacebookSimulation::testComments(double now) {
    if (++mCounter == 5) mCounter = 0;
    Value batch = Value::array();
    for (const SampleComment& comment : kBatches[std::size_t(mCounter % 4)])
        batch.push_back(sample(comment.person, comment.text, now + 5));
    return batch;
}

Value FacebookSimulation::testReactions(bool someTimeElapsed) {
    if (!someTimeElapsed) return Value::array();
    const auto add = [this](const char* type, long count) {
        for (long i = 0; i < count; ++i)
            mReactions.push_back({{"id", freshID()}, {"name", kPeople[0].name}, {"type", type}});
    };
    // The largest draw, 2147483647, divided by 2^28 is just under 8 and is cut to 7; the divisor
    // 429496740 brings it just under 5, cut to 4.
    add("LIKE", long(double(mRandom()) / double(1u << 28)));
    add("WOW", long(double(mRandom()) / 429496740.0));
    add("LOVE", long(double(mRandom()) / 429496740.0));
    return mReactions;
}

long long FacebookSimulation::testViews(bool someTimeElapsed) {
    if (!someTimeElapsed) return 0;
    // The fraction is dropped at each call: from 10 views, a draw of 1073741824 adds a little over
    // 25 and gives 35.
    mViews = (long long)(double(mViews) + double(mRandom()) / 42949670.0);
    return mViews;
}

Value FacebookSimulation::oneComment(double now) { return sample(1, "Testing, one, two.", now + 0.3); }

}  // namespace hv::facebook
