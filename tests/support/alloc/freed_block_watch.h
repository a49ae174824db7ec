// SPDX-License-Identifier: Apache-2.0
// The allocation operators of a test program that links freed_block_watch.cpp: while the watch
// is armed, every block given back through operator delete is searched for the watched secrets
// before it is freed, so a heap copy of a secret that nobody wiped is found.
#pragma once

#include <stddef.h>

#include <string>

// Arms the watch for at most 8 secrets of 1 to 255 bytes each; false (and nothing armed) for
// more, for an empty or longer one, or when a watch is armed already. The secrets are copied.
//
// Only the library's frees count, not those of the test's helpers, which may hold the secrets
// by design (a fake server keeps the requests it received): the threads that exist when the
// watch is armed all carry the calling thread's name, and every thread with that name, also
// one started later by such a thread, is left out. The calling thread is renamed for as long
// as the watch is armed, so it, and every thread it starts, is watched.
bool ArmFreedBlockWatch(const char* const* secrets, size_t count);
// Disarms the watch, once no free under way is still searching, and names the calling thread
// as it was named before (the arming thread is meant). The number of freed blocks that held a
// secret since the watch was last armed; disarmed already, it changes nothing.
int DisarmFreedBlockWatch();
// The first block found holding a secret since the watch was last armed: which secret, where
// and on which thread, or "" for none. Call it while disarmed.
std::string FirstHeldSecret();
