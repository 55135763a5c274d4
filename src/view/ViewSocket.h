// The socket calls of the viewer's server that differ between systems, given once per system:
// posix/ViewSocketPosix.cpp or win/ViewSocketWin.cpp, whichever the build takes. Private to
// src/view; the types are those httplib.h brings in for the system.
#pragma once

#include <httplib.h>

#include <cstddef>

// Waits on `n` sockets at most `ms` milliseconds: poll's result.
int pollSockets(pollfd* p, std::size_t n, int ms);
// Sends at most `n` bytes, without a signal where the peer has gone: send's result.
long long sendSome(socket_t sock, const char* bytes, std::size_t n);
void closeSocket(socket_t sock);
// Shuts both directions: the socket's reads and writes fail at once, on every thread.
void shutSocket(socket_t sock);
// The error of the last socket call that failed on this thread.
int lastSocketError();
// The listening socket's options in place of the library's: an address in use is not shared.
void exclusiveAddress(socket_t sock);
// Sends small writes at once, without Nagle's wait.
void noDelay(socket_t sock);
