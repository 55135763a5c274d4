// Windows' C runtime declares rand_s, its interface to the system's random source, only with
// this set before its first header.
#ifdef _WIN32
#define _CRT_RAND_S
#endif

#include "ViewAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <stdlib.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Fills `bytes` from the system's random source; false on failure.
bool randomBytes(unsigned char* bytes, std::size_t n) {
#ifdef _WIN32
    for (std::size_t i = 0; i < n; i += 4) {
        unsigned int v = 0;
        if (rand_s(&v) != 0) {
            return false;
        }
        std::memcpy(bytes + i, &v, std::min<std::size_t>(4, n - i));
    }
    return true;
#else
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, bytes + got, n - got);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    return got == n;
#endif
}

}  // namespace

std::string randomToken() {
    unsigned char bytes[16];
    if (!randomBytes(bytes, sizeof bytes)) {
        return {};
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        token += HEX[b >> 4];
        token += HEX[b & 15];
    }
    return token;
}

bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

ViewAccess::ViewAccess(std::string token, const std::string& bind, int port)
    : token_(std::move(token)) {
    const std::string p = std::to_string(port);
    hosts_ = {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p, urlAddress(bind) + ":" + p};
    cookieName_ = "blocktool_view_" + p;
}

std::string ViewAccess::urlAddress(const std::string& bind) {
    return bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
}

bool ViewAccess::hostAllowed(const std::string& host) const {
    return std::find(hosts_.begin(), hosts_.end(), host) != hosts_.end();
}

bool ViewAccess::authorised(const std::optional<std::string>& query,
                            const std::string& cookies) const {
    if (token_.empty()) {
        return false;
    }
    if (query && sameSecret(*query, token_)) {
        return true;
    }
    const std::string key = cookieName_ + "=";
    for (std::size_t at = 0; at < cookies.size();) {
        std::size_t end = cookies.find(';', at);
        if (end == std::string::npos) {
            end = cookies.size();
        }
        std::size_t b = at;
        while (b < end && cookies[b] == ' ') {
            ++b;
        }
        if (cookies.compare(b, key.size(), key) == 0 &&
            sameSecret(cookies.substr(b + key.size(), end - b - key.size()), token_)) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

std::string ViewAccess::cookie() const {
    return cookieName_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict";
}
