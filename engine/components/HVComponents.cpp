#include "engine/components/HVComponents.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "foundation/BundleVersion.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/BoundedValue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/Value.h"
#include "platform/ipc/HelperLaunch.h"

namespace fs = std::filesystem;

namespace hv {

namespace {

std::mutex gLock;  // guards the two below
fs::path gProgramDir;
std::vector<pid_t> gStarted;

constexpr const char* kAudioUnits[] = {"halvovida-audio.socket", "halvovida-audio.service"};
constexpr const char* kVideoUnits[] = {"halvovida-videoout.socket", "halvovida-videoout.service",
                                       "halvovida-virtualcam.service"};

bool writeText(const fs::path& file, const std::string& text) {
    const std::string error = writeFileAtomically(file, text);
    if (!error.empty()) HalvoLog("HalvoInstaller: %s", error.c_str());
    return error.empty();
}

bool writeBundle(const char* bundle, const std::string& version, const Value& programs) {
    Value info = {{"CFBundleVersion", version}, {"CFBundleName", fs::path(bundle).stem().string()}};
    for (auto& [key, value] : programs.items()) info[key] = value;
    return writeText(HVComponents::path(bundle) / "Info.json", info.dump(2) + "\n");
}

// A word of a unit file's command line: quoted, with the characters systemd
// would read otherwise escaped, so a folder's name cannot change the command
// (systemd expands "$" in the arguments only, not in the program's name).
std::string unitWord(const std::string& word, bool argument = false) {
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '%') quoted += '%';
        if (c == '$' && argument) quoted += '$';
        quoted += c;
    }
    return quoted + "\"";
}

// systemd refuses programs whose path holds quotes, backslashes or control
// characters; the studio then starts the helpers itself.
bool unitSafe(const std::filesystem::path& dir) {
    for (unsigned char c : dir.string())
        if (c < 32 || c == 127 || c == '"' || c == '\'' || c == '\\') return false;
    return true;
}

std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The launch record: which program serves which service.
std::string launchRecord(const fs::path& program) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Label</key>\n\t<string>com.halvo.HalvoAudioXPCHelper</string>\n"
           "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>" +
           xmlEscaped(program.string()) +
           "</string>\n\t</array>\n"
           "\t<key>MachServices</key>\n\t<dict>\n\t\t<key>com.halvo.HalvoVidaAudioXPCHelper</key>\n\t\t<true/>\n"
           "\t</dict>\n</dict>\n</plist>\n";
}

bool systemctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"systemctl", "--user"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.timeoutSeconds = 30;
    const ProcessResult result = runProcess(argv, options);
    if (result.exitStatus != 0)
        HalvoLog("HalvoInstaller: systemctl --user %s: %d %s", arguments.empty() ? "" : arguments[0].c_str(),
                 result.exitStatus, result.standardError.c_str());
    return result.exitStatus == 0;
}

// How an install meets the user units: written and started (an install the
// user asked for), or only written again where they exist (the studio
// following its own folder: the manager already runs what it runs).
enum class Units { Start, Rewrite };

void installUnits(const std::vector<HVComponents::UnitFile>& units, const std::vector<std::string>& toStart,
                  Units how) {
    if (units.empty()) {
        HalvoLog("HalvoInstaller: the studio's folder cannot be named in a user unit; the studio starts its helpers");
        return;
    }
    if (how == Units::Rewrite && !fs::exists(HVComponents::unitsDir() / units.front().name)) return;
    if (!ipc::userServiceManagerRuns()) return;
    for (const HVComponents::UnitFile& unit : units) writeText(HVComponents::unitsDir() / unit.name, unit.text);
    systemctl({"daemon-reload"});
    if (how == Units::Rewrite) return;
    std::vector<std::string> enable = {"enable", "--now"};
    enable.insert(enable.end(), toStart.begin(), toStart.end());
    systemctl(enable);
}

void removeUnits(const char* const* names, std::size_t count, const std::vector<std::string>& toStop) {
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) any = any || fs::exists(HVComponents::unitsDir() / names[i]);
    if (!any) return;
    if (ipc::userServiceManagerRuns()) {
        std::vector<std::string> disable = {"disable", "--now"};
        disable.insert(disable.end(), toStop.begin(), toStop.end());
        systemctl(disable);
    }
    std::error_code error;
    for (std::size_t i = 0; i < count; ++i) fs::remove(HVComponents::unitsDir() / names[i], error);
    if (ipc::userServiceManagerRuns()) systemctl({"daemon-reload"});
}

bool programsPresent(std::initializer_list<const char*> programs) {
    for (const char* program : programs) {
        const fs::path file = HVComponents::programDir() / program;
        if (::access(file.c_str(), X_OK) != 0) {
            HalvoLog("no aux exec");
            return false;
        }
    }
    return true;
}

int installAudio(Units units = Units::Start) {
    if (!programsPresent({HVComponents::kAudioProgram})) return HVComponents::kNoAuxExec;
    const fs::path program = HVComponents::programDir() / HVComponents::kAudioProgram;
    const Value programs = {{"Program", program.string()}};
    if (!writeBundle(HVComponents::kAudioHelperBundle, "1.0.8", programs) ||
        !writeBundle(HVComponents::kAudioDriverBundle, "1.0.8", programs) ||
        !writeText(HVComponents::path(HVComponents::kAudioLaunchRecord), launchRecord(program)))
        return HVComponents::kWriteFailed;
    installUnits(HVComponents::audioUnits(HVComponents::programDir()), {"halvovida-audio.socket"}, units);
    return 0;
}

int installVirtualCam(Units units = Units::Start) {
    if (!programsPresent({HVComponents::kVideoOutProgram, HVComponents::kVirtualCamProgram}))
        return HVComponents::kNoAuxExec;
    const Value programs = {{"Program", (HVComponents::programDir() / HVComponents::kVirtualCamProgram).string()},
                            {"Assistant", (HVComponents::programDir() / HVComponents::kVideoOutProgram).string()},
                            {"App", (HVComponents::programDir() / "halvovida").string()}};
    if (!writeBundle(HVComponents::kVirtualCamBundle, "1.0.9", programs)) return HVComponents::kWriteFailed;
    installUnits(HVComponents::videoUnits(HVComponents::programDir()),
                 {"halvovida-videoout.socket", "halvovida-virtualcam.service"}, units);
    return 0;
}

// A bundle's entry as written, whether or not its program is still there.
std::string recorded(const char* bundle, const char* key) {
    const Value info = parseBoundedJson(readWholeFile(HVComponents::path(bundle) / "Info.json"), kLocalMessageLimits,
                                        "A component's Info.json");
    return info.is_object() && info.contains(key) && info[key].is_string() ? info[key].get<std::string>() : "";
}

int removeAll(std::initializer_list<const char*> components) {
    std::error_code error;
    for (const char* component : components) fs::remove_all(HVComponents::path(component), error);
    return 0;
}

}  // namespace

fs::path HVComponents::componentsDir() { return paths::applicationSupportDir("HalvoVida") / "Components"; }

fs::path HVComponents::unitsDir() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const fs::path base = config && config[0] == '/' ? fs::path(config) : paths::homeDir() / ".config";
    return base / "systemd" / "user";
}

fs::path HVComponents::programDir() {
    std::lock_guard<std::mutex> hold(gLock);
    if (!gProgramDir.empty()) return gProgramDir;
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).parent_path();
}

void HVComponents::setProgramDir(fs::path dir) {
    std::lock_guard<std::mutex> hold(gLock);
    gProgramDir = std::move(dir);
}

int HVComponents::runTool(int command) {
    switch (command) {
    case kDoInstall:
        return installAudio();
    case kDoUninstall:
        removeUnits(kAudioUnits, std::size(kAudioUnits), {"halvovida-audio.socket", "halvovida-audio.service"});
        return removeAll({kAudioHelperBundle, kAudioDriverBundle, kAudioLaunchRecord});
    case kDoInstallDAL:
        return installVirtualCam();
    case kDoUninstallDAL:
        removeUnits(kVideoUnits, std::size(kVideoUnits),
                    {"halvovida-virtualcam.service", "halvovida-videoout.socket", "halvovida-videoout.service"});
        return removeAll({kVirtualCamBundle});
    default:
        HalvoLog("HalvoInstaller: Tool returned %d", -1);
        return -1;
    }
}

void HVComponents::followStudio() {
    // An install older than this studio's is the update prompt's to replace, not this.
    auto current = [](const char* bundle, double version) {
        return fs::exists(path(bundle)) && GetBundleVersion(path(bundle).string()) + 0.00005 >= version;
    };
    const fs::path dir = programDir();
    if (current(kVirtualCamBundle, 1.09) && recorded(kVirtualCamBundle, "App") != (dir / "halvovida").string()) {
        HalvoLog("HalvoInstaller: the Virtual Cam follows the studio to %s", dir.c_str());
        installVirtualCam(Units::Rewrite);
    }
    if (current(kAudioHelperBundle, 1.08) &&
        recorded(kAudioHelperBundle, "Program") != (dir / kAudioProgram).string()) {
        HalvoLog("HalvoInstaller: the audio helper follows the studio to %s", dir.c_str());
        installAudio(Units::Rewrite);
    }
}

std::string HVComponents::installedProgram(const char* bundle, const char* key) {
    const std::string program = recorded(bundle, key);
    if (program.empty() || program[0] != '/' || ::access(program.c_str(), X_OK) != 0) return {};
    return program;
}

std::vector<HVComponents::UnitFile> HVComponents::audioUnits(const fs::path& dir) {
    if (!unitSafe(dir)) return {};
    return {
        {"halvovida-audio.socket",
         "[Unit]\nDescription=Halvo Vida audio helper (its socket)\n\n"
         "[Socket]\nListenSequentialPacket=%t/halvovida/com.halvo.HalvoVidaAudioXPCHelper.sock\n"
         "SocketMode=0600\nDirectoryMode=0700\n\n[Install]\nWantedBy=sockets.target\n"},
        {"halvovida-audio.service",
         "[Unit]\nDescription=Halvo Vida audio helper\nRequires=halvovida-audio.socket\n\n"
         "[Service]\nExecStart=" +
             unitWord((dir / kAudioProgram).string()) + "\n"},
    };
}

std::vector<HVComponents::UnitFile> HVComponents::videoUnits(const fs::path& dir) {
    if (!unitSafe(dir)) return {};
    return {
        {"halvovida-videoout.socket",
         "[Unit]\nDescription=Halvo Vida video-out assistant (its socket)\n\n"
         "[Socket]\nListenSequentialPacket=%t/halvovida/com.halvo.HalvoVidaVideoOutAssistant2.sock\n"
         "SocketMode=0600\nDirectoryMode=0700\n\n[Install]\nWantedBy=sockets.target\n"},
        // The camera publisher comes with the assistant: the studio's first
        // connection starts both.
        {"halvovida-videoout.service",
         "[Unit]\nDescription=Halvo Vida video-out assistant\nRequires=halvovida-videoout.socket\n"
         "Wants=halvovida-virtualcam.service\n\n"
         "[Service]\nExecStart=" +
             unitWord((dir / kVideoOutProgram).string()) + " --app " + unitWord((dir / "halvovida").string(), true) +
             " --app-record " + unitWord((path(kVirtualCamBundle) / "Info.json").string(), true) + "\n"},
        {"halvovida-virtualcam.service",
         "[Unit]\nDescription=Halvo Vida Virtual Cam (the PipeWire camera)\n"
         "Wants=pipewire.service\nAfter=pipewire.service\n\n"
         "[Service]\nExecStart=" +
             unitWord((dir / kVirtualCamProgram).string()) +
             "\nRestart=on-failure\n\n"
             "[Install]\nWantedBy=default.target\n"},
    };
}

void HVComponents::rememberStarted(pid_t pid) {
    if (pid <= 0) return;
    std::lock_guard<std::mutex> hold(gLock);
    gStarted.push_back(pid);
}

void HVComponents::endStarted() {
    std::vector<pid_t> started;
    {
        std::lock_guard<std::mutex> hold(gLock);
        started.swap(gStarted);
    }
    for (pid_t pid : started) ::kill(pid, SIGTERM);
}

}  // namespace hv
