/*
 * Makes the secret token, checks it, and keeps the list of Host values a request may carry. The
 * constructor fixes both the token and the list, and the checks after that only read them.
 * hostAllowed looks at nothing but the host and authorised at nothing but the token, so neither
 * check implies the other.
 */
#include "ViewAccess.h"

#include <algorithm>

#include "ViewSystem.h"

std::string randomToken() {
    unsigned char bytes[16];
    if (!randomBytes(bytes, sizeof bytes)) {
        return {};
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        // High digit first: a byte of 0xaf adds "af".
        token += HEX[b >> 4];
        token += HEX[b & 15];
    }
    return token;
}

bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Gathers the differing bits instead of leaving at the first: "ab" and "ac" give 0x62 ^ 0x63 =
    // 1, so diff ends as 1.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

ViewAccess::ViewAccess(std::string token, const std::string& bind, int port,
                       const std::string& shown)
    : token_(std::move(token)) {
    const std::string p = std::to_string(port);
    // A bind of :: with port 8080 adds "[::]:8080".
    hosts_ = {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p, urlAddress(bind) + ":" + p};
    if (!shown.empty()) {
        hosts_.push_back(urlAddress(shown) + ":" + p);
    }
}

std::string ViewAccess::urlAddress(const std::string& bind) {
    return bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
}

bool ViewAccess::loopback(const std::string& bind) {
    std::string a = bind;
    std::transform(a.begin(), a.end(), a.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return a == "localhost" || a == "::1" || a.rfind("127.", 0) == 0 ||
           a.rfind("::ffff:127.", 0) == 0;
}

bool ViewAccess::wildcard(const std::string& bind) {
    return bind == "0.0.0.0" || bind == "::";
}

bool ViewAccess::hostAllowed(const std::string& host) const {
    return std::find(hosts_.begin(), hosts_.end(), host) != hosts_.end();
}

bool ViewAccess::authorised(const std::optional<std::string>& query,
                            const std::optional<std::string>& header) const {
    // An empty token would equal an empty query parameter, so it is refused first.
    if (token_.empty()) {
        return false;
    }
    return (query && sameSecret(*query, token_)) || (header && sameSecret(*header, token_));
}
