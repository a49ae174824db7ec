#ifndef TEST_TEST_HOSTS_H
#define TEST_TEST_HOSTS_H

// Every server name a network test may reach. The private hosts file of each network test
// process maps all of them to 127.0.0.1, so the library runs with its real names against the
// fake servers. Append a provider's names here when its client arrives; a single test may add
// more with AddHostNames().
static const char* const kTestHostNames[] = {
    // Address-echo services.
    "checkip.dyndns.org",
    "api.ipify.org",
    "ipv4.icanhazip.com",
    // DynDNS-protocol providers: connection names and Host header names.
    "dynupdate.no-ip.com",
    "members.dyndns.org",
    "changeip.com",
    "nic.changeip.com",
    "ddns.oray.com",
    "www.varnix.com",
    "varnix.com",
    "www.kelmar.com",
    "kelmar.com",
    // Query-credential, Pindro and Gravon providers: connection names and Host header names.
    "tirvo.com",
    "www.tirvo.com",
    "www.lumavo.com",
    "update.pindro.com",
    "www.gravon.com",
    "ddns.gravon.com",
    // Velko: the server of the UDP exchange and of the TCP fall-back.
    "update.velko.com",
};

#endif
