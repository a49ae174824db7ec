/*
 * Hands the whole run to NetTestMain and returns its result.
 */
#include "netns.h"

int main(int argc, char** argv) { return NetTestMain(argc, argv); }
