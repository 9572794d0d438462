// halvovida-exchange: the user's own token-exchange service for the studio.
//
//   halvovida-exchange [--address A] [--port N] [--access-file F] [--end-with-parent]
//   halvovida-exchange --set twitch|restream|switchboard
//   halvovida-exchange --install-unit [--port N]
//
// Serving: HTTPS on A (127.0.0.1 by default) and port N (a free one by
// default) with the service's own certificate; the port, the caller token and
// the certificate's SHA-256 go to the access file (by default
// exchange-<port>.json in the private runtime folder). It ends on SIGTERM or
// SIGINT, and with --end-with-parent also when the program that started it ends.
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSocketNotifier>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "helpers/exchange/ExchangeServer.h"
#include "helpers/exchange/ServiceSetup.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SignalPipe.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Redactor.h"
#include "platform/keychain/SecretServiceStore.h"
#include "platform/net/NetworkAccess.h"

namespace {

// Every line, secrets masked, to the service's own log file in the studio's log folder.
void logToFile() {
    const std::filesystem::path folder = hv::paths::logsDir("HalvoVida");
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    static std::ofstream file(folder / "halvovida-exchange.log", std::ios::app);
    static std::mutex lock;
    std::filesystem::permissions(folder / "halvovida-exchange.log", std::filesystem::perms(0600), ignored);
    hv::setPlatformLogSink([](const std::string& line) {
        const std::string safe = hv::redactSecrets(line);
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
        std::lock_guard<std::mutex> hold(lock);
        file << stamp << " " << safe << "\n" << std::flush;
        std::fprintf(stderr, "%s\n", safe.c_str());
    });
}

int usage() {
    std::fprintf(stderr,
                 "usage: halvovida-exchange [--address A] [--port N] [--access-file F] [--end-with-parent]\n"
                 "       halvovida-exchange --set twitch|restream|switchboard\n"
                 "       halvovida-exchange --install-unit [--port N]\n");
    return 2;
}

std::filesystem::path selfPath() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

}  // namespace

int main(int argc, char** argv) {
    const pid_t parent = ::getppid();
    QCoreApplication application(argc, argv);
    hv::exchange::ExchangeServer::Options options;
    std::string setPlatform;
    bool installUnit = false, endWithParent = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--address" && hasValue) {
            options.address = argv[++i];
        } else if (argument == "--port" && hasValue) {
            const long port = std::strtol(argv[++i], nullptr, 10);
            if (port < 0 || port > 65535) return usage();
            options.port = std::uint16_t(port);
        } else if (argument == "--access-file" && hasValue) {
            options.accessFile = argv[++i];
        } else if (argument == "--set" && hasValue) {
            setPlatform = argv[++i];
        } else if (argument == "--install-unit") {
            installUnit = true;
        } else if (argument == "--end-with-parent") {
            endWithParent = true;
        } else {
            return usage();
        }
    }

    hv::keychain::SecretServiceStore keyring;
    hv::exchange::ExchangeConfig config(hv::exchange::ExchangeConfig::defaultFile(), keyring);
    if (!setPlatform.empty()) {
        const std::string error =
            hv::exchange::setPlatformOnTerminal(setPlatform, config, std::cin, std::cout, ::isatty(STDIN_FILENO));
        if (!error.empty()) {
            std::fprintf(stderr, "halvovida-exchange: %s\n", error.c_str());
            return 1;
        }
        std::printf("Stored. The client secret is in your keyring.\n");
        return 0;
    }
    if (installUnit) {
        const unsigned port = options.port ? options.port : 8443;
        const std::filesystem::path unit = hv::exchange::userUnitFile();
        if (std::string error = hv::writeFileAtomically(unit, hv::exchange::userUnitText(selfPath(), port));
            !error.empty()) {
            std::fprintf(stderr, "halvovida-exchange: cannot write %s: %s\n", unit.c_str(), error.c_str());
            return 1;
        }
        std::printf("%s\nStart it with: systemctl --user daemon-reload && systemctl --user enable --now "
                    "halvovida-exchange\nThen set the studio's exchange host to 127.0.0.1:%u.\n",
                    unit.c_str(), port);
        return 0;
    }

    logToFile();
    const int stopFd = hv::SignalPipe::install();
    if (stopFd < 0) return 1;
    QSocketNotifier stopSignals(stopFd, QSocketNotifier::Read);
    QObject::connect(&stopSignals, &QSocketNotifier::activated, &application, &QCoreApplication::quit);

    auto certificate = hv::exchange::ServiceCertificate::loadOrMake(hv::exchange::ServiceCertificate::defaultFile(),
                                                                    keyring, options.address);
    std::unique_ptr<QNetworkAccessManager> network = hv::net::makeNetworkAccessManager();
    hv::exchange::ExchangeServer server(options, config, std::move(certificate), *network);
    std::string error;
    if (!server.start(&error)) {
        hv::platformLog("exchange: not started: %s", error.c_str());
        return 1;
    }
    std::printf("PORT %u\n", unsigned(server.port()));
    std::fflush(stdout);
    QTimer watchdog;
    if (endWithParent) {
        QObject::connect(&watchdog, &QTimer::timeout, [parent] {
            if (::getppid() != parent) QCoreApplication::quit();
        });
        watchdog.start(1000);
    }
    return QCoreApplication::exec();
}
