#pragma once
// The stand-in NDI runtime (libfakendi, tests/support/fakendi) set up for one
// test: a runtime folder holding it as libndi.so.4, and the script folder it
// reads. environment() gives the variables a program needs to find both;
// install() sets them in this process.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "tests/support/TestEnv.h"

namespace hv::test {

class FakeNdiNetwork {
public:
    FakeNdiNetwork() {
        std::filesystem::create_directories(runtimeFolder());
        std::filesystem::create_directories(scriptFolder());
        std::filesystem::create_symlink(HV_FAKENDI_LIBRARY, runtimeFolder() / "libndi.so.4");
        setScript(Value::object());
    }
    std::filesystem::path runtimeFolder() const { return mDir.path() / "runtime"; }
    std::filesystem::path scriptFolder() const { return mDir.path() / "network"; }

    std::vector<std::string> environment() const {
        return {"NDI_RUNTIME_DIR_V4=" + runtimeFolder().string(), "HV_FAKENDI_DIR=" + scriptFolder().string()};
    }
    // This process finds the fake through its environment.
    void install() const {
        setenv("NDI_RUNTIME_DIR_V4", runtimeFolder().c_str(), 1);
        setenv("HV_FAKENDI_DIR", scriptFolder().c_str(), 1);
    }

    // Replaces the script whole (see FakeNdi.cpp for its keys).
    void setScript(const Value& script) {
        mScript = script;
        const std::filesystem::path path = scriptFolder() / "script.json", temporary = path.string() + ".new";
        {
            std::ofstream out(temporary);
            out << script.dump(1);
        }
        std::filesystem::rename(temporary, path);
    }
    const Value& script() const { return mScript; }
    // What the fake recorded in every process that loaded it:
    // {"senders": [...], "receivers": [...]}.
    Value sent() const {
        Value all = {{"senders", Value::array()}, {"receivers", Value::array()}};
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(scriptFolder())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("sent-", 0) == 0 && entry.path().extension() == ".json") files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& file : files) {
            const Value parsed = Value::parse(readFileText(file), nullptr, false);
            if (!parsed.is_object()) continue;
            for (const char* kind : {"senders", "receivers"})
                for (const Value& record : parsed.value(kind, Value::array())) all[kind].push_back(record);
        }
        return all;
    }

    // The processes that ended while one of their threads was still inside
    // a waiting call of the fake (their pids).
    std::vector<std::string> endedInsideACall() const {
        std::vector<std::string> pids;
        for (const auto& entry : std::filesystem::directory_iterator(scriptFolder())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("inside-at-exit-", 0) == 0) pids.push_back(name.substr(15));
        }
        return pids;
    }

    // A source record of the script.
    static Value source(const std::string& name, const std::string& url, const std::string& fourcc = "UYVY",
                        int width = 320, int height = 180, std::vector<int> colour = {255, 0, 0, 255}) {
        return Value{{"name", name},
                     {"url", url},
                     {"video", {{"fourcc", fourcc}, {"width", width}, {"height", height}, {"color", colour}}}};
    }

private:
    TempDir mDir;
    Value mScript;
};

}  // namespace hv::test
