// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_VELKO_REPLY_H
#define DDNS_VELKO_REPLY_H

// Internal: what a Velko cycle makes of its datagram's reply (velko_ddns.cpp).

// Result of a Velko poll outcome (an RCODE 0..15, or a negative failure of PollSocket) when
// no fall-back exchange decides it.
int VelkoPollResult(int poll);
// Whether a Velko poll outcome is followed by the TCP fall-back.
bool VelkoNeedsFallBack(int poll);

#endif
