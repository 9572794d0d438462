/*
 * Drives the openssl and socat command-line tools to put TLS in front of a plain server.
 * RtmpTestCa writes its key and certificate into one directory, and makeServerCert signs with
 * those same files, so the authority must have been made first. RtmpTlsFront then takes such a
 * certificate, picks a port with freeLoopbackPort and starts socat on it. A failed openssl step
 * leaves its message in mError, which turns ok() false.
 */
#include "tests/support/RtmpTestTls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/MediaProbe.h"

namespace hv::test {
namespace {

// `argv` needs at least two entries, since the message names the tool and its subcommand. Success
// leaves `error` untouched, so an earlier failure stays recorded.
bool run(const std::vector<std::string>& argv, std::string& error) {
    auto r = runTool(argv, 30);
    if (r.exitStatus == 0) return true;
    error = argv[0] + " " + argv[1] + " failed: " + r.standardError;
    return false;
}

bool canConnect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Port 0 in the bind lets the kernel choose, and getsockname reads the choice back. The socket
// closes before the return, so the port is not reserved and another process can take it. Returns 0
// when either call fails.
int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

RtmpTestCa::RtmpTestCa(std::filesystem::path dir) : mDir(std::move(dir)) {
    run({"openssl",
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:prime256v1",
         "-nodes",
         "-keyout",
         (mDir / "ca.key").string(),
         "-out",
         caFile().string(),
         "-days",
         "2",
         "-subj",
         "/CN=Halvo Vida Test CA",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        mError);
}

RtmpTestCa::ServerCert RtmpTestCa::makeServerCert(const std::string& name, const std::string& subjectAltName) {
    if (!ok()) return {};
    ServerCert out{mDir / (name + ".pem"), mDir / (name + ".key")};
    const auto csr = mDir / (name + ".csr");
    const auto ext = mDir / (name + ".ext");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(ext) << "subjectAltName=" << subjectAltName << "\nbasicConstraints=CA:FALSE\n"
                       << "extendedKeyUsage=serverAuth\n";
    if (!run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              out.key.string(), "-out", csr.string(), "-subj", "/CN=" + name},
             mError) ||
        !run({"openssl", "x509", "-req", "-in", csr.string(), "-CA", caFile().string(), "-CAkey",
              (mDir / "ca.key").string(), "-CAcreateserial", "-out", out.cert.string(), "-days", "2", "-extfile",
              ext.string()},
             mError))
        return {};
    return out;
}

RtmpTlsFront::RtmpTlsFront(const RtmpTestCa::ServerCert& cert, int targetPort) {
    for (int attempt = 0; attempt < 3 && mPid <= 0; ++attempt) {
        const int port = freeLoopbackPort();
        mPid = hv::spawnProcess({"socat",
                                 "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,cert=" +
                                     cert.cert.string() + ",key=" + cert.key.string() + ",verify=0",
                                 "TCP:127.0.0.1:" + std::to_string(targetPort)});
        // A failed spawn is not retried; only a lost port or a front that never answers gets
        // another attempt.
        if (mPid <= 0) return;
        // Up to 500 tries with 10 ms pauses, so roughly 5 seconds per port.
        for (int i = 0; i < 500 && mPid > 0; ++i) {
            if (canConnect(port)) {
                mPort = port;
                return;
            }
            // This also reaps the exited child; the -1 ends the polling and lets the outer loop
            // try a new port.
            if (waitpid(mPid, nullptr, WNOHANG) == mPid)
                mPid = -1;  // the port was taken meanwhile
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
    }
}

RtmpTlsFront::~RtmpTlsFront() {
    // The guard matters: kill with -1 would signal every process the user may signal.
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        waitpid(mPid, nullptr, 0);
    }
}

}  // namespace hv::test
