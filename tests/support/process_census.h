// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_PROCESS_CENSUS_H
#define TEST_PROCESS_CENSUS_H

#include <string>

// What a client may leave behind in the process, counted from /proc/self.

// Open descriptors of this process (the directory listing's own descriptor not counted).
int OpenDescriptorCount();
// Threads of this process.
int ThreadCount();
// Threads of this process with the given name; -1 when they cannot be listed.
int ThreadsNamed(const std::string& name);
// CPU time (user and system) of the threads with the given name, in milliseconds, at the
// kernel's tick; -1 when they cannot be listed.
long ThreadCpuMs(const std::string& name);
// True once the kernel reports thread `tid` of this process asleep, i.e. blocked in a wait.
bool ThreadAsleep(long tid);
// True when a thread of this process has the given name and every one of them is asleep.
bool ThreadsNamedAsleep(const std::string& name);

// Inside the test namespace only: maps `name` to `ip` (a loopback address) in the private
// hosts file instead of 127.0.0.1, e.g. to 127.0.0.2, where no fake server listens, so that
// connections to that one name are refused. False with a reason outside the namespace.
bool MapHostTo(const std::string& name, const std::string& ip, std::string* why = nullptr);
// Inside the test namespace only: removes `name` from the private hosts file, so that it no
// longer resolves. MapHostTo maps it again.
bool UnmapHost(const std::string& name, std::string* why = nullptr);

#endif
