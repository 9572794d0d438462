#pragma once
// The studio's helpers and plug-ins as installed components, per user and
// without root: the installer's four commands (`runTool`) write or remove
// the bundles under ${XDG_DATA_HOME:-~/.local/share}/HalvoVida/Components/
// (each an Info.json with its CFBundleVersion and the program it stands for,
// a program installed beside the studio's) and the audio helper's launch
// record; where a systemd user manager answers, also the user units that
// start the helpers on demand: the assistants when the studio first connects
// to their sockets, the camera publisher with the video-out assistant (and at
// each login). Units the user's manager runs are the manager's: the studio
// never stops them, only an uninstall does.
//
// Where no user manager runs, the clients start the helpers themselves
// (ipc::connectOrLaunch) from the programs the bundles name, and the studio
// ends the ones it started when it quits (`endStarted`).
//
// The installed files name the studio's program and its helpers' by path; a
// studio started from another folder rewrites them at start (`followStudio`),
// so the helpers know it.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace hv {

class HVComponents {
public:
    enum Command { kDoInstall = 1, kDoUninstall = 2, kDoInstallDAL = 3, kDoUninstallDAL = 4 };
    // A helper program is missing beside the studio.
    static constexpr int kNoAuxExec = -1004;
    static constexpr int kWriteFailed = -1005;

    static constexpr const char* kAudioHelperBundle = "HalvoVidaAudioXPCHelper.xpc";
    static constexpr const char* kAudioDriverBundle = "HalvoVidaAudio.driver";
    static constexpr const char* kAudioLaunchRecord = "com.halvo.HalvoAudioXPCHelper.plist";
    static constexpr const char* kVirtualCamBundle = "HalvoVidaVirtualCam.plugin";
    static constexpr const char* kAudioProgram = "halvovida-audio";
    static constexpr const char* kVideoOutProgram = "halvovida-videoout";
    static constexpr const char* kVirtualCamProgram = "halvovida-virtualcam";

    static std::filesystem::path componentsDir();
    static std::filesystem::path path(const char* component) { return componentsDir() / component; }
    // Where the user units go: ${XDG_CONFIG_HOME:-~/.config}/systemd/user.
    static std::filesystem::path unitsDir();
    // The folder of the studio's program (the helpers' programs lie beside it).
    static std::filesystem::path programDir();
    static void setProgramDir(std::filesystem::path dir);  // tests

    // Runs one of the four commands; 0 on success.
    static int runTool(int command);

    // The program an installed bundle names ("Program", or `key`); empty when
    // the bundle or its program is missing.
    static std::string installedProgram(const char* bundle, const char* key = "Program");

    // The unit files' texts for the programs in `dir` (tests verify them);
    // none when systemd could not name a program there.
    struct UnitFile {
        std::string name, text;
    };
    static std::vector<UnitFile> audioUnits(const std::filesystem::path& dir);
    static std::vector<UnitFile> videoUnits(const std::filesystem::path& dir);

    // The studio's installed components name this studio's programs: those
    // that name another folder's are written again for this one (their user
    // units too, reloaded); nothing is installed that was not.
    static void followStudio();

    // Remembers a helper the studio started itself, to end it at quit.
    static void rememberStarted(pid_t pid);
    // Ends the helpers this studio started itself (by pid); units are left to
    // their manager.
    static void endStarted();
};

}  // namespace hv
