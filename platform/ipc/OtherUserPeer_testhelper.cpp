// A client of another user: as <uid>, connects to a helper's socket and
// prints "refused" when the helper closes the connection, or "kept" when it
// still holds it after 30 s.
//
//   OtherUserPeer_testhelper <socket> <uid>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const uid_t uid = uid_t(std::atoi(argv[2]));
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
        std::perror("setuid");
        return 2;
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        return 2;
    }
    pollfd wait{fd, POLLIN, 0};
    char byte;
    const bool closed = ::poll(&wait, 1, 30000) == 1 && ::recv(fd, &byte, 1, 0) <= 0;
    std::printf("%s\n", closed ? "refused" : "kept");
    return 0;
}
