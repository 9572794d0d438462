#include "helpers/exchange/ServiceSetup.h"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "helpers/exchange/ExchangeScripts.h"
#include "platform/foundation/Paths.h"

namespace hv::exchange {
namespace {

std::string ask(std::istream& in, std::ostream& out, const std::string& question, const std::string& current) {
    out << question;
    if (!current.empty()) out << " [" << current << "]";
    out << ": " << std::flush;
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line.empty() ? current : line;
}

std::string askSecret(std::istream& in, std::ostream& out, const std::string& question, bool terminal) {
    out << question << ": " << std::flush;
    termios saved {};
    const bool hide = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (hide) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(in, line);
    if (hide) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        out << "\n";
    }
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// systemd's quoting of one word of a command line.
std::string quoted(const std::string& word) {
    std::string text = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') text += '\\';
        if (c == '%') text += '%';
        text += c;
    }
    return text + "\"";
}

}  // namespace

std::string setPlatformOnTerminal(const std::string& platform, ExchangeConfig& config, std::istream& in,
                                  std::ostream& out, bool terminal) {
    bool known = false;
    for (const char* name : kPlatforms) known = known || platform == name;
    if (!known) return "unknown platform \"" + platform + "\" (twitch, restream, switchboard or facebook)";
    const Value stored = config.settings(platform);
    const auto current = [&stored](const char* key, const std::string& fallback) {
        return stored.contains(key) && stored[key].is_string() ? stored[key].get<std::string>() : fallback;
    };
    out << platformTitle(platform) << ": the application you registered with the platform.\n";
    Value settings = Value::object();
    settings["client_id"] = ask(in, out, "Client id", current("client_id", ""));
    const std::string secret = askSecret(in, out, "Client secret (Enter keeps the stored one)", terminal);
    settings["redirect_uri"] = ask(in, out, "Redirect URI", current("redirect_uri", ""));
    const std::string endpoint =
        ask(in, out, "Token endpoint (host and path)", current("token_endpoint", defaultTokenEndpoint(platform)));
    if (!endpoint.empty() && tokenEndpointURL(endpoint).empty())
        return "the token endpoint must be a host and a path, without a scheme (https is always used)";
    settings["token_endpoint"] = endpoint;
    if (settings["client_id"].get<std::string>().empty()) return "a client id is needed";
    if (settings["redirect_uri"].get<std::string>().empty() && redirectUriRequired(platform))
        return "a redirect URI is needed: " + platformTitle(platform) + " refuses a sign-in without it";
    return config.store(platform, settings, secret);
}

std::filesystem::path userUnitFile() {
    return paths::defaultsFile("HalvoVida").parent_path().parent_path() / "systemd" / "user" /
           "halvovida-exchange.service";
}

std::string userUnitText(const std::filesystem::path& program, unsigned port) {
    return "[Unit]\n"
           "Description=Halvo Vida token-exchange service\n"
           "\n"
           "[Service]\n"
           "ExecStart=" + quoted(program.string()) + " --port " + std::to_string(port) + "\n"
           "Restart=on-failure\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

}  // namespace hv::exchange
