// The bridge's announcement through Avahi, in namespaces of the test's own
// (user, network, mount, process: nothing reaches the machine's network or
// daemons): two hosts with daemons of their own on a veth pair, each with a
// bridge. The plug-in's client takes this host's announcement, which Avahi
// flags as local, and calls 127.0.0.1 at its port; the other host's
// announcement is seen and ignored.
#include <gtest/gtest.h>

#include <regex>

#include "platform/foundation/Process.h"
#include "tests/support/TestEnv.h"

namespace hv::streamdeck {
namespace {

namespace fs = std::filesystem;

TEST(BridgeAnnouncement, ThisHostsResolvesAsLocalAndAnotherHostsIsIgnored) {
    if (!fs::exists("/usr/sbin/avahi-daemon")) GTEST_SKIP() << "avahi-daemon is not installed (tools/install-deps)";
    ProcessOptions quick;
    quick.timeoutSeconds = 30;
    if (runProcess({"unshare", "-rn", "true"}, quick).exitStatus != 0)
        GTEST_SKIP() << "this machine gives no user and network namespaces";

    test::TempDir work;
    ProcessOptions options;
    options.timeoutSeconds = 180;
    const ProcessResult run = runProcess({"unshare", "-rnmpf", "--mount-proc", "sh", HV_AVAHI_NAMESPACES_SCRIPT,
                                          work.path().string(), HV_REMOTE_BRIDGE_PROGRAM,
                                          test::helperProgram("AvahiNamespaceClient_testhelper").string()},
                                         options);
    const std::string& out = run.standardOutput;
    ASSERT_EQ(run.exitStatus, 0) << out << run.standardError;

    std::smatch match;
    ASSERT_TRUE(std::regex_search(out, match, std::regex("bridge (\\d+)\n"))) << out;
    const std::string port = match[1];
    EXPECT_NE(out.find("seen " + port + " local\n"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("seen \\d+ other\n"))) << out;
    EXPECT_NE(out.find("host didn't match names"), std::string::npos) << "the other host's was not ignored\n" << out;
    EXPECT_NE(out.find("resolved http://127.0.0.1:" + port + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("no Avahi client"), std::string::npos) << "found through the file instead\n" << out;
}

}  // namespace
}  // namespace hv::streamdeck
