/*
 * Checks redactSecrets against tables of log lines and the exact text expected back. One table
 * holds secrets recognised by the field name or header before them, the other a text handed to
 * rememberSecret first. Remembered secrets outlive a test, so the fixture forgets them between
 * tests.
 */
#include "platform/foundation/Redactor.h"

#include <gtest/gtest.h>

#include <string>

namespace hv {
namespace {

// The destructor runs after a failed test too, so a secret remembered in one test can't mask text
// in the next.
struct RedactorTest : ::testing::Test {
    ~RedactorTest() override { forgetRememberedSecrets(); }
};

TEST_F(RedactorTest, MasksSecretValuesWhereverALineCarriesThem) {
    struct Case {
        const char* what;
        const char* line;
        const char* logged;
    };
    // Rows also pin what must stay. In "grant_type=authorization_code" the word is in the value,
    // not the name, so it is kept. The code 892 has three digits and stays, while 12345678901 has
    // eleven, over the limit of six, and is masked.
    const Case cases[] = {
        {"query", "GET https://h/cgi-bin/x?code=Ab1%26x&state=s1&refresh_token=r.2#f",
         "GET https://h/cgi-bin/x?code=****&state=s1&refresh_token=****#f"},
        {"form", "body: grant_type=authorization_code&client_secret=shh&Code=xyz&redirect_uri=http%3A%2F%2F127.0.0.1",
         "body: grant_type=authorization_code&client_secret=****&Code=****&redirect_uri=http%3A%2F%2F127.0.0.1"},
        {"quoted field", "login password=\"hunter 2\" user='ann'", "login password=\"****\" user='ann'"},
        {"JSON", R"({"access_token": "EAAB\"x", "expires_in": 5183, "userName": "Ann", "apiKey":"k"})",
         R"({"access_token": "****", "expires_in": 5183, "userName": "Ann", "apiKey":"****"})"},
        {"JSON cut short", R"(reply {"refresh": "abc", "token": "def)", R"(reply {"refresh": "****", "token": "****)"},
        {"header", "headers Authorization: Bearer abc.def\r\nAccept: */*", "headers Authorization: ****\r\nAccept: */*"},
        {"header, any case", "proxy-authorization:Basic dTpw", "proxy-authorization:****"},
        {"numeric code kept", R"({"error": {"code": 190, "error_subcode": 463, "message": "expired"}})",
         R"({"error": {"code": 190, "error_subcode": 463, "message": "expired"}})"},
        {"status code kept", "closed with code=892 error_code=\"4012\"", "closed with code=892 error_code=\"4012\""},
        {"long digits are no status", "code=12345678901", "code=****"},
        {"nothing secret", "stream started at 720p, 30 fps; keyframes every 2 s", "stream started at 720p, 30 fps; keyframes every 2 s"},
    };
    for (const Case& c : cases) EXPECT_EQ(redactSecrets(c.line), c.logged) << c.what;
}

TEST_F(RedactorTest, MasksRememberedSecretsInAnyWritingAnywhere) {
    // The slash, plus and space are the characters the rows write differently: "%2F" or "\/",
    // "%2B", and "+" or "%20". A bare "+" therefore has to match both itself and a space.
    rememberSecret("tok/en+1 ok");
    rememberSecret("abc");  // too short to tell from words: not masked
    struct Case {
        const char* what;
        const char* line;
        const char* logged;
    };
    const Case cases[] = {
        {"free text", "signed in with tok/en+1 ok as Ann", "signed in with **** as Ann"},
        {"percent-encoded", "url https://h/p?x=tok%2Fen%2B1+ok&y=1", "url https://h/p?x=****&y=1"},
        {"lower-case hex", "tok%2fen%2b1%20ok.", "****."},
        {"JSON-escaped", R"({"v":"tok\/en+1 ok"})", R"({"v":"****"})"},
        {"twice", "tok/en+1 ok tok/en+1 ok", "**** ****"},
        {"short secret left", "abc def", "abc def"},
    };
    for (const Case& c : cases) EXPECT_EQ(redactSecrets(c.line), c.logged) << c.what;
    EXPECT_EQ(redactSecrets(redactSecrets("token=tok/en+1 ok")), "token=****") << "masking twice changes nothing";
}

}  // namespace
}  // namespace hv
