#pragma once
// What the studio reports about itself and the system it runs on: the
// application's version, the machine's model (DMI), the system's version
// (os-release); the version of an installed component's bundle is read by
// foundation/BundleVersion.h.
#include <string>

#include "foundation/BundleVersion.h"

namespace hv {

namespace sysinfo {

// The application's short version string.
std::string appVersion();
// The machine's model: DMI product name (with vendor when known), else "unknown".
std::string hardwareModel();
std::string hardwareModelFrom(const std::string& dmiFolder);
// The system's version as major.minor.patch from os-release (VERSION_ID,
// padded with zeros), else the kernel release.
std::string systemVersionString();
std::string systemVersionFrom(const std::string& osReleaseText);

}  // namespace sysinfo

// The operating-system flags other subsystems read to pick styles: this
// system counts as the newest release, so all are set.
inline bool runningOn1012OrLater = true;
inline bool runningOn1014OrLater = true;
inline bool runningOn1015OrLater = true;

}  // namespace hv
