#pragma once
// The one redactor every log line passes through before it is written.
//
// It masks, with "****":
//  - the value of a query or form field ("name=value") whose name contains
//    token, code, key, secret, password, passwd, signature, refresh or auth
//    (any case); a field named only for a code ("code", "error_code") keeps
//    a value of at most six digits: that is a status, not a secret;
//  - the string value of a JSON member with such a name (numbers, true, false
//    and null stay: they are no credential);
//  - what follows "Authorization:" (or "Proxy-Authorization:") to the end of
//    its line;
//  - every secret remembered with rememberSecret, anywhere in a line, written
//    as it is or with any of its characters percent-encoded (either case of
//    hexadecimal digits, "+" for a space) or backslash-escaped.
#include <string>
#include <string_view>

namespace hv {

// From now until the end of the run, `secret` is masked in every log line.
// Callable from any thread. Texts shorter than four characters are ignored:
// masking them would hide ordinary words.
void rememberSecret(std::string_view secret);

// `line` with every secret masked.
std::string redactSecrets(std::string_view line);

// Forgets every remembered secret (for tests that start over).
void forgetRememberedSecrets();

}  // namespace hv
