// What the bridge does with a request: refused without the run's token and
// the loopback Host, then 400, 503, 404 or the question for the studio; and
// the access file the plug-in reads the token from.
#include "helpers/remote/BridgeRoutes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "tests/support/TestEnv.h"

namespace hv::remote {
namespace {

// Writes the request as text and runs it through parseRequest, so the cases see path, query and
// headers in the form the bridge gets them. The empty line that ends the headers goes on last;
// without it the request would not be complete.
HttpRequest request(const std::string& target, const std::map<std::string, std::string>& headers) {
    const std::string text = "GET " + target + " HTTP/1.1\r\n";
    std::string all = text;
    for (const auto& [name, value] : headers) all += name + ": " + value + "\r\n";
    const ParsedRequest parsed = parseRequest(all + "\r\n");
    EXPECT_EQ(parsed.state, ParsedRequest::State::Complete) << target;
    return parsed.request;
}

// Each row gives one request, the status it must get and the question the studio would be asked.
// Rows that break several rules at once pin the order: "refused before anything else" has no
// token, a bad query, an unlisted name and no studio, and must still give 403.
TEST(BridgeRoutes, AccessComesFirstThenTheQueryTheStudioAndTheName) {
    const BridgeAccess access{"c0ffee", 4711};
    // "Info" is only a getter and "Scene" only a setter, which is what lets "/getScene" show that
    // the two lists are kept apart.
    const StudioNames names{{"Info", "SceneImage"}, {"Scene", "Mute"}};
    const std::map<std::string, std::string> good = {{"Host", "127.0.0.1:4711"}, {"X-Halvo-Token", "c0ffee"}};
    // Copies the good headers and changes one, so that a 403 can only come from that header. An
    // empty value removes the header instead of sending it empty.
    auto with = [&](const std::string& name, const std::string& value) {
        auto headers = good;
        if (value.empty())
            headers.erase(name);
        else
            headers[name] = value;
        return headers;
    };
    const struct {
        const char* name;
        std::string target;
        std::map<std::string, std::string> headers;
        bool studio;
        int status;
        // Null in the rows with a status: a refused request must leave no question behind.
        Value asked;
    } cases[] = {
        {"a getter", "/getInfo", good, true, 0, {{"get", "Info"}, {"params", Value::object()}}},
        {"a setter with its query", "/setScene?id=a%20b", good, true, 0, {{"set", "Scene"}, {"params", {{"id", "a b"}}}}},
        {"no token", "/getInfo", with("X-Halvo-Token", ""), true, 403, nullptr},
        {"a wrong token", "/getInfo", with("X-Halvo-Token", "c0ffef"), true, 403, nullptr},
        {"a longer token", "/getInfo", with("X-Halvo-Token", "c0ffee0"), true, 403, nullptr},
        {"no Host", "/getInfo", with("Host", ""), true, 403, nullptr},
        {"a name for loopback", "/getInfo", with("Host", "localhost:4711"), true, 403, nullptr},
        {"another port", "/getInfo", with("Host", "127.0.0.1:4712"), true, 403, nullptr},
        {"a rebound name", "/getInfo", with("Host", "attacker.example:4711"), true, 403, nullptr},
        {"refused before anything else", "/getNothing?id=%zz", with("X-Halvo-Token", ""), false, 403, nullptr},
        {"a bad query", "/getInfo?id=%zz", good, true, 400, nullptr},
        {"no studio", "/getInfo", good, false, 503, nullptr},
        {"an unlisted getter", "/getVideoDict", good, true, 404, nullptr},
        {"a setter's name as a getter", "/getScene", good, true, 404, nullptr},
        {"no kind", "/Info", good, true, 404, nullptr},
        {"the kind alone", "/get", good, true, 404, nullptr},
        {"the root", "/", good, true, 404, nullptr},
        {"an escaped name", "/get%49nfo", good, true, 404, nullptr},
    };
    for (const auto& c : cases) {
        // Names the row in a failure, since the expectations below are the same for all of them.
        SCOPED_TRACE(c.name);
        const BridgeDecision decision =
            decide(request(c.target, c.headers), access, c.studio ? std::optional(names) : std::nullopt);
        EXPECT_EQ(decision.status, c.status);
        EXPECT_EQ(decision.request, c.asked);
    }
    // Without a token of its own the bridge lets nothing through.
    EXPECT_EQ(decide(request("/getInfo", {{"Host", "127.0.0.1:4711"}, {"X-Halvo-Token", ""}}), BridgeAccess{"", 4711},
                     names)
                  .status,
              403);
}

// "Mute" stands in both lists on purpose: a name may be a getter and a setter at once.
TEST(BridgeRoutes, TheStudiosNamesComeAsTwoListsOfText) {
    const auto names = StudioNames::fromMessage({{"getters", {"Info", "Mute"}}, {"setters", {"Mute"}}});
    ASSERT_TRUE(names);
    EXPECT_EQ(names->getters, (std::set<std::string>{"Info", "Mute"}));
    EXPECT_EQ(names->setters, (std::set<std::string>{"Mute"}));
    // The wrong shapes in turn: no setters, a number among the getters, a reply to a question, and
    // no object at all. The reply matters because RemoteBridge tries each studio message as a list
    // of names first.
    for (const Value& other : {Value{{"getters", {"Info"}}}, Value{{"getters", {1}}, {"setters", Value::array()}},
                               Value{{"id", 1}, {"reply", {"x"}}}, Value::array()})
        EXPECT_FALSE(StudioNames::fromMessage(other)) << other.dump();
}

TEST(BridgeRoutes, TheAccessFileIsTheUsersAloneAndReadsBack) {
    test::TempDir dir;
    const auto file = dir / "remote-bridge.json";
    const BridgeAccess first{BridgeAccess::makeToken(), 4711};
    // Two hexadecimal digits for each of the 32 bytes make 64 characters.
    EXPECT_EQ(first.token.size(), 64u);
    EXPECT_NE(first.token, BridgeAccess::makeToken());
    ASSERT_TRUE(writeAccessFile(file, first, nullptr));
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto read = readAccessFile(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->token, first.token);
    EXPECT_EQ(read->port, 4711);

    // A later run's file replaces it whole.
    ASSERT_TRUE(writeAccessFile(file, {"abc", 5}, nullptr));
    read = readAccessFile(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->token, "abc");
    EXPECT_EQ(read->port, 5);

    // Port 70000 is above 65535, the most the 16-bit port can hold, so it must be turned down
    // rather than cut to a smaller number. "5" in quotes is text and not a port.
    for (const std::string text : {"", "{}", R"({"port": 0, "token": "a"})", R"({"port": 70000, "token": "a"})",
                                   R"({"port": 5, "token": ""})", R"({"port": "5", "token": "a"})", "not json"}) {
        std::ofstream(file, std::ios::trunc) << text;
        // Sets the mode the reader accepts, so that only the content can be the reason for turning
        // the file down.
        chmod(file.c_str(), 0600);
        EXPECT_FALSE(readAccessFile(file)) << text;
    }
    // Right content in a file that others may read is not taken.
    std::ofstream(file, std::ios::trunc) << R"({"port": 5, "token": "a"})";
    // The same content is first read with mode 0600, which leaves the mode as the only cause when
    // 0644 fails below.
    chmod(file.c_str(), 0600);
    EXPECT_TRUE(readAccessFile(file));
    chmod(file.c_str(), 0644);
    EXPECT_FALSE(readAccessFile(file));
    EXPECT_FALSE(readAccessFile(dir / "missing.json"));
}

}  // namespace
}  // namespace hv::remote
