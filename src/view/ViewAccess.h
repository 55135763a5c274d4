// Who may read the viewer's answers: the holder of the secret token (in the query or the
// X-Blocktool-Token header), through a Host header that names this server. No cookie: a browser
// sends a cookie of 127.0.0.1 to every port there, so any other local server could replay it. The
// Host check stops a page of another site from reaching the server under a name it controls (DNS
// rebinding).
#pragma once

#include <optional>
#include <string>
#include <vector>

// 128 bits from the system's random source as 32 lower-case hex digits; empty on failure.
std::string randomToken();

// Compares in time that does not depend on where the texts differ.
bool sameSecret(const std::string& a, const std::string& b);

class ViewAccess {
  public:
    ViewAccess() = default;
    // `bind` the address listened on (an IPv6 one without brackets), `port` the bound port,
    // `shown` the address the URL line names, when another (for a wildcard bind).
    ViewAccess(std::string token, const std::string& bind, int port, const std::string& shown = {});

    const std::string& token() const { return token_; }
    // The address as it stands in a URL: an IPv6 one in brackets.
    static std::string urlAddress(const std::string& bind);
    // Whether only this machine can reach `bind`: localhost, 127.x.x.x, ::1.
    static bool loopback(const std::string& bind);
    // Whether `bind` is every address of the machine (0.0.0.0, ::), which no URL can name.
    static bool wildcard(const std::string& bind);

    // True for 127.0.0.1, localhost, [::1], the bind address and the shown one, each with the
    // port.
    bool hostAllowed(const std::string& host) const;
    // The header the page sends the token in.
    static constexpr const char* TOKEN_HEADER = "X-Blocktool-Token";

    // `query` the token parameter, `header` the X-Blocktool-Token header, each if there is one.
    bool authorised(const std::optional<std::string>& query,
                    const std::optional<std::string>& header) const;

  private:
    std::string token_;
    std::vector<std::string> hosts_;
};
