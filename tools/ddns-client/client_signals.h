// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_CLIENT_SIGNALS_H
#define DDNS_CLIENT_SIGNALS_H

// ddns-client's signals. The handlers only note a signal; the main loop acts on it, so no
// library call ever runs in a handler.

#include <signal.h>
#include <stdint.h>

// kLibraryEntry: no signal, but the library logged an entry since the last wait.
enum class SignalRequest { kNone, kStop, kReload, kUpdate, kLibraryEntry };

// Before the library starts any thread: SIGINT, SIGTERM, SIGHUP and SIGUSR1 are blocked in
// every thread, so they interrupt no library call, and are taken only while the main thread
// waits in WaitForSignal or ReadableOrStop. SIGPIPE is ignored.
void InstallSignalHandlers();
// The request noted by the handlers, a stop before the others; clears what it returns (a stop
// stays noted).
SignalRequest TakeSignalRequest();
// The stop signal taken, 0 when none.
int StopSignal();
// Before the log sink is installed: from then on NoteLibraryEntry can end a wait. Without a
// sink no entry is noted, and the main loop does not count on them.
void WatchLibraryEntries();
// Called by the log sink for every entry the library makes, on whichever thread: ends the
// main thread's wait (kLibraryEntry), since the library tells of its cycles no other way.
// Keeps errno.
void NoteLibraryEntry();
// Whether NoteLibraryEntry can end a wait (false without WatchLibraryEntries, or when its
// descriptor could not be made).
bool CanNoteLibraryEntries();
// The entries noted so far (wrapping).
uint32_t LibraryEntries();
// Waits up to `ms` for a signal or a library entry and returns its request; kNone when the
// time ran out or another signal ended the wait early.
SignalRequest WaitForSignal(long ms);
// Waits until `fd` is readable (1) or a stop signal comes (0); -1 with errno on failure.
// Other signals are noted for later and the wait goes on.
int ReadableOrStop(int fd);

#endif
