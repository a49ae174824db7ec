// SPDX-License-Identifier: Apache-2.0
#include "log_capture.h"

// Collects log messages in memory so that tests can search them. The constructor registers a
// static function with the object as its user pointer; that function appends entries, and the
// queries read them under the same lock, so logging from other threads may go on meanwhile.
LogCapture::LogCapture() { UTILLIB_SetLogSink(&LogCapture::Sink, this); }

// Leaves no sink installed: an earlier one is not put back, so captures must not be nested.
LogCapture::~LogCapture() { UTILLIB_SetLogSink(nullptr, nullptr); }

void LogCapture::Sink(int level, const char* file, int line, const char* func, const char* text,
                      void* user) {
    LogCapture* self = static_cast<LogCapture*>(user);
    std::lock_guard<std::mutex> guard(self->m_lock);
    // The entry's strings are copies, so the caller's pointers need not outlive the call.
    self->m_entries.push_back(LogEntry{level, file, line, func, text});
}

std::vector<LogEntry> LogCapture::Entries() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries;
}

int LogCapture::Count(const std::string& text, int level) const {
    std::lock_guard<std::mutex> guard(m_lock);
    int n = 0;
    for (const LogEntry& e : m_entries) {
        if (e.text == text && (level < 0 || e.level == level)) ++n;
    }
    return n;
}

int LogCapture::CountContaining(const std::string& part, int level) const {
    std::lock_guard<std::mutex> guard(m_lock);
    int n = 0;
    for (const LogEntry& e : m_entries) {
        // A negative level matches every level, and an empty `part` matches every text.
        if (e.text.find(part) != std::string::npos && (level < 0 || e.level == level)) ++n;
    }
    return n;
}

std::string LogCapture::Dump() const {
    static const char* kNames[] = {"ERROR", "WARN", "INFO", "DEBUG", "ASSERT"};
    std::lock_guard<std::mutex> guard(m_lock);
    std::string out;
    for (const LogEntry& e : m_entries) {
        // Levels outside 0 to 4 have no name in the table.
        out += (e.level >= 0 && e.level <= 4) ? kNames[e.level] : "?";
        out += " " + e.file + ":" + e.func + ": " + e.text + "\n";
    }
    return out;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.clear();
}
