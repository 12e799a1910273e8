// The host's breaks: SIGINT (Ctrl-C in the shell) and SIGTERM reach one task
// as exec signals, the way the shell's Ctrl-C reaches a process as
// SIGBREAKF_CTRL_C. The handler only writes a byte to a pipe; a thread of
// the layer reads it and signals the task, so nothing that locks runs in the
// handler.
//   SIGINT/SIGTERM --handler--> pipe --watcher thread--> Signal(task, signals)
#pragma once

#include "platform/exec/tasks.h"

namespace exec {

// From now on each SIGINT and SIGTERM sets signals on the calling task; a
// break already pending in the pipe from an earlier forwarding is dropped.
// Forwarding ends when the calling thread ends (before its task record goes)
// or with stop_forwarding_host_breaks. One task at a time: a second call
// moves the forwarding to its caller. False when no pipe or thread could be
// had; the signals then keep their old handlers.
bool forward_host_breaks(ULONG signals);

// Ends the forwarding and gives SIGINT and SIGTERM their old handlers back.
// Blocks until the watcher thread has ended; harmless when not forwarding.
void stop_forwarding_host_breaks();

// How many breaks have been forwarded since the process started.
ULONG host_break_count();

}  // namespace exec
