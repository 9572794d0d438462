#pragma once

// Chromium inside the web engine frees some of its own objects through a base
// of another size, which AddressSanitizer reports; that is not this code's.
// Included by the test files that start the web engine (once per program is
// enough; the definition is weak, so several test programs may each carry it).
extern "C" __attribute__((weak, used)) const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
