// The start service's key: what is encrypted reads back with its private half
// as RSA-OAEP with SHA-1; what cannot be encrypted gives nothing to send; and
// the service's replies.
#include "destinations/instagram/InstagramKey.h"

#include <gtest/gtest.h>

#include "destinations/instagram/InstagramTestKey.h"

namespace hv::instagram {
namespace {

using test::KeyPair;

TEST(InstagramKey, TheServiceReadsWhatIsEncryptedAndTooMuchGivesNothing) {
    const KeyPair pair;
    // The indented form is used so that each case also passes through the cleaning of the PEM
    // text.
    const std::string indented = test::indented(pair.publicPEM());
    struct Case {
        std::string plaintext;
        bool encrypted;
    };
    // The last two cases sit on either side of the limit: 214 bytes is the most a 2048-bit key
    // takes with this padding, and 215 must give nothing.
    const std::vector<Case> cases = {
        {"user\npass", true},
        {"user\npass\n1789", true},
        {std::string(214, 'p'), true},
        {std::string(215, 'p'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plaintext.size());
        const auto sent = encryptedForService(indented, c.plaintext);
        ASSERT_EQ(sent.has_value(), c.encrypted);
        if (!sent) continue;
        // The alphabet has no line feed, so this also checks that the Base64 comes as one unbroken
        // line.
        EXPECT_EQ(sent->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        EXPECT_EQ(pair.decrypt(*sent), c.plaintext);
    }
    // Neither an empty setting nor a proper PEM frame around something that is no key may yield
    // text to send.
    EXPECT_EQ(encryptedForService("", "user\npass"), std::nullopt);
    EXPECT_EQ(encryptedForService("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", "user\npass"),
              std::nullopt);
}

TEST(InstagramKey, StartRepliesAreAnIdAndAnAddressOrWhatToTell) {
    struct Case {
        const char* reply;
        StartReply read;
    };
    // The first two replies differ only in a closing line feed, which turns a start into a
    // failure. "M:" alone is still a message, an empty one, and does not fall back to the general
    // text.
    const Case cases[] = {
        {"17\nrtmp://127.0.0.1/live/k", {true, "17", "rtmp://127.0.0.1/live/k", ""}},
        {"17\nrtmp://127.0.0.1/live/k\n", {false, "", "", "Check the login information."}},
        {"M:Your account is locked.", {false, "", "", "Your account is locked."}},
        {"M:", {false, "", "", ""}},
        {"error", {false, "", "", "Check the login information."}},
        {"", {false, "", "", "Check the login information."}},
    };
    // Fields are compared one at a time, so a failure names the field that is wrong.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const StartReply read = readStartReply(c.reply);
        EXPECT_EQ(read.started, c.read.started);
        EXPECT_EQ(read.broadcastID, c.read.broadcastID);
        EXPECT_EQ(read.streamURL, c.read.streamURL);
        EXPECT_EQ(read.details, c.read.details);
    }
}

}  // namespace
}  // namespace hv::instagram
