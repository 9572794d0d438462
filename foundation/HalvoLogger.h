#pragma once
// The run's log file and the log functions every part of the system calls.
// Formats are printf-style.
//
// One app-wide default logger receives what HalvoLog, HalvoErrorLog and
// HalvoLogDeferred format. While there is none, those functions write nothing
// to any file (HalvoErrorLog still prints its console line).
//
// Every line, the platform layer's too, passes through the one redactor
// (redactSecrets) before it is written anywhere: code that receives a token,
// a code or a key calls rememberSecret with it at once.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Redactor.h"

void HalvoLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void HalvoErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Keeps the line in memory; it reaches the file, with the time of this call,
// just before the next ordinary line. Costs no file write on the calling thread.
void HalvoLogDeferred(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace hv {

class HalvoLogger {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Starts another program (argv only); used to show the log file.
    using Opener = std::function<void(const std::vector<std::string>& argv)>;

    // Creates a logger and makes it the app-wide default, replacing any earlier
    // one. It also becomes the sink of the platform layer's log lines.
    static std::shared_ptr<HalvoLogger> createDefaultLoggerToFile(bool toFile, bool toStdOut);
    // The current default logger, or null.
    static std::shared_ptr<HalvoLogger> defaultLogger();
    // Replaces the default (null: no default, platform lines go to stderr again).
    static void setDefaultLogger(std::shared_ptr<HalvoLogger> logger);
    static std::string getAppName();  // "HalvoVida"

    // The log folder is always the one of "HalvoVida"; `appName` begins the file
    // names (other programs of the system pass their own). With the file on, the
    // run's file is created at once.
    HalvoLogger(bool toFile, bool toStdOut, std::string appName = getAppName(), Clock clock = {});
    // Pending deferred lines are written before the file is closed.
    ~HalvoLogger();
    HalvoLogger(const HalvoLogger&) = delete;
    HalvoLogger& operator=(const HalvoLogger&) = delete;

    void log(const std::string& message);
    void log(const std::string& message, bool defer);

    void createLogFile();
    void markLog();
    void flush();

    void setLogToConsole(bool on) { mLogToConsole = on; }
    void setLogToStdOut(bool on) { mLogToStdOut = on; }
    void setLogToFile(bool on);
    void setLogFileLocation(const std::string& folder);

    void openLogFile();
    void revealLogFile();

    bool logToConsole() const { return mLogToConsole; }
    bool logToFile() const { return mLogToFile; }
    bool logToStdOut() const { return mLogToStdOut; }
    const std::string& appName() const { return mAppName; }
    std::string logFileLocation() const;
    // Empty until a file exists.
    std::string logFilePath() const;

    // Tests and embedders may replace how files are shown (default: xdg-open).
    void setOpener(Opener opener);

private:
    std::string timeStamp() const;
    void createLogFileLocked();
    void markLogLocked();
    void flushLocked();
    void closeFileLocked();
    void writeLocked(const std::string& text);
    std::string existingLogFile();
    // Hands `path` to the desktop's opener (or the one tests install).
    void openWithDesktop(const std::string& path);

    std::atomic<bool> mLogToConsole{false};
    std::atomic<bool> mLogToFile{false};
    std::atomic<bool> mLogToStdOut{false};
    const std::string mAppName;
    std::string mLogFileLocation;
    std::string mLogFilePath;
    int mFileHandle = -1;
    mutable std::mutex mLogLock;
    std::string mDeferredLog;
    Clock mClock;
    std::mutex mOpenerLock;
    Opener mOpener;
};

}  // namespace hv
