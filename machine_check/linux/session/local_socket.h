// Unix-domain stream sockets to services of the desktop session, with a
// bounded wait: a service that does not answer costs tens of milliseconds,
// never a hang.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// How long one conversation with a session service may take, in ms.
constexpr int kAnswerMs = 50;

// Milliseconds on the monotonic clock.
int64_t NowMs();
// The deadline of a conversation with a service that starts now: each
// conversation (a connection and its first exchange, one call, one
// request) has its own, and every send and receive checks it, whatever
// arrives meanwhile.
inline int64_t ConversationDeadline() { return NowMs() + kAnswerMs; }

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

// dir + "/" + name into out (size bytes); false if it does not fit or a
// part is missing.
bool JoinPath(char* out, size_t size, const char* dir, const char* name);
