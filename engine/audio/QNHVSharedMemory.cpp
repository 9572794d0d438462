#include "engine/audio/QNHVSharedMemory.h"

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Paths.h"

namespace hv {

namespace fs = std::filesystem;

fs::path QNHVSharedMemory::tempFolder() { return paths::runtimeDir() / "HVVX1_tmp"; }

int QNHVSharedMemory::cleanupTempFiles() {
    std::error_code ec;
    int removed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(tempFolder(), ec)) {
        const fs::file_status status = entry.symlink_status(ec);
        if (ec || fs::is_directory(status)) continue;
        if (fs::remove(entry.path(), ec)) {
            ++removed;
        } else if (ec) {
            HalvoLog("QNHVSharedMemory cannot delete %s: %s", entry.path().c_str(), ec.message().c_str());
        }
    }
    return removed;
}

HVHelperAVDOServer& HVHelperAVDOServer::sharedConnectionServer() {
    static HVHelperAVDOServer server;
    return server;
}

}  // namespace hv
