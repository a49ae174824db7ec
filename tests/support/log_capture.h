// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_LOG_CAPTURE_H
#define TEST_LOG_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

#include "utillib.h"

struct LogEntry {
    int level;
    std::string file;
    int line;
    std::string func;
    std::string text;
};

// Installs itself as the utility library's log sink for its lifetime.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    std::vector<LogEntry> Entries() const;
    // Entries whose text equals `text` exactly (and, when level >= 0, at that level).
    int Count(const std::string& text, int level = -1) const;
    // Entries whose text contains `part`.
    int CountContaining(const std::string& part, int level = -1) const;
    bool Has(const std::string& text, int level = -1) const { return Count(text, level) > 0; }
    // Every entry as "LEVEL file:func: text", one per line, for failure messages.
    std::string Dump() const;
    void Clear();

private:
    static void Sink(int level, const char* file, int line, const char* func, const char* text,
                     void* user);
    mutable std::mutex m_lock;
    std::vector<LogEntry> m_entries;
};

#endif
