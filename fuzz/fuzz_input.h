// SPDX-License-Identifier: Apache-2.0
#ifndef FUZZ_INPUT_H
#define FUZZ_INPUT_H

// Splits one fuzz input into the pieces a target needs. Every piece is taken from the front;
// once the input is used up, bytes read as 0 and texts as empty.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "utillib.h"

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

    int Int32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return static_cast<int>(v);
    }

    // A text of a length chosen by the next two bytes, at most `max` bytes; NUL bytes are
    // replaced, since every caller of the library hands over C strings.
    std::string Text(size_t max) {
        size_t want = (static_cast<size_t>(Byte()) << 8) | Byte();
        if (max > 0) want %= max + 1;
        std::string out;
        while (want-- > 0 && m_pos < m_size) {
            char c = static_cast<char>(m_data[m_pos++]);
            out += c != '\0' ? c : '.';
        }
        return out;
    }

    // Everything not yet taken, as raw bytes.
    std::string Rest() {
        std::string out(reinterpret_cast<const char*>(m_data) + m_pos, m_size - m_pos);
        m_pos = m_size;
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Check that stays active in every build type; a failure is a crash the fuzzer reports.
#define FUZZ_CHECK(cond)                                                             \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                 \
        }                                                                            \
    } while (0)

// The library logs on every path; the entries are of no interest here and would slow the run.
inline void QuietLogs() {
    static const bool kDone = [] {
        UTILLIB_SetLogSink([](int, const char*, int, const char*, const char*, void*) {}, nullptr);
        return true;
    }();
    (void)kDone;
}

#endif
