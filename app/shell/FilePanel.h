#pragma once
// The open panel for one existing file of the given kinds, as a sheet on
// `window`: titled with the message, whose filter lists the extensions, and
// an "Open" button. `done` gets the chosen path, or nothing when cancelled.
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace hv {

void openFilePanel(QWidget* window, const std::string& message, const std::vector<std::string>& extensions,
                   std::function<void(std::optional<std::string>)> done);

}  // namespace hv
