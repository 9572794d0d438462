// Instagram's destination: available only with the start service's host and
// a readable RSA public key.
#include "destinations/instagram/HLInstagramDestination.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "destinations/instagram/InstagramConstants.h"
#include "tests/support/TestEnv.h"

namespace hv::test {
namespace {

// A fresh key pair's public half in PEM form, or an EC key's when asked.
std::string publicKeyPEM(bool rsa = true) {
    EVP_PKEY* key = rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(out, key);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    std::string pem(data, std::size_t(size));
    BIO_free(out);
    EVP_PKEY_free(key);
    return pem;
}

// Each line indented, as a key pasted into a settings file often is.
std::string indented(const std::string& pem) {
    std::string out = "    ";
    for (char c : pem) out += c == '\n' ? std::string("\n    ") : std::string(1, c);
    return out;
}

TEST(InstagramDestination, AvailableOnlyWithTheServiceHostAndAReadableRSAKey) {
    const std::string rsa = publicKeyPEM();
    std::string broken = rsa;
    broken[broken.size() / 2] = broken[broken.size() / 2] == 'A' ? 'B' : 'A';
    broken.erase(broken.size() / 2 + 5, 10);
    struct Case {
        const char* what;
        const char* host;  // null: unset
        std::optional<std::string> key;
        bool available;
    };
    const std::vector<Case> cases = {
        {"defaults", nullptr, std::nullopt, false},
        {"key without host", nullptr, rsa, false},
        {"host without key", "127.0.0.1:8443", std::nullopt, false},
        {"host and empty key", "127.0.0.1:8443", "", false},
        {"a URL as host", "https://127.0.0.1:8443", rsa, false},
        {"a malformed key", "127.0.0.1:8443", broken, false},
        {"not an RSA key", "127.0.0.1:8443", publicKeyPEM(false), false},
        {"host and key", "127.0.0.1:8443", rsa, true},
        {"host and indented key", "127.0.0.1:8443", indented(rsa), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        UserDefaults defaults(dir / "defaults.json");
        if (c.host) defaults.setString(instagram::HOST_INSTAGRAM_EXCHANGE.key, c.host);
        if (c.key) defaults.setString(instagram::INSTAGRAM_PUBLIC_KEY, *c.key);
        HLInstagramDestination destination(nullptr, defaults);
        EXPECT_EQ(destination.available(), c.available);
    }
}

}  // namespace
}  // namespace hv::test
