#pragma once
// The run's log file and the log functions every part of the system calls.
// Formats are printf-style.

void HalvoLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void HalvoErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void HalvoLogDeferred(const char* format, ...) __attribute__((format(printf, 1, 2)));
