#pragma once
// The redirect that ends a platform's sign-in page: the authorization code is
// taken from it only when it comes back to the page we named, over https,
// with the state we sent.
#include <optional>
#include <string>

class QUrl;

namespace hv {

// Whether `url` is the page `pageURL`: the same scheme, host (in any case),
// port (443 when none is written) and path.
bool isRedirectPage(const QUrl& url, const std::string& pageURL);

// The code of the redirect `address` to `pageURL` (scheme, host, port and
// path must match): taken only with our `state`, cut at the first "&" (the
// query's own "code" value) and percent-decoded; nullopt when the address is
// another page, has no code, or carries no or another state.
std::optional<std::string> redirectCode(const std::string& address, const std::string& pageURL,
                                        const std::string& state);

}  // namespace hv
