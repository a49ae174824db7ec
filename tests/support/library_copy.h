// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_LIBRARY_COPY_H
#define TEST_LIBRARY_COPY_H

// The library looks for its TLS module in its own folder. A copy of libddns.so in a temporary
// folder of its own therefore meets whatever module file a test puts beside it (none, one cut
// short, one for another machine). Loaded with dlopen, the copy is a library instance of its
// own with its own options and its own loaded module, driven through its C interface; a program
// finds it through LD_LIBRARY_PATH.

#include <functional>
#include <string>
#include <vector>

#include "ddns_c.h"
#include "tls_server.h"

// The file offset where the loaded segments of the ELF image `bytes` end (the largest
// p_offset + p_filesz of its PT_LOAD headers); 0 when it has none.
size_t LoadedEnd(const std::string& bytes);

// One way the module's file can be unusable: `make` puts it at `path`, from the intact module's
// bytes (or puts nothing there, for a missing module); `reason` is part of the library's words
// for it.
struct ModuleFault {
    const char* name;
    std::function<bool(const std::string& intact, const std::string& path)> make;
    const char* reason;
};

// Every fault: missing, not a regular file, not ELF, ELF for another machine, cut short in its
// headers or inside its last loaded segment, a segment beyond the end.
const std::vector<ModuleFault>& ModuleFaults();

class LibraryCopy {
public:
    LibraryCopy() = default;
    ~LibraryCopy();
    LibraryCopy(const LibraryCopy&) = delete;
    LibraryCopy& operator=(const LibraryCopy&) = delete;

    // Copies `library` into the folder under its SONAME, libddns.so.1, as a program's loader
    // looks for it.
    bool Make(const std::string& library, std::string* why = nullptr);
    const std::string& Dir() const { return m_dir.Path(); }
    // Where the copy looks for its TLS module.
    std::string ModulePath() const { return m_dir.File("libddns_tls.so.1"); }
    // Loads the copy and finds its C interface.
    bool Load(std::string* why = nullptr);

    // The copy's options: `flags`, and `ca_file` for TLS.
    int SetOptions(uint32_t flags, const std::string& ca_file);
    // Starts a client of `type` for "alice"/"s3cret" and cam.example.org with `interval`.
    int Start(int type, int interval = 3600);
    // Awaits a report of at least `cycles` cycles; false when none came in `timeout_ms`.
    bool AwaitCycles(uint32_t cycles, ddns_report_t& report, int timeout_ms = 15000);

    decltype(&ddns_set_options) set_options = nullptr;
    decltype(&ddns_start) start = nullptr;
    decltype(&ddns_stop) stop = nullptr;
    decltype(&ddns_report) report = nullptr;
    decltype(&ddns_update_now) update_now = nullptr;

private:
    TempDir m_dir;
    void* m_handle = nullptr;
};

#endif
