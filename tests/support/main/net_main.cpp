// SPDX-License-Identifier: Apache-2.0
#include "netns.h"

// Hands the whole run to NetTestMain, whose result becomes the exit status.
int main(int argc, char** argv) { return NetTestMain(argc, argv); }
