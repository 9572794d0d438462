#pragma once
// Why an RTMP connection failed, as codes of the "RTMP" error domain.
#include <string>

#include "platform/foundation/Error.h"

namespace hv::rtmp {

inline constexpr const char* kErrorDomain = "RTMP";

enum class ErrorCode : int {
    None = 0,
    BadAddress = 1,          // not a usable rtmp:// or rtmps:// address
    HostNotFound = 2,        // the server's name does not resolve
    ConnectionFailed = 3,    // nothing answered at the address (refused, unreachable)
    TimedOut = 4,            // connecting, a handshake or an answer took too long
    CertificateRefused = 5,  // rtmps: the server's certificate could not be verified
    TlsFailed = 6,           // rtmps: the secure connection could not be set up otherwise
    LoginRequired = 7,       // the server asks for a login and none was given
    LoginRefused = 8,        // the server refused the login
    ConnectRefused = 9,      // the server refused the connection for another reason
    StreamRefused = 10,      // the server refused to publish the stream (its key or name)
    ConnectionLost = 11,     // the server closed or reset the connection, or writing to it failed
    ProtocolError = 12,      // the server sent what cannot be read, or sending was impossible
    SendBufferFull = 13,     // what is to be sent could not be queued: the network is too slow
    BadTimestamp = 14,       // a message out of order, or too far ahead of the last one
    BadMedia = 15,           // an encoded frame or its parameter sets cannot go into a message
};

inline Error makeError(ErrorCode code, std::string message) {
    return Error{kErrorDomain, static_cast<int>(code), std::move(message)};
}

}  // namespace hv::rtmp
