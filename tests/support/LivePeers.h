#pragma once
// Peers of the going-live tests that a test may take down and bring back
// without disturbing any other test: a private nginx with its RTMP module
// (started from the same kind of configuration as tools/peers' nginx, on a
// port of its own, recording what it receives) and a tiny HTTP server that
// answers every GET with a short page.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {

// A loopback TCP port free when asked.
inline int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

inline bool loopbackPortAnswers(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return up;
}

class PrivateNginx {
public:
    PrivateNginx() : port(freeLoopbackPort()) {
        std::filesystem::create_directories(dir.path() / "rec");
        std::filesystem::create_directories(dir.path() / "logs");
        std::filesystem::create_directories(dir.path() / "tmp");
        const std::string d = dir.path().string();
        std::ofstream conf(dir.path() / "nginx.conf");
        conf << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
             << "daemon off; master_process off; worker_processes 1;\n"
             << "pid " << d << "/nginx.pid; error_log " << d << "/logs/error.log info;\n"
             << "events { worker_connections 64; }\n"
             << "rtmp { server { listen 127.0.0.1:" << port << "; chunk_size 4096;\n"
             << "  application live { live on; record all; record_path " << d << "/rec; record_unique on; } } }\n";
    }
    ~PrivateNginx() { stop(); }

    // Starts nginx and waits until it listens.
    bool start() {
        process = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/sbin/nginx", "-p", dir.path().string(), "-c", (dir.path() / "nginx.conf").string(), "-e",
            (dir.path() / "logs" / "error.log").string()});
        if (!process->started()) return false;
        return waitUntil([this] { return loopbackPortAnswers(port); }, 20);
    }
    // Kills nginx at once (as a crash or a cut connection would end it).
    void kill() {
        if (!process) return;
        process->kill(SIGKILL);
        process->wait(10);
        process.reset();
    }
    void stop() {
        if (!process) return;
        process->kill(SIGTERM);
        if (!process->wait(10)) process->kill(SIGKILL);
        process.reset();
    }
    std::string url() const { return "rtmp://127.0.0.1:" + std::to_string(port) + "/live/"; }
    // How often a client published `key`.
    int publishes(const std::string& key) const {
        std::ifstream log(dir.path() / "logs" / "error.log");
        std::stringstream text;
        text << log.rdbuf();
        const std::string all = text.str(), needle = "publish: name='" + key + "'";
        int count = 0;
        for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++count;
        return count;
    }
    // The recordings of `key`, oldest first.
    std::vector<std::filesystem::path> recordings(const std::string& key) const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "rec"))
            if (entry.path().filename().string().rfind(key + "-", 0) == 0) found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }

    TempDir dir;
    int port;
    std::unique_ptr<ChildProcess> process;
};

// Answers every request on 127.0.0.1:port with "200 OK" and a short body
// while it runs; stop() closes the port, start() opens the same port again.
class TinyHttpServer {
public:
    TinyHttpServer() : port(freeLoopbackPort()) {}
    ~TinyHttpServer() { stop(); }

    bool start() {
        mListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(mListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(mListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(mListen, 16) != 0) {
            close(mListen);
            mListen = -1;
            return false;
        }
        mRunning = true;
        mThread = std::thread([this] { serve(); });
        return true;
    }
    void stop() {
        if (!mRunning.exchange(false)) return;
        if (mThread.joinable()) mThread.join();
        close(mListen);
        mListen = -1;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/connectivity.txt"; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    int port;
    std::atomic<int> requests{0};

private:
    void serve() {
        while (mRunning) {
            pollfd p{mListen, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            const int client = accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            char buffer[2048];
            pollfd c{client, POLLIN, 0};
            if (poll(&c, 1, 2000) == 1 && read(client, buffer, sizeof buffer) > 0) {
                ++requests;
                const char reply[] =
                    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n"
                    "Connection: close\r\n\r\nok\n";
                (void)!write(client, reply, sizeof reply - 1);
            }
            close(client);
        }
    }

    int mListen = -1;
    std::atomic<bool> mRunning{false};
    std::thread mThread;
};

}  // namespace hv::test
