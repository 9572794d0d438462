#pragma once
// One studio per user: the first copy listens on a Unix socket in the user's
// runtime folder ($XDG_RUNTIME_DIR/halvovida, mode 0700); a later copy
// connects, hands over the files or URL it was started with (one per line)
// and ends. Only connections from the same user are accepted (SO_PEERCRED).
#include <functional>
#include <string>
#include <vector>

namespace hv {

class SingleInstance {
public:
    // The socket's path inside `folder` (default: the runtime folder).
    explicit SingleInstance(std::string folder = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum class Role { First, Second, Failed };
    // Becomes the listening copy, or finds the running one.
    Role acquire();
    // Second copy: hands `arguments` to the running copy; false when it could not.
    bool handOver(const std::vector<std::string>& arguments);

    // First copy: the listening descriptor (watch it for readability) and the
    // accept step, which reads one connection's lines when its peer is this
    // user and calls `received` with them.
    int listeningDescriptor() const { return mListen; }
    void acceptOne(const std::function<void(const std::vector<std::string>&)>& received);

    const std::string& socketPath() const { return mPath; }

private:
    std::string mPath;
    int mListen = -1;
};

}  // namespace hv
