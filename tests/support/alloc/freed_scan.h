// SPDX-License-Identifier: Apache-2.0
// The allocation operators of a test program that links freed_scan.cpp: while armed, every
// block given back through operator delete is searched for the texts it was armed with, and
// for each piece of 8 bytes of them, so that a copy of a secret, or of a part of one, freed
// without being wiped is found.
#pragma once

#include <string>
#include <vector>

// Which threads' releases count; null: every thread's.
typedef bool (*FreedScanFilter)();

// Arms the search for `secrets` (at most 8, each of 1 to 127 bytes); a second arming replaces
// the first. Call it while no other thread frees blocks of interest.
void ArmFreedScan(const std::vector<std::string>& secrets, FreedScanFilter counts = nullptr);
// Disarms it. For each secret, in the order armed: "" when no freed block held it, else how
// many did and the first one's bytes around it.
std::vector<std::string> DisarmFreedScan();
