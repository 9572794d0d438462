#pragma once
// What the main window controller uses of the helper processes: the sharing
// window is a child process reading the lines of
// helpers/sharing/SharingWindowLines.h on its standard input; this is where
// the controller writes them.
#include <string>

namespace hv {

class AppSharingPipe {
public:
    virtual ~AppSharingPipe() = default;
    // Writes one line (as made by hv::sharing); false when the child is gone.
    virtual bool writeLine(const std::string& line) = 0;
    // Writes the last line: every later write is ignored.
    virtual void writeLastLine(const std::string& line) = 0;
};

}  // namespace hv
