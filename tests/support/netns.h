// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_NETNS_H
#define TEST_NETNS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A private network and mount namespace for one network test process.
//
// Inside it: "lo" is up and carries the default route (so the default interface is "lo"); a
// veth pair exists whose end "eth0" has the hardware address 00:1A:2B:3C:4D:5E and no
// address (its peer is "veth-peer"); /tmp and /dev/shm are private tmpfs mounts; /etc/hosts
// maps every name of test_hosts.h (and of AddHostNames) to 127.0.0.1; /etc/nsswitch.conf
// resolves host names from that file only and /etc/resolv.conf names 127.0.0.1; /usr/sbin is
// a private tmpfs that links to the machine's programs, without any pppoe-status, so that
// InstallPppoeStatus can put one there. Nothing sent from inside can leave the namespace.

// Hardware address of the test "eth0".
constexpr char kTestEthName[] = "eth0";
constexpr char kTestEthMac[] = "00:1A:2B:3C:4D:5E";

// Enters and sets up the namespace. Must run before any thread starts. Returns false with a
// reason in `why` when the process lacks the privilege (no root, no user namespaces) or a
// step fails; the process is then possibly half set up and must not run network tests.
bool EnterTestNamespace(std::string* why);

// Whether EnterTestNamespace succeeded in this process, and the reason when it did not.
bool NetNamespaceReady();
const std::string& NetNamespaceFailure();

// True when CI=true is set: a network test that cannot run is then a failure, not a skip.
bool NetTestsRequired();

// Main of every network test executable. Listing the tests (--gtest_list_tests, as test
// discovery does) needs no privilege and touches nothing; otherwise the namespace is set up
// before the tests run, and every test is skipped (or, with CI=true, fails) when that fails.
int NetTestMain(int argc, char** argv);

// Maps further names to 127.0.0.1. Before set-up the names join the list; afterwards the
// private hosts file is rewritten at once.
bool AddHostNames(const std::vector<std::string>& names, std::string* why = nullptr);

// Maps further names to `address` alone, in place of 127.0.0.1: an IPv6 address for a server
// reached over IPv6 (glibc answers an IPv4 lookup of a name mapped to "::1" with 127.0.0.1; a
// unique-local address the test gave a link has no IPv4 answer at all).
bool MapHostNames(const std::vector<std::string>& names, const std::string& address,
                  std::string* why = nullptr);

// Every name the private hosts file maps (test_hosts.h plus AddHostNames and MapHostNames).
std::vector<std::string> TestHostNames();

// Adds the IPv6 address `cidr` ("2001:db8::5/64") to `link`, with further `ip addr add`
// arguments (lifetimes, flags), and returns once it is usable: the kernel runs its duplicate
// detection after the add, also on lo, and the address stays tentative until that is done.
bool AddIpv6Address(const std::string& link, const std::string& cidr,
                    const std::vector<std::string>& extra = {}, std::string* why = nullptr);

// Lets the kernel make temporary (privacy) IPv6 addresses on `link`: an address added there
// with the flag "mngtmpaddr" and a /64 prefix then gets a temporary sibling.
bool EnableTemporaryAddresses(const std::string& link, std::string* why = nullptr);

// Installs /usr/sbin/pppoe-status as a script that prints `output` exactly and exits with
// `exit_code`. Replaces an earlier one atomically, so a running caller never sees a
// half-written script.
bool InstallPppoeStatus(const std::string& output, int exit_code = 0, std::string* why = nullptr);

// The same with a shell script of its own: `body` follows the "#!/bin/sh" line.
bool InstallPppoeStatusScript(const std::string& body, std::string* why = nullptr);

// Removes /usr/sbin/pppoe-status again (no error when none is installed).
bool RemovePppoeStatus(std::string* why = nullptr);

// Creates an interface named "ppp0" (one end of a veth pair, down, without address), so that
// a socket can be bound to "ppp0" as on a device whose PPPoE link is up. Connections bound
// to it cannot reach the fake servers: only binding is observable.
bool AddPppInterface(std::string* why = nullptr);

// Runs `ip` with the given arguments inside the namespace; true when it exits with 0.
bool RunIp(const std::vector<std::string>& args, std::string* why = nullptr);

// Fixture for network tests: skips (or fails under CI=true) with the set-up's reason when the
// namespace is not there. The global check of NetTestMain already does this for every test;
// the fixture keeps a test safe when it is linked into some other main.
class NetTest : public ::testing::Test {
protected:
    void SetUp() override;
};

#endif
