#pragma once
// One HTTP GET to a loopback port, as a plain client writes it: the request
// line, the given headers, and the whole answer read until the server closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

namespace hv::test {

struct HttpAnswer {
    int status = 0;  // 0: no connection or no answer
    std::string body;
    bool refused = false;  // the connection itself was refused
};

inline HttpAnswer httpGet(std::uint16_t port, const std::string& target,
                          const std::map<std::string, std::string>& headers, const char* address = "127.0.0.1",
                          double seconds = 60) {
    HttpAnswer answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        answer.refused = errno == ECONNREFUSED;
        ::close(fd);
        return answer;
    }
    std::string request = "GET " + target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    request += "\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string received;
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, int(seconds * 1000)) != 1) break;
        char chunk[4096];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) break;
        received.append(chunk, std::size_t(got));
    }
    ::close(fd);
    if (received.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::atoi(received.c_str() + 9);
    if (const auto end = received.find("\r\n\r\n"); end != std::string::npos) answer.body = received.substr(end + 4);
    return answer;
}

}  // namespace hv::test
