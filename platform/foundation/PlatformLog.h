#pragma once
// The platform layer's way to report. The platform knows nothing of the
// application's logger: the logger installs itself as the sink when it is
// created; until then lines go to standard error.
#include <functional>
#include <string>

namespace hv {

void setPlatformLogSink(std::function<void(const std::string& line)> sink);
void platformLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace hv
