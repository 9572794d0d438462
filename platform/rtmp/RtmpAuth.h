#pragma once
// Publish authentication of the "adobe" kind: the server rejects the first
// connect, hands out a salt, a challenge and an opaque value, and accepts a
// connect whose application carries the response computed from the password.
#include <map>
#include <string>

namespace hv::rtmp {

// The parameters of a "name=value&..." query (no percent-decoding: the values
// are base64 or plain tokens).
std::map<std::string, std::string> parseQueryParameters(const std::string& query);

// base64(md5(base64(md5(user + salt + password)) + (opaque, or the challenge
// when there is no opaque) + clientChallenge))
std::string adobeAuthResponse(const std::string& user, const std::string& password, const std::string& salt,
                              const std::string& opaque, const std::string& challenge,
                              const std::string& clientChallenge);

std::string base64Encode(const unsigned char* data, size_t size);

}  // namespace hv::rtmp
