#ifndef DDNS_CLIENT_SIGNALS_H
#define DDNS_CLIENT_SIGNALS_H

// ddns-client's signals. The handlers only note a signal; the main loop acts on it, so no
// library call ever runs in a handler.

#include <signal.h>

enum class SignalRequest { kNone, kStop, kReload, kUpdate };

// Before the library starts any thread: SIGINT, SIGTERM, SIGHUP and SIGUSR1 are blocked in
// every thread, so they interrupt no library call, and are taken only while the main thread
// waits in WaitForSignal or ReadableOrSignal. SIGPIPE is ignored.
void InstallSignalHandlers();
// The request noted by the handlers, a stop before the others; clears what it returns (a stop
// stays noted).
SignalRequest TakeSignalRequest();
// The stop signal taken, 0 when none.
int StopSignal();
// Waits up to `ms` for a signal and returns its request.
SignalRequest WaitForSignal(long ms);
// Waits until `fd` is readable (1) or a stop signal comes (0); -1 with errno on failure.
// Other signals are noted for later and the wait goes on.
int ReadableOrStop(int fd);

#endif
