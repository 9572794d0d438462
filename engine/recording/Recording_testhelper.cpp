// Recording_testhelper <mode> <arguments>: recordings that a test kills, or
// that run out of disk, in a process of their own. Each mode writes one status
// letter to its standard output.
//
//   recorder <dir> <recordings folder>  records the first 6.5 s of the test
//       program through a ProgramRecorder (documents and movies in <dir>, the
//       clock at 2024-05-01 10:20:30 UTC), then writes "w" ("f": it could not
//       start) and waits to be killed
//   writer <movie>                      writes the first 6 s straight through a
//       movie writer, then writes "k" ("f": it failed) and waits to be killed
//   full-disk <movie>                   writes the whole program with the file
//       size limited to 250 kB, finishes, writes "k" (all written and
//       finished), "c" (finishing failed), "a" (appending failed) or "n"
//       (could not start), and exits
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "engine/recording/ProgramRecorder.h"
#include "engine/recording/ProgramRecordingSamples.h"
#include "platform/avio/ProgramMovieWriter.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/RecordingProgramSamples.h"
#include "engine/SettingsKeys.h"

namespace {

namespace fs = std::filesystem;
using namespace hv;

constexpr std::time_t kStart = 1714558830;  // 2024-05-01 10:20:30 UTC

void answer(char status) {
    if (::write(STDOUT_FILENO, &status, 1) != 1) ::_exit(1);
}

[[noreturn]] void waitToBeKilled() {
    for (;;) ::pause();
}

const std::vector<test::RecordingProgramSample>& programSamples() {
    static const auto samples = test::makeRecordingProgramSamples(10.0);
    return samples;
}

bool writeProgram(avio::ProgramMovieWriter& writer, double until) {
    for (const auto& s : programSamples()) {
        if (s.sendTime() >= until) break;
        const bool ok =
            s.video ? appendProgramVideoSample(writer, *s.sample) : appendProgramAudioSample(writer, *s.sample);
        if (!ok) return false;
    }
    return true;
}

int recordThroughTheRecorder(const fs::path& dir, const fs::path& folder) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    if (programSamples().empty()) {
        answer('f');
        return 1;
    }
    UserDefaults defaults(dir / "defaults.json");
    defaults.setString(kRecordFolderKey, folder.string());
    ProgramRecorder::Options options;
    options.environment = {[dir] { return dir / "Documents"; }, [dir] { return dir / "Videos"; },
                           [] { return kStart; }};
    ProgramRecorder::EngineHooks hooks;
    hooks.lastVideoTime = [] { return std::int64_t(0); };
    hooks.forceKeyFrame = [] {};
    hooks.recordOnly = [] { return true; };
    hooks.pauseEngine = [](bool) {};
    hooks.multitrackRecorder = []() -> std::shared_ptr<HVMultitrackRecording> { return nullptr; };
    ProgramRecorder recorder(defaults, nullptr, hooks, options);
    recorder.files().setStreamName("Halvo Vida Recording");
    if (!recorder.startRecording()) {
        answer('f');
        return 1;
    }
    for (const auto& s : programSamples()) {
        if (s.sendTime() >= 6.5) break;
        s.video ? recorder.recordVideoSample(s.sample) : recorder.recordAudioSample(s.sample);
    }
    answer('w');
    waitToBeKilled();
}

int writeUntilKilled(const std::string& path) {
    std::string error;
    auto writer = avio::ProgramMovieWriter::create(path, &error);
    const bool ok = writer && writer->startWriting(&error) && writeProgram(*writer, 6.0);
    answer(ok ? 'k' : 'f');
    waitToBeKilled();
}

int writeOntoAFullDisk(const std::string& path) {
    // The samples first: their frames live in shared memory, which the limit
    // below would refuse to grow too.
    if (programSamples().empty()) {
        answer('n');
        return 0;
    }
    // The file may not grow beyond 250 kB: as on a full disk, writes then fail.
    const rlimit limit{250000, 250000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    std::string error;
    auto writer = avio::ProgramMovieWriter::create(path, &error);
    if (!writer || !writer->startWriting(&error)) {
        answer('n');
        return 0;
    }
    const bool appended = writeProgram(*writer, 1e9);
    const bool finished = writer->finishWriting(&error);
    answer(appended ? (finished ? 'k' : 'c') : 'a');
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "recorder" && argc == 4) return recordThroughTheRecorder(argv[2], argv[3]);
    if (mode == "writer" && argc == 3) return writeUntilKilled(argv[2]);
    if (mode == "full-disk" && argc == 3) return writeOntoAFullDisk(argv[2]);
    return 2;
}
