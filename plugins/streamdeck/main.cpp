// HalvoVidaStreamDeck: the Stream Deck plug-in's program. The host starts it
// with four pairs of arguments in any order:
//
//   HalvoVidaStreamDeck -port <n> -pluginUUID <id> -registerEvent <event> -info <json>
//
// It logs into the studio's log folder (files named "HalvoVidaStreamDeck…"),
// talks to the host over its WebSocket and to the studio through the
// remote-control bridge, and ends with status 0 when the host closes the
// socket (1 when the arguments are wrong).
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Paths.h"
#include "plugins/streamdeck/HVRemoteControllerReceiver.h"
#include "plugins/streamdeck/MyStreamDeckPlugin.h"
#include "plugins/streamdeck/StreamDeckConnection.h"

namespace {

struct Arguments {
    int port = 0;
    std::string pluginUUID, registerEvent, info;
};

Arguments readPairs(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "-port") arguments.port = std::atoi(value.c_str());
        else if (name == "-pluginUUID") arguments.pluginUUID = value;
        else if (name == "-registerEvent") arguments.registerEvent = value;
        else if (name == "-info") arguments.info = value;
    }
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr, "Invalid number of parameters %d instead of 9\n", argc);
        return 1;
    }
    const Arguments arguments = readPairs(argc, argv);
    // The plug-in shows no window: fonts and images only.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);

    auto logger = std::make_shared<hv::HalvoLogger>(true, false, "HalvoVidaStreamDeck");
    hv::HalvoLogger::setDefaultLogger(logger);
    HalvoLog("starting up with port %d, pluginUUID %s, registerEvent %s, and info %s", arguments.port,
             arguments.pluginUUID.c_str(), arguments.registerEvent.c_str(), arguments.info.c_str());
    if (arguments.port == 0) {
        std::fputs("Invalid port number", stderr);
        return 1;
    }
    if (arguments.pluginUUID.empty()) {
        std::fputs("Invalid plugin UUID", stderr);
        return 1;
    }
    if (arguments.registerEvent.empty()) {
        std::fputs("Invalid registerEvent", stderr);
        return 1;
    }

    // The pictures lie beside the program in the plug-in's folder.
    const std::filesystem::path folder = QCoreApplication::applicationDirPath().toStdString();
    hv::streamdeck::HVRemoteControllerReceiver::Options remoteOptions;
    remoteOptions.accessFile = hv::paths::runtimeDir() / "remote-bridge.json";

    std::unique_ptr<hv::streamdeck::MyStreamDeckPlugin> plugin;
    hv::streamdeck::StreamDeckConnection connection(
        arguments.port, arguments.pluginUUID, arguments.registerEvent,
        [&plugin](const hv::streamdeck::StreamDeckEvent& event) { plugin->handle(event); },
        [] { QCoreApplication::exit(0); });
    hv::streamdeck::MyStreamDeckPlugin::Options options;
    options.pictureFolder = folder;
    options.makeRemote = [remoteOptions](std::function<void()> resolved) {
        return std::make_unique<hv::streamdeck::HVRemoteControllerReceiver>(remoteOptions, std::move(resolved));
    };
    plugin = std::make_unique<hv::streamdeck::MyStreamDeckPlugin>(options, connection);

    HalvoLog("Connecting to localhost on port %d", arguments.port);
    connection.connectToHost();
    const int status = QCoreApplication::exec();
    plugin.reset();
    return status;
}
