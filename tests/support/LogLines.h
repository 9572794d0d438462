#pragma once
// Routes HalvoLog into a log file in a temporary folder while it lives and
// reads the lines back, without their time stamps or with the times they hold.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/HalvoLogger.h"
#include "tests/support/TestEnv.h"

namespace hv::test {

class LogLines {
public:
    LogLines() {
        const char* previous = std::getenv("XDG_STATE_HOME");
        if (previous) mPrevious = previous;
        setenv("XDG_STATE_HOME", mState.path().c_str(), 1);
        mLogger = std::make_shared<HalvoLogger>(true, false);
        HalvoLogger::setDefaultLogger(mLogger);
        mSkipped = all().size();
    }
    ~LogLines() {
        HalvoLogger::setDefaultLogger(nullptr);
        if (mPrevious.empty()) {
            unsetenv("XDG_STATE_HOME");
        } else {
            setenv("XDG_STATE_HOME", mPrevious.c_str(), 1);
        }
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // The messages logged since the object was made.
    std::vector<std::string> messages() {
        std::vector<std::string> lines = all();
        return std::vector<std::string>(lines.begin() + long(mSkipped), lines.end());
    }
    // The messages since then with the second of the day each was logged at.
    std::vector<std::pair<double, std::string>> timedMessages() {
        std::vector<std::pair<double, std::string>> timed;
        for (const std::string& line : all(true)) {
            // "YYYY-MM-DD HH:MM:SS.mmm " before the message; -1 for a line without it.
            const bool stamped = line.size() > 24 && line[4] == '-' && line[13] == ':' && line[19] == '.';
            const double at = stamped ? std::stoi(line.substr(11, 2)) * 3600.0 + std::stoi(line.substr(14, 2)) * 60.0 +
                                            std::stod(line.substr(17, 6))
                                      : -1;
            timed.emplace_back(at, line.size() > 24 ? line.substr(24) : line);
        }
        timed.erase(timed.begin(), timed.begin() + long(std::min(mSkipped, timed.size())));
        return timed;
    }
    // Whether some message since then contains `part`.
    bool contains(const std::string& part) {
        for (const std::string& line : messages()) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

    // The folder the log files are in.
    const std::filesystem::path& folder() const { return mState.path(); }

private:
    std::vector<std::string> all(bool stamped = false) {
        mLogger->flush();
        std::ifstream file(mLogger->logFilePath());
        std::vector<std::string> lines;
        std::string line;
        std::getline(file, line);  // header
        while (std::getline(file, line)) lines.push_back(stamped || line.size() <= 24 ? line : line.substr(24));
        return lines;
    }

    TempDir mState;
    std::string mPrevious;
    std::shared_ptr<HalvoLogger> mLogger;
    std::size_t mSkipped = 0;
};

}  // namespace hv::test
