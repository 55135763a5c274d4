// The viewer's socket calls on POSIX systems.

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "ViewSocket.h"

int pollSockets(pollfd* p, std::size_t n, int ms) {
    return ::poll(p, static_cast<nfds_t>(n), ms);
}

long long sendSome(socket_t sock, const char* bytes, std::size_t n) {
#ifdef MSG_NOSIGNAL
    // With this flag a send to a peer that has gone fails with EPIPE instead of raising SIGPIPE,
    // whose default action ends the process.
    constexpr int flags = MSG_NOSIGNAL;
#else
    constexpr int flags = 0;
#endif
    return ::send(sock, bytes, n, flags);
}

void closeSocket(socket_t sock) {
    ::close(sock);
}

void shutSocket(socket_t sock) {
    ::shutdown(sock, SHUT_RDWR);
}

// Read it straight after the failing call, since a later library call may overwrite errno.
int lastSocketError() {
    return errno;
}

// SO_REUSEADDR lets a bind succeed while old connections on the port linger in TIME_WAIT, so set
// it before bind.
void exclusiveAddress(socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void noDelay(socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}
