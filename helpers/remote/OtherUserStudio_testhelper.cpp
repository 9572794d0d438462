// A studio of another user: as <uid>, connects to the bridge's socket, sends
// the names of one getter, and prints "refused" when the bridge closes the
// connection, or "kept" when it still holds it after 30 s.
//
//   OtherUserStudio_testhelper <socket> <uid>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ipc/XPCConnection.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const uid_t uid = uid_t(std::atoi(argv[2]));
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
        std::perror("setuid");
        return 2;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        return 2;
    }
    const std::string frame = hv::ipc::frameMessage({{"getters", {"Info"}}, {"setters", hv::Value::array()}});
    (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    pollfd wait{fd, POLLIN, 0};
    char byte;
    const bool closed = ::poll(&wait, 1, 30000) == 1 && ::read(fd, &byte, 1) <= 0;
    std::printf("%s\n", closed ? "refused" : "kept");
    return 0;
}
