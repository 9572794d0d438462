// Linked into test programs and the studio's test twin only.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <cstdlib>
#include <filesystem>
#include <string>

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

void atApplicationStart() {
    const std::string ca = testAuthorityFile();
    if (ca.empty()) return;
    trustForQtNetwork(ca);
    trustForWebPages(ca);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(atApplicationStart)
