// Unix-domain stream sockets to services of the desktop session, with a
// bounded wait: a service that does not answer costs tens of milliseconds,
// never a hang.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "deadline.h"

// A connected, non-blocking, close-on-exec socket, or -1. A leading '@'
// names an abstract socket.
int ConnectLocal(const char* path);
// True when something accepts connections at the path.
bool LocalAccepts(const char* path);

// Sends all bytes or fails, waiting no later than the deadline; past it,
// nothing more is sent.
bool SendAll(int fd, const void* data, size_t size, int64_t deadline_ms);
// Reads what is there, waiting for at least one byte until the deadline:
// the count, 0 at end of stream, -1 on failure or when time runs out (also
// when bytes keep coming: a peer that floods is cut off at the deadline).
ssize_t ReceiveSome(int fd, void* data, size_t size, int64_t deadline_ms);
// Reads exactly size bytes before the deadline.
bool ReceiveAll(int fd, void* data, size_t size, int64_t deadline_ms);
