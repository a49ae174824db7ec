// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_SUCCESS_TOKENS_H
#define DDNS_SUCCESS_TOKENS_H

// Internal: the reply tokens that count as success, a standard container of the exported
// base class (m_vecSuccess), filled where an allocation failure can be caught.

#include <stddef.h>

#include <string>
#include <vector>

class BaseDdns;

// Appends the `count` tokens of `add`; false, with `tokens` as it was, when the memory for
// them cannot be allocated. The one unit of the library built with exceptions
// (success_tokens.cpp), and the only one that grows such a list.
bool AppendSuccessTokens(std::vector<std::string>& tokens, const char* const* add,
                         size_t count) noexcept;

// Appends them to the client's; tokens that cannot be allocated leave the client incomplete
// (client_state.h).
void AddSuccessTokens(BaseDdns* client, const char* const* add, size_t count);

template <size_t N>
void AddSuccessTokens(BaseDdns* client, const char* const (&add)[N]) {
    AddSuccessTokens(client, add, N);
}

#endif
