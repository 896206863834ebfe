// The signals that stop a run of rf2 from the command line.
#pragma once
#include "machine/machine.h"

namespace rf2 {

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU and
// SIGPIPE ask the run to stop: the first one stores a negative stop_at into
// the machine, which the step loop (at a step boundary) and a long search
// (where it backtracks or lengthens an open expression) look at, and makes
// the streams stop waiting (see interrupt_io). The run then ends as it
// would at a step boundary: every file flushed and closed, status 128 + the
// signal. A second one, of any kind but SIGPIPE (and not the same signal
// again within 200 ms: timeout(1) signals its child and then its process
// group), writes what the buffers
// hold without waiting on a full pipe and ends rf2 at once with status
// 128 + its number. A signal ignored when rf2 started (nohup, a background
// job) stays ignored, SIGPIPE excepted: a reader gone always stops the run.
void catch_stop_signals(Machine& m);
// Back to the signals' dispositions from before; SIGPIPE stays ignored, so
// that the messages at the end reach a closed pipe harmlessly.
void release_stop_signals();
// The first stop signal, or 0.
int stop_signal_seen();
// "SIGHUP" for SIGHUP, and so on for the stop signals.
const char* stop_signal_name(int sig);

}  // namespace rf2
