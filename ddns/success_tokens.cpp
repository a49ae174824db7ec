// SPDX-License-Identifier: Apache-2.0
// Built with exceptions and outside the link-time optimisation of the rest of the library
// (CMakeLists.txt): the exported layout holds these tokens in a std::vector<std::string>,
// whose growth reports a failed allocation only by throwing.
#include "success_tokens.h"

#include <new>

bool AppendSuccessTokens(std::vector<std::string>& tokens, const char* const* add,
                         size_t count) noexcept {
    const size_t had = tokens.size();
    try {
        tokens.reserve(had + count);
        for (size_t i = 0; i < count; ++i) tokens.emplace_back(add[i]);
        return true;
    } catch (const std::bad_alloc&) {
        tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(had), tokens.end());
        return false;
    }
}
