// SPDX-License-Identifier: Apache-2.0
#include "library_copy.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "wait_for.h"

namespace {

// The ELF records of the machine the tests run on.
using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);

// Makes unusable variants of an ELF module and runs a separately loaded copy of the library. The
// faults start from the intact module's bytes: small helpers copy ELF records out of the byte
// string, change them and copy them back, and Changed turns such an edit into a table entry. For
// the copy, Make must come before Load, and Load before any other call, because Load fills in the
// function pointers that the rest go through. The destructor stops the client and unloads the
// copy, but only if Load succeeded.
bool Fail(std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
}

// Copies the header out instead of casting, so the alignment of the string's data does not matter.
// Short input leaves the rest zero: with fewer bytes than reach e_phnum the count is 0, and loops
// over the program headers do nothing.
Ehdr HeaderOf(const std::string& bytes) {
    Ehdr h;
    memset(&h, 0, sizeof(h));
    memcpy(&h, bytes.data(), bytes.size() < sizeof(h) ? bytes.size() : sizeof(h));
    return h;
}

// The program header `i` of `bytes`; a PT_NULL one when it lies outside.
Phdr ProgramHeader(const std::string& bytes, size_t i) {
    Phdr ph;
    memset(&ph, 0, sizeof(ph));
    const size_t at = HeaderOf(bytes).e_phoff + i * sizeof(ph);
    // The subtraction comes after the first test, so it cannot wrap. With 100 bytes, a header at
    // 80 has 20 left, too few for a 56-byte record, and the zeroed one is returned.
    if (at <= bytes.size() && sizeof(ph) <= bytes.size() - at) memcpy(&ph, &bytes[at], sizeof(ph));
    return ph;
}

// Has no bounds check of its own: header `i` must lie inside `bytes`.
void SetProgramHeader(std::string& bytes, size_t i, const Phdr& ph) {
    memcpy(&bytes[HeaderOf(bytes).e_phoff + i * sizeof(ph)], &ph, sizeof(ph));
}

// The index of the PT_LOAD header that ends last in the file.
size_t LastLoad(const std::string& bytes) {
    // Stays 0 when there is no PT_LOAD header, the same answer as for header 0, so a caller that
    // cares must look at the type of the header it gets.
    size_t last = 0;
    size_t end = 0;
    for (size_t i = 0; i < HeaderOf(bytes).e_phnum; ++i) {
        const Phdr ph = ProgramHeader(bytes, i);
        if (ph.p_type == PT_LOAD && ph.p_offset + ph.p_filesz > end) {
            end = ph.p_offset + ph.p_filesz;
            last = i;
        }
    }
    return last;
}

// A fault made by changing the intact module's bytes.
ModuleFault Changed(const char* name, std::function<void(std::string&)> change,
                    const char* reason) {
    // The lambda keeps its own copy of `change`, since the table outlives this call, and edits a
    // copy of the intact bytes, so one fault never leaks into the next.
    return {name,
            [change](const std::string& intact, const std::string& path) {
                std::string bytes = intact;
                change(bytes);
                return WriteFileBytes(path, bytes);
            },
            reason};
}

// Needs at least a whole ELF header in `bytes`, because the full record is written back over the
// start.
void PatchHeader(std::string& bytes, const std::function<void(Ehdr&)>& patch) {
    Ehdr h = HeaderOf(bytes);
    patch(h);
    memcpy(&bytes[0], &h, sizeof(h));
}

}  // namespace

size_t LoadedEnd(const std::string& bytes) {
    const Phdr ph = ProgramHeader(bytes, LastLoad(bytes));
    // The type check tells a real last segment from the index 0 that LastLoad gives when there is
    // none.
    return ph.p_type == PT_LOAD ? ph.p_offset + ph.p_filesz : 0;
}

const std::vector<ModuleFault>& ModuleFaults() {
    const char* const kForeign = "not a shared object for this machine";
    const char* const kCut = "cut short: a loaded segment ends beyond the end of the file";
    // Built once, on the first call. A maker returns whether it could set up its fault, so the one
    // for a missing file has nothing to do and reports success.
    static const std::vector<ModuleFault> faults = {
        {"missing", [](const std::string&, const std::string&) { return true; },
         "No such file or directory"},
        {"a folder",
         [](const std::string&, const std::string& path) { return mkdir(path.c_str(), 0755) == 0; },
         "not a regular file"},
        {"a FIFO",
         [](const std::string&, const std::string& path) {
             return mkfifo(path.c_str(), 0644) == 0;
         },
         "not a regular file"},
        {"empty",
         [](const std::string&, const std::string& path) { return WriteFileBytes(path, ""); },
         "shorter than an ELF header"},
        {"not ELF",
         [](const std::string& intact, const std::string& path) {
             // Keeps the intact module's length, so that only the content is wrong and not the
             // size.
             return WriteFileBytes(path, std::string(intact.size(), '#'));
         },
         "not an ELF file"},
        Changed(
            "cut inside its ELF header", [](std::string& b) { b.resize(20); },
            "shorter than an ELF header"),
        Changed(
            "cut inside its program headers",
            [](std::string& b) {
                const Ehdr h = HeaderOf(b);
                // One byte less than the table needs: with 7 headers of 56 bytes at offset 64 the
                // table ends at 456 and the file keeps 455. The ELF header itself stays whole.
                b.resize(h.e_phoff + h.e_phnum * sizeof(Phdr) - 1);
            },
            "its program headers lie outside the file"),
        // An interrupted flash write: dlopen maps such a file and dies on the first page beyond
        // its end.
        Changed(
            "cut inside its last loaded segment",
            [](std::string& b) {
                const Phdr ph = ProgramHeader(b, LastLoad(b));
                // Keeps the first half of the segment's file bytes: a segment of 1000 bytes at
                // offset 8192 leaves a file of 8692 bytes. The headers still promise all 1000.
                b.resize(ph.p_offset + ph.p_filesz / 2);
            },
            kCut),
        Changed(
            "one byte short of its last loaded segment",
            [](std::string& b) { b.resize(LoadedEnd(b) - 1); }, kCut),
        // An end computed without care wraps round to a small number inside the file.
        Changed(
            "with a segment whose end wraps round",
            [](std::string& b) {
                const size_t last = LastLoad(b);
                Phdr ph = ProgramHeader(b, last);
                // The offset is unsigned, so this is 16 below the top of its range. Adding the 64
                // bytes of p_filesz wraps round to 48, which looks like an end well inside the
                // file.
                ph.p_offset = static_cast<ElfW(Off)>(0) - 16;
                ph.p_filesz = 64;
                // The header was edited in a local copy; without this the bytes stay intact.
                SetProgramHeader(b, last, ph);
            },
            kCut),
        Changed(
            "without a loaded segment",
            [](std::string& b) {
                for (size_t i = 0; i < HeaderOf(b).e_phnum; ++i) {
                    Phdr ph = ProgramHeader(b, i);
                    // Retyping keeps the header count and all offsets valid, so the lack of a
                    // loaded segment is the one thing wrong.
                    if (ph.p_type == PT_LOAD) ph.p_type = PT_NULL;
                    SetProgramHeader(b, i, ph);
                }
            },
            "no loaded segment"),
        Changed(
            "for another machine",
            [](std::string& b) {
                PatchHeader(b, [](Ehdr& h) {
                    // Picks a machine that differs from the module's own whatever that is: x86-64
                    // becomes AArch64, and everything else, MIPS included, becomes x86-64.
                    h.e_machine = h.e_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
                });
            },
            kForeign),
        Changed(
            "of the other ELF class",
            [](std::string& b) {
                PatchHeader(b, [](Ehdr& h) {
                    h.e_ident[EI_CLASS] =
                        h.e_ident[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
                });
            },
            kForeign),
        Changed(
            "of the other byte order",
            [](std::string& b) {
                PatchHeader(b, [](Ehdr& h) {
                    // Only the mark in the identification bytes changes; the fields after it keep
                    // their real byte order.
                    h.e_ident[EI_DATA] =
                        h.e_ident[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
                });
            },
            kForeign),
        Changed(
            "not a shared object",
            [](std::string& b) { PatchHeader(b, [](Ehdr& h) { h.e_type = ET_REL; }); }, kForeign),
    };
    return faults;
}

LibraryCopy::~LibraryCopy() {
    // The handle is null when Load never ran or failed. The function pointers may then be null or
    // point into an unloaded copy, so none may be called.
    if (m_handle == nullptr) return;
    // Has to run before dlclose, while the code behind the pointer is still mapped.
    stop();
    dlclose(m_handle);
}

bool LibraryCopy::Make(const std::string& library, std::string* why) {
    std::string bytes;
    if (m_dir.Path().empty()) return Fail(why, "no temporary folder");
    if (!ReadFileBytes(library, bytes)) return Fail(why, "cannot read " + library);
    const std::string copy = m_dir.File("libddns.so.1");
    if (!WriteFileBytes(copy, bytes) || chmod(copy.c_str(), 0755) != 0) {
        return Fail(why, "cannot write " + copy);
    }
    return true;
}

bool LibraryCopy::Load(std::string* why) {
    // The test program has the library itself loaded already, and on MIPS the copy reaches
    // its own data (vtables, static members) through the global offset table by name: without
    // DEEPBIND those names bind to the first library's, and the copy's clients run the first
    // library's code with its options.
    // Only MIPS needs it, and the address sanitizer's runtime refuses it.
#if defined(__mips__)
    const int kBind = RTLD_DEEPBIND;
#else
    const int kBind = 0;
#endif
    // RTLD_NOW resolves the copy's functions here, so an unresolved one fails the load instead of
    // a later call. RTLD_LOCAL keeps the copy's symbols out of the lookups of libraries loaded
    // afterwards.
    m_handle = dlopen(m_dir.File("libddns.so.1").c_str(), RTLD_NOW | RTLD_LOCAL | kBind);
    if (m_handle == nullptr) return Fail(why, dlerror());
    // Takes the type to cast to from the pointer being filled, so each function's signature comes
    // from the C header and is not repeated here.
    auto find = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(m_handle, name));
        return fn != nullptr;
    };
    decltype(&ddns_init) init = nullptr;
    if (!find(init, "ddns_init") || !find(set_options, "ddns_set_options") ||
        !find(start, "ddns_start") || !find(stop, "ddns_stop") || !find(report, "ddns_report") ||
        !find(update_now, "ddns_update_now")) {
        dlclose(m_handle);
        // Keeps the destructor from calling stop and closing the same handle a second time.
        m_handle = nullptr;
        return Fail(why, "the copy lacks a function of the C interface");
    }
    // Runs once per loaded copy, ahead of the calls a test makes; nothing needs it later, so its
    // pointer stays local.
    init("V1", "P1");
    return true;
}

int LibraryCopy::SetOptions(uint32_t flags, const std::string& ca_file) {
    ddns_options_t options;
    // Fields not set below are 0 rather than leftovers of the stack.
    memset(&options, 0, sizeof(options));
    options.size = sizeof(options);
    options.flags = flags;
    // snprintf always ends the text with a NUL and cuts a path that does not fit the field.
    snprintf(options.ca_file, sizeof(options.ca_file), "%s", ca_file.c_str());
    return set_options(&options);
}

int LibraryCopy::Start(int type, int interval) {
    ddns_record_t record;
    memset(&record, 0, sizeof(record));
    // The field has 8 bits, so `type` must lie between 0 and 255 to arrive unchanged.
    record.type = static_cast<uint8_t>(type);
    record.interval = interval;
    snprintf(record.username, sizeof(record.username), "%s", "alice");
    snprintf(record.password, sizeof(record.password), "%s", "s3cret");
    snprintf(record.hostname, sizeof(record.hostname), "%s", "cam.example.org");
    return start(&record);
}

bool LibraryCopy::AwaitCycles(uint32_t cycles, ddns_report_t& out, int timeout_ms) {
    return WaitFor(
        [&] {
            // Every poll starts from a cleared report with its size set again, so nothing of the
            // previous poll remains. After a time-out `out` holds what the last poll left there.
            memset(&out, 0, sizeof(out));
            out.size = sizeof(out);
            return report(&out) == 1 && out.cycles >= cycles;
        },
        timeout_ms);
}
