// The viewer's socket calls on Windows (Winsock, as httplib.h sets it up).

#include "ViewSocket.h"

int pollSockets(pollfd* p, std::size_t n, int ms) {
    return WSAPoll(p, static_cast<ULONG>(n), ms);
}

long long sendSome(socket_t sock, const char* bytes, std::size_t n) {
    return send(sock, bytes, static_cast<int>(n), 0);
}

void closeSocket(socket_t sock) {
    closesocket(sock);
}

void shutSocket(socket_t sock) {
    shutdown(sock, SD_BOTH);
}

// Winsock keeps its error codes apart from errno, and a later socket call may replace the code, so
// ask straight after the failure.
int lastSocketError() {
    return WSAGetLastError();
}

// Set it before bind: from then on no other socket can bind the same address and port, even with
// SO_REUSEADDR.
void exclusiveAddress(socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

void noDelay(socket_t sock) {
    int yes = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}
