#pragma once
// Watches the free space of the volume that holds the recording folder while
// the studio records: checks when recording starts and then every 30 s, and
// posts HVDiskSpaceCheckerDiskTooLow once less than 250 MiB is free.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hv {

// Posted (no object) on the checking thread; the checker then disables itself.
inline constexpr const char* HVDiskSpaceCheckerDiskTooLow = "HVDiskSpaceCheckerDiskTooLow";

class HVDiskSpaceChecker {
public:
    // What the file system answers about the volume holding a path.
    struct FileSystemAttributes {
        std::string error;                     // non-empty when the query failed
        std::optional<std::int64_t> freeSize;  // bytes available to this user
    };
    using FileSystemQuery = std::function<FileSystemAttributes(const std::string& path)>;

    // Less than this many bytes free (250 MiB) is too little.
    static constexpr std::uint64_t kMinimumFreeSpace = 262144000;

    // The real query: statvfs, free blocks available to unprivileged users.
    static FileSystemAttributes attributesOfFileSystemForPath(const std::string& path);

    explicit HVDiskSpaceChecker(FileSystemQuery query = attributesOfFileSystemForPath,
                                std::chrono::microseconds period = std::chrono::seconds(30));
    // Ends the checking thread (waiting for a check in progress).
    ~HVDiskSpaceChecker();
    HVDiskSpaceChecker(const HVDiskSpaceChecker&) = delete;
    HVDiskSpaceChecker& operator=(const HVDiskSpaceChecker&) = delete;

    void startChecking();
    void stopChecking();
    void checkDiskSpace();

    std::string path() const;
    void setPath(const std::string& path);

private:
    struct State;
    std::shared_ptr<State> mState;
};

}  // namespace hv
