#pragma once
// Start-up of the targets that read the studio's own records: the data,
// settings, state and cache folders in the scratch folder, an offscreen Qt
// application for pictures and fonts, and a logger that writes nowhere.
#include <QGuiApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "foundation/HalvoLogger.h"
#include "tests/fuzz/FuzzSupport.h"

namespace hv::fuzz {

// Returns the home folder whose XDG folders the studio now uses.
inline std::filesystem::path startQuietStudio(const char* programName) {
    const std::filesystem::path home = scratchFolder() / "home";
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(programName), nullptr};
    static QGuiApplication* application = new QGuiApplication(argc, argv);
    (void)application;
    auto logger = std::make_shared<HalvoLogger>(false, false);
    logger->setLogToConsole(false);
    HalvoLogger::setDefaultLogger(logger);
    silencePlatformLog();
    return home;
}

}  // namespace hv::fuzz
