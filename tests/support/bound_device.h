// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_BOUND_DEVICE_H
#define TEST_BOUND_DEVICE_H

#include <string>

// The interface an IPv4 TCP socket is bound to with SO_BINDTODEVICE: its name, "" when it is
// bound to none, "?" when that cannot be found out.
//
// The kernel answers getsockopt. Where that read-back is missing (qemu-user rejects it), the
// socket is made to listen on a free loopback port and the kernel's socket table is asked
// through ss, which shows a bound socket as "ADDRESS%DEVICE:PORT". The socket is then
// listening: use it for nothing else afterwards.
std::string BoundDevice(int fd);

#endif
