// The one clock of the session's conversations: milliseconds on the
// monotonic clock, and the deadline of a conversation, as an int64_t.
#pragma once
#include <stdint.h>

// How long one conversation with a session service may take, in ms.
constexpr int kAnswerMs = 50;

// Milliseconds on the monotonic clock.
int64_t NowMs();
// The deadline of a conversation with a service that starts now: each
// conversation (a connection and its first exchange, one call, one
// request) has its own, and every send and receive checks it, whatever
// arrives meanwhile.
inline int64_t ConversationDeadline() { return NowMs() + kAnswerMs; }
