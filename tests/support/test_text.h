// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_TEXT_H
#define TEST_TEXT_H

// Small texts the tests build or take apart: raw bytes, provider messages, parts of a request.

#include <initializer_list>
#include <string>

// Bytes given as numbers (0 to 255).
std::string Bytes(std::initializer_list<int> values);
// A Velko reply header the client accepts (QR 1, OPCODE 15, Z 4) with the given RCODE.
std::string VelkoReply(int rcode);
// What lies between the first `from` and the next `to` after it; "<no FROM>" or "<no TO>"
// when one is missing, so that a failed comparison shows why.
std::string Between(const std::string& text, const std::string& from, const std::string& to);
// `text` scrambled by a Gravon client's Caesarcode with `shift` (a failure is a test failure).
std::string Scrambled(const std::string& text, int shift);
// The provider's side of Caesarcode: the replacement undone, then the shift.
std::string Unscrambled(const std::string& text, int shift);
// The option text of a Gravon request ("&option=" up to "  HTTP/1.0"), unscrambled by `shift`
// and decoded from Base64.
std::string DecodedOption(const std::string& request, int shift);

#endif
