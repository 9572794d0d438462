#pragma once
// Standard error of the test process written into a file while the object
// lives, so a test that runs the studio in its own process can search what
// the studio (and Qt) printed there, as it searches the log files. When it
// goes, standard error is put back and what the file holds is printed on it,
// so the test's output keeps it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace hv::test {

class StandardErrorFile {
public:
    explicit StandardErrorFile(const std::filesystem::path& file) : mFile(file) {
        std::filesystem::create_directories(file.parent_path());
        std::cerr.flush();
        std::fflush(stderr);
        mSaved = ::dup(STDERR_FILENO);
        const int into = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (into >= 0 && mSaved >= 0) ::dup2(into, STDERR_FILENO);
        if (into >= 0) ::close(into);
    }
    ~StandardErrorFile() {
        std::cerr.flush();
        std::fflush(stderr);
        if (mSaved < 0) return;
        ::dup2(mSaved, STDERR_FILENO);
        ::close(mSaved);
        std::ifstream in(mFile, std::ios::binary);
        std::cerr << std::string(std::istreambuf_iterator<char>(in), {});
    }
    StandardErrorFile(const StandardErrorFile&) = delete;
    StandardErrorFile& operator=(const StandardErrorFile&) = delete;

private:
    std::filesystem::path mFile;
    int mSaved = -1;
};

}  // namespace hv::test
