#pragma once
// Small system look-ups: the running system's version and the user's processes
// of a given name.
#include <cstdint>

#include <sys/types.h>

// True when the system is macOS 10.11; never on this system.
bool IsMacOS1011();

// Fills `pids` with the ids of the calling user's processes whose command name
// matches `processName` in its first 16 characters (the full name is used even
// where the kernel keeps only 15). Stops at `capacity`.
// Returns 0 when at least one process was found, -1 when none, -2 for a missing
// name, array or count or a capacity of 0, -3 when the process list cannot be
// read (*lookupError then holds the system error number).
// The array (capacity entries), *matchCount and *lookupError are cleared first.
int32_t GetPIDsForProcessName(const char* processName, pid_t pids[], unsigned int capacity, unsigned int* matchCount,
                              int32_t* lookupError = nullptr);

// The same look-up under the name other subsystems use.
inline int32_t pidsOfUserProcessesNamed(const char* processName, pid_t pids[], unsigned int capacity,
                                        unsigned int* matchCount, int32_t* lookupError = nullptr) {
    return GetPIDsForProcessName(processName, pids, capacity, matchCount, lookupError);
}
