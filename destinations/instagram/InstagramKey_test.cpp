// The start service's key: what is encrypted reads back with its private half
// as RSA-OAEP with SHA-1; what cannot be encrypted gives nothing to send; and
// the service's replies.
#include "destinations/instagram/InstagramKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace hv::instagram {
namespace {

struct KeyPair {
    KeyPair() : key(EVP_RSA_gen(2048)) {}
    ~KeyPair() { EVP_PKEY_free(key); }
    std::string publicPEM() const {
        BIO* out = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(out, key);
        char* data = nullptr;
        const long size = BIO_get_mem_data(out, &data);
        std::string pem(data, std::size_t(size));
        BIO_free(out);
        return pem;
    }
    // What the service does: Base64, then OAEP (SHA-1) with the private half.
    std::optional<std::string> decrypt(const std::string& base64) const {
        std::string cipher(base64.size(), '\0');
        const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(cipher.data()),
                                            reinterpret_cast<const unsigned char*>(base64.data()), int(base64.size()));
        const std::size_t padding = std::count(base64.end() - std::min<std::size_t>(2, base64.size()), base64.end(), '=');
        if (decoded < 0 || std::size_t(decoded) - padding != 256) return std::nullopt;  // 2048 bits
        cipher.resize(256);
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_decrypt_init(context);
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING);
        EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha1());
        EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha1());
        std::string plain(256, '\0');
        std::size_t size = plain.size();
        const int ok = EVP_PKEY_decrypt(context, reinterpret_cast<unsigned char*>(plain.data()), &size,
                                        reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size());
        EVP_PKEY_CTX_free(context);
        if (ok <= 0) return std::nullopt;
        plain.resize(size);
        return plain;
    }
    EVP_PKEY* key;
};

TEST(InstagramKey, TheServiceReadsWhatIsEncryptedAndTooMuchGivesNothing) {
    const KeyPair pair;
    std::string indented;
    for (char c : pair.publicPEM()) indented += c == '\n' ? std::string("\n    ") : std::string(1, c);
    struct Case {
        std::string plaintext;
        bool encrypted;
    };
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
        EXPECT_EQ(sent->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        EXPECT_EQ(pair.decrypt(*sent), c.plaintext);
    }
    EXPECT_EQ(encryptedForService("", "user\npass"), std::nullopt);
    EXPECT_EQ(encryptedForService("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", "user\npass"),
              std::nullopt);
}

TEST(InstagramKey, StartRepliesAreAnIdAndAnAddressOrWhatToTell) {
    struct Case {
        const char* reply;
        StartReply read;
    };
    const Case cases[] = {
        {"17\nrtmp://127.0.0.1/live/k", {true, "17", "rtmp://127.0.0.1/live/k", ""}},
        {"17\nrtmp://127.0.0.1/live/k\n", {false, "", "", "Check the login information."}},
        {"M:Your account is locked.", {false, "", "", "Your account is locked."}},
        {"M:", {false, "", "", ""}},
        {"error", {false, "", "", "Check the login information."}},
        {"", {false, "", "", "Check the login information."}},
    };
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
