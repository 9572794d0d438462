#pragma once
// TLS for RTMP tests: a certificate authority made at test time with the
// openssl tool, server certificates it signs, and a TLS front (socat) on a free
// loopback port that forwards to a plain RTMP server.
#include <filesystem>
#include <string>

#include <sys/types.h>

namespace hv::test {

class RtmpTestCa {
public:
    // Makes ca.pem and its key in `dir`.
    explicit RtmpTestCa(std::filesystem::path dir);
    bool ok() const { return mError.empty(); }
    const std::string& error() const { return mError; }
    std::filesystem::path caFile() const { return mDir / "ca.pem"; }

    struct ServerCert {
        std::filesystem::path cert;
        std::filesystem::path key;
    };
    // A server certificate for `subjectAltName` ("IP:127.0.0.1,DNS:localhost").
    // Empty paths (and error()) when the openssl tool failed.
    ServerCert makeServerCert(const std::string& name, const std::string& subjectAltName);

private:
    std::filesystem::path mDir;
    std::string mError;
};

class RtmpTlsFront {
public:
    // Listens on 127.0.0.1 with the certificate and forwards every connection to 127.0.0.1:targetPort.
    RtmpTlsFront(const RtmpTestCa::ServerCert& cert, int targetPort);
    ~RtmpTlsFront();
    RtmpTlsFront(const RtmpTlsFront&) = delete;
    RtmpTlsFront& operator=(const RtmpTlsFront&) = delete;
    bool ok() const { return mPid > 0 && mPort > 0; }
    int port() const { return mPort; }

private:
    pid_t mPid = -1;
    int mPort = 0;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freeLoopbackPort();

}  // namespace hv::test
