#pragma once
// The order people expect in a file list, shared by the input list and the
// capture cards' mode list.
#include <string>

namespace hv {

// Case-insensitive, digit runs compared as numbers; equal but for case: a
// stable, case-sensitive tie-break.
bool namesInOrder(const std::string& a, const std::string& b);

}  // namespace hv
