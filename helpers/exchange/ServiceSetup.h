#pragma once
// The user's side of halvovida-exchange besides running it: entering a
// platform application on the terminal (`--set twitch`), and the systemd
// user unit that starts the service with the session (`--install-unit`).
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>

#include "helpers/exchange/ExchangeConfig.h"

namespace hv::exchange {

// Asks for the client id, the client secret (not echoed on a terminal), the
// redirect URI and the token endpoint; Enter keeps what is stored. An error
// text, empty when stored.
std::string setPlatformOnTerminal(const std::string& platform, ExchangeConfig& config, std::istream& in,
                                  std::ostream& out, bool terminal);

// ${XDG_CONFIG_HOME:-~/.config}/systemd/user/halvovida-exchange.service
std::filesystem::path userUnitFile();
// The unit's text: `program` started with the port, restarted on failure.
std::string userUnitText(const std::filesystem::path& program, unsigned port);

}  // namespace hv::exchange
