// Linked into test programs and the studio's test twin only.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Process.h"
#include "platform/net/LoopbackGuard.h"
#include "platform/rtmp/RtmpConnection.h"

namespace {

// A test that runs part of itself as another user may not see the file: no
// authority then, never an exception before main.
std::string testAuthorityFile() {
    const char* path = std::getenv("HV_TEST_TLS_CA");
    std::error_code unreadable;
    return path && *path && std::filesystem::exists(path, unreadable) ? std::string(path) : std::string();
}

// Before anything can connect: the guard on, RTMP connections asked too, and
// the run's authority trusted by them.
const bool gGuardOn = [] {
    hv::net::LoopbackGuard::setEnabled(true);
    hv::rtmp::RtmpConnection::setConnectCheck(&hv::net::LoopbackGuard::allows);
    if (const std::string ca = testAuthorityFile(); !ca.empty()) hv::rtmp::RtmpConnection::setDefaultExtraCaFile(ca);
    return true;
}();

// Qt's connections: the system's authorities and the run's.
void trustForQtNetwork(const std::string& ca) {
    const QList<QSslCertificate> testCerts = QSslCertificate::fromPath(QString::fromStdString(ca));
    if (testCerts.isEmpty()) {
        hv::platformLog("test hooks: no certificate in %s", ca.c_str());
        return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslConfiguration::systemCaCertificates() + testCerts);
    QSslConfiguration::setDefaultConfiguration(config);
}

// Chromium's: the NSS database of the home the test runs in. Only in programs
// that carry the web engine, once per home.
void trustForWebPages(const std::string& ca) {
    if (!dlopen("libQt6WebEngineCore.so.6", RTLD_NOW | RTLD_NOLOAD)) return;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return;
    const std::filesystem::path db = std::filesystem::path(home) / ".pki/nssdb";
    const std::filesystem::path marker = db / "halvovida-test-ca";
    std::error_code ignored;
    if (std::filesystem::exists(marker, ignored)) return;
    std::filesystem::create_directories(db, ignored);
    // Tests of one run may share a home: one of them at a time writes the database.
    const int lock = ::open((db / ".halvovida-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return;
    ::flock(lock, LOCK_EX);
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock};
    if (std::filesystem::exists(marker, ignored)) return;
    const std::string where = "sql:" + db.string();
    if (!std::filesystem::exists(db / "cert9.db", ignored))
        hv::runProcess({"certutil", "-N", "-d", where, "--empty-password"}, {.timeoutSeconds = 30});
    const auto added = hv::runProcess(
        {"certutil", "-A", "-d", where, "-n", "Halvo Vida Test CA", "-t", "C,,", "-i", ca}, {.timeoutSeconds = 30});
    if (added.exitStatus == 0)
        QFile(QString::fromStdString(marker.string())).open(QIODevice::WriteOnly);
    else
        hv::platformLog("test hooks: certutil could not add the test authority (%d)", added.exitStatus);
}

// Under AddressSanitizer the GL drivers the application loaded stay mapped
// until the process ends. Mesa's driver (swrast_dri.so on the tests' Xvfb)
// keeps a block it reallocated in its own data and is unloaded when the
// application closes its display, before the leak check at exit: the check
// then finds the block unreachable and, the library gone, cannot name it to
// match tools/lsan.supp ("<unknown module>"). Kept mapped, the driver's data
// still holds its block; a leak of ours is reported as before.
void keepGlDriversMapped() {
#if defined(__SANITIZE_ADDRESS__)
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
            if (path.find("/dri/") != std::string_view::npos && path.ends_with("_dri.so"))
                static_cast<std::vector<std::string>*>(found)->emplace_back(path);
            return 0;
        },
        &drivers);
    // Outside the walk, which holds a lock of the loader's.
    for (const std::string& driver : drivers) dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

void atApplicationStart() {
    // Post routines run as the application goes, before it closes its display.
    qAddPostRoutine(keepGlDriversMapped);
    const std::string ca = testAuthorityFile();
    if (ca.empty()) return;
    trustForQtNetwork(ca);
    trustForWebPages(ca);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(atApplicationStart)
