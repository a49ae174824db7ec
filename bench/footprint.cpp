// SPDX-License-Identifier: Apache-2.0
// Section "Footprint": the stripped files, their libraries, and the figures per target.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"

namespace driver {

namespace {

long StrippedSize(const std::string& path) {
    static int n = 0;
    std::string copy = std::string(kWork) + "/stripped-" + std::to_string(n++);
    int status = -1;
    RunCapture({"strip", "--strip-all", "-o", copy, RealPath(path)}, &status);
    long size = status == 0 ? FileSize(copy) : -1;
    unlink(copy.c_str());
    return size;
}

// Direct dependencies (NEEDED) of an ELF file with the path the loader resolves them to.
std::vector<std::pair<std::string, std::string>> Needed(const std::string& file) {
    std::map<std::string, std::string> resolved;
    std::istringstream ldd(RunCapture({"ldd", file}));
    std::string line;
    while (std::getline(ldd, line)) {
        std::istringstream in(line);
        std::string name, arrow, path;
        in >> name >> arrow >> path;
        if (arrow == "=>" && !path.empty() && path[0] == '/') resolved[name] = path;
    }
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream dump(RunCapture({"objdump", "-p", file}));
    while (std::getline(dump, line)) {
        std::istringstream in(line);
        std::string key, name;
        in >> key >> name;
        if (key == "NEEDED") out.push_back({name, resolved.count(name) ? resolved[name] : ""});
    }
    return out;
}

bool IsGlibc(const std::string& name) {
    static const char* const kGlibc[] = {"libc.so",  "libm.so",      "libpthread.so", "libdl.so",
                                         "librt.so", "libresolv.so", "ld-linux",      "libutil.so"};
    for (const char* g : kGlibc) {
        if (name.compare(0, strlen(g), g) == 0) return true;
    }
    return false;
}

bool IsCxxRuntime(const std::string& name) { return name.compare(0, 12, "libstdc++.so") == 0; }
// GCC's support library, which libstdc++ itself needs: part of the C++ runtime, but counted
// in a row of its own.
bool IsGccRuntime(const std::string& name) { return name.compare(0, 11, "libgcc_s.so") == 0; }

// What the rows read from an ELF file (every target here is little-endian): the bytes the
// loader maps, the sum of p_filesz of its PT_LOAD segments without the alignment padding
// between them, and the size of each section by name. `loaded` is -1 when the file is no
// readable ELF file.
struct ElfFigures {
    long loaded = -1;
    std::map<std::string, long> sections;
};

ElfFigures ReadElf(const std::string& path) {
    ElfFigures out;
    std::string f = ReadText(path);
    auto get = [&f](unsigned long long at, size_t width, unsigned long long* v) {
        if (at > f.size() || width > f.size() - at) return false;
        *v = 0;
        for (size_t i = width; i-- > 0;) *v = (*v << 8) | static_cast<unsigned char>(f[at + i]);
        return true;
    };
    if (f.size() < 52 ||
        f.compare(0, 4,
                  "\x7f"
                  "ELF") != 0 ||
        f[5] != 1)
        return out;
    const bool is64 = f[4] == 2;
    const size_t word = is64 ? 8 : 4;
    unsigned long long phoff = 0, phentsize = 0, phnum = 0;
    if (!get(is64 ? 32 : 28, word, &phoff) || !get(is64 ? 54 : 42, 2, &phentsize) ||
        !get(is64 ? 56 : 44, 2, &phnum)) {
        return out;
    }
    long loaded = 0;
    for (unsigned long long i = 0; i < phnum; ++i) {
        unsigned long long type = 0, filesz = 0;
        const unsigned long long at = phoff + i * phentsize;
        if (!get(at, 4, &type) || !get(at + (is64 ? 32 : 16), word, &filesz)) return out;
        if (type == 1) loaded += static_cast<long>(filesz);  // PT_LOAD
    }
    // Section headers, named through the section that holds their names.
    unsigned long long shoff = 0, shentsize = 0, shnum = 0, shstrndx = 0, names = 0;
    if (get(is64 ? 40 : 32, word, &shoff) && get(is64 ? 58 : 46, 2, &shentsize) &&
        get(is64 ? 60 : 48, 2, &shnum) && get(is64 ? 62 : 50, 2, &shstrndx) && shstrndx < shnum &&
        get(shoff + shstrndx * shentsize + (is64 ? 24 : 16), word, &names)) {
        for (unsigned long long i = 0; i < shnum; ++i) {
            unsigned long long name = 0, size = 0;
            const unsigned long long at = shoff + i * shentsize;
            if (!get(at, 4, &name) || !get(at + (is64 ? 32 : 20), word, &size) ||
                names + name >= f.size()) {
                break;
            }
            out.sections[f.c_str() + names + name] = static_cast<long>(size);
        }
    }
    out.loaded = loaded;
    return out;
}

// Size of the whole file compressed as a squashfs image would store it (xz -9e; -1: no xz).
long XzSize(const std::string& path) {
    int status = -1;
    std::string out = RunCapture({"xz", "-9e", "-c", path}, &status);
    return status == 0 ? static_cast<long>(out.size()) : -1;
}

// The export tables of a shared library: its dynamic symbols, their names, the hash table the
// loader searches them by (.gnu.hash, or .hash where the target has no other, as on MIPS) and
// their versions. Fixed by the exported interface.
const char* const kExportSections[] = {".dynsym",      ".dynstr",        ".gnu.hash", ".hash",
                                       ".gnu.version", ".gnu.version_d"};

struct FileFigures {
    long stripped = -1, xz = -1, loaded = -1;
    long exportTables = 0;
    std::string exportParts;  // "name bytes" of each export section present
    bool Ok() const { return stripped >= 0 && xz >= 0 && loaded >= 0; }
};

FileFigures Measure(const std::string& path) {
    FileFigures f;
    f.stripped = FileSize(path);
    if (f.stripped < 0) return f;
    f.xz = XzSize(path);
    const ElfFigures elf = ReadElf(path);
    f.loaded = elf.loaded;
    for (const char* name : kExportSections) {
        auto it = elf.sections.find(name);
        if (it == elf.sections.end()) continue;
        f.exportTables += it->second;
        f.exportParts += (f.exportParts.empty() ? "" : ", ") + std::string(name) + " " +
                         std::to_string(it->second);
    }
    return f;
}

// What a device pays for libddns.so, at most this share of what it pays for inadyn with its
// configuration library.
const double kDeviceShare = 0.75;

// The bytes libddns.so may take where inadyn with libconfuse takes `theirs`.
long AllowedBytes(long theirs) {
    return static_cast<long>(kDeviceShare * static_cast<double>(theirs));
}

// The note of a row judged against kDeviceShare: the bytes, and by how much a missed target is
// missed.
std::string ShareNote(long ours, long inadyn, long confuse) {
    const long allowed = AllowedBytes(inadyn + confuse);
    char note[200];
    if (ours <= allowed) {
        snprintf(note, sizeof(note), "bytes: %ld vs %ld + %ld; %ld below the target", ours, inadyn,
                 confuse, allowed - ours);
    } else {
        snprintf(note, sizeof(note),
                 "bytes: %ld vs %ld + %ld; above the target by %ld bytes (%.1f %% of libddns.so)",
                 ours, inadyn, confuse, ours - allowed,
                 100.0 * static_cast<double>(ours - allowed) / static_cast<double>(ours));
    }
    return note;
}

}  // namespace

void Bench::StaticFootprint() {
    Progress("footprint: stripped sizes and libraries");
    const std::string sec = "Footprint";
    std::string libddns = m_o.libDir + "/libddns.so";
    std::string libutil = m_o.libDir + "/libutillib.so";
    std::string client = m_o.binDir + "/ddns-client";
    long ddns = StrippedSize(libddns), util = StrippedSize(libutil);
    long cli = StrippedSize(client), inadyn = StrippedSize(m_o.inadyn);
    Add(sec, "libddns.so, stripped", "KiB", One(KiB(ddns)));
    Add(sec, "libutillib.so, stripped", "KiB", One(KiB(util)));
    Add(sec, "Executable, stripped (ddns-client / inadyn)", "KiB", One(KiB(cli)), One(KiB(inadyn)));
    Add(sec, "Own code: libddns.so + libutillib.so vs inadyn's executable", "KiB",
        One(KiB(ddns + util)), One(KiB(inadyn)), "< 1", (ddns + util) < inadyn);

    // Other libraries: the direct dependencies of our two libraries and of the executable
    // that are neither ours nor glibc's nor libstdc++; inadyn's direct non-glibc ones.
    std::set<std::string> seen;
    long ourLibs = 0, gccLib = 0;
    std::string ourNames;
    for (const std::string& file : {libddns, libutil, client}) {
        for (const auto& dep : Needed(RealPath(file))) {
            const std::string& name = dep.first;
            if (IsGlibc(name) || IsCxxRuntime(name) || name.find("libddns") == 0 ||
                name.find("libutillib") == 0 || !seen.insert(name).second) {
                continue;
            }
            long size = std::max(0L, dep.second.empty() ? 0 : StrippedSize(dep.second));
            if (IsGccRuntime(name)) {
                gccLib = size;
                continue;
            }
            ourLibs += size;
            ourNames += (ourNames.empty() ? "" : ", ") + name;
        }
    }
    long theirLibs = 0;
    std::string theirNames;
    for (const auto& dep : Needed(RealPath(m_o.inadyn))) {
        if (IsGlibc(dep.first)) continue;
        theirLibs += std::max(0L, dep.second.empty() ? 0 : StrippedSize(dep.second));
        theirNames += (theirNames.empty() ? "" : ", ") + dep.first;
    }
    Add(sec, "Direct libraries beyond glibc and the C++ runtime", "KiB", One(KiB(ourLibs)),
        One(KiB(theirLibs)), "", -1, "ours: " + ourNames + "; inadyn: " + theirNames);
    long ours = ddns + util + ourLibs, theirs = inadyn + theirLibs;
    Add(sec, "Own code + those libraries vs inadyn's executable + its libraries", "KiB",
        One(KiB(ours)), One(KiB(theirs)), "≤ 0.1", ours * 10 <= theirs,
        "C++ runtime = libstdc++ and libgcc_s");
    Add(sec, "The same, counting libgcc_s as well", "KiB", One(KiB(ours + gccLib)),
        One(KiB(theirs)), "", -1, "libgcc_s.so.1: " + std::to_string(gccLib / 1024) + " KiB");

    for (const auto& t : m_o.targets) TargetFootprint(t.first, t.second);
}

// libddns.so alone (the device has its own utility library), size-optimised and stripped by
// scripts/bench with the target's tools, beside Debian's inadyn for the same architecture and
// the libconfuse.so.2 it needs (the TLS libraries left out on both sides): the compressed size
// and the loaded bytes, each judged against kDeviceShare of inadyn's with libconfuse, and
// shown beside inadyn's executable alone; the export tables, the stand-in and the TLS module on
// rows of their own.
void Bench::TargetFootprint(const std::string& arch, const std::string& dir) {
    const std::string sec = "Footprint";
    FileFigures ddns = Measure(dir + "/libddns.so"), inadyn = Measure(dir + "/inadyn");
    FileFigures confuse = Measure(dir + "/libconfuse.so.2");
    FileFigures util = Measure(dir + "/libutillib.so");
    if (!ddns.Ok() || !inadyn.Ok() || !confuse.Ok() || !util.Ok()) {
        Progress("footprint: files for %s missing or unreadable in %s (or no xz)", arch.c_str(),
                 dir.c_str());
        return;
    }
    char target[16];
    snprintf(target, sizeof(target), "≤ %.2f", kDeviceShare);
    const long theirsXz = inadyn.xz + confuse.xz, theirsLoaded = inadyn.loaded + confuse.loaded;
    Add(sec, arch + ": libddns.so compressed (xz -9e) vs inadyn + libconfuse.so.2", "KiB",
        One(KiB(ddns.xz)), One(KiB(theirsXz)), target, ddns.xz <= AllowedBytes(theirsXz),
        ShareNote(ddns.xz, inadyn.xz, confuse.xz), 2);
    Add(sec, arch + ": libddns.so loaded bytes (PT_LOAD p_filesz) vs inadyn + libconfuse.so.2",
        "KiB", One(KiB(ddns.loaded)), One(KiB(theirsLoaded)), target,
        ddns.loaded <= AllowedBytes(theirsLoaded),
        ShareNote(ddns.loaded, inadyn.loaded, confuse.loaded), 2);
    char note[200];
    snprintf(note, sizeof(note), "bytes: %ld vs %ld; loaded %ld vs %ld", ddns.xz, inadyn.xz,
             ddns.loaded, inadyn.loaded);
    Add(sec, arch + ": libddns.so compressed vs inadyn's executable alone", "KiB",
        One(KiB(ddns.xz)), One(KiB(inadyn.xz)), "", -1, note, 2);
    Add(sec, arch + ": libddns.so loaded bytes vs inadyn's executable alone", "KiB",
        One(KiB(ddns.loaded)), One(KiB(inadyn.loaded)), "", -1, "", 2);
    snprintf(note, sizeof(note), "%s; %.1f %% of the loaded bytes",
             ddns.exportParts.c_str(),
             100.0 * static_cast<double>(ddns.exportTables) / static_cast<double>(ddns.loaded));
    Add(sec, arch + ": libddns.so export tables, the exported interface's fixed cost", "KiB",
        One(KiB(ddns.exportTables)), Figure(), "", -1, note, 2);
    snprintf(note, sizeof(note), "libconfuse.so.2 %ld", confuse.stripped);
    Add(sec, arch + ": libddns.so stripped file vs inadyn's executable + libconfuse.so.2", "KiB",
        One(KiB(ddns.stripped)), One(KiB(inadyn.stripped + confuse.stripped)), "", -1, note, 2);
    snprintf(note, sizeof(note), "not shipped; compressed %.2f KiB, loaded %.2f KiB", KiB(util.xz),
             KiB(util.loaded));
    Add(sec, arch + ": libutillib.so (the stand-in), stripped file", "KiB", One(KiB(util.stripped)),
        Figure(), "", -1, note, 2);
    FileFigures tls = Measure(dir + "/libddns_tls.so");
    if (tls.Ok()) {
        snprintf(note, sizeof(note), "bytes: %ld; stripped file %ld, compressed %ld", tls.loaded,
                 tls.stripped, tls.xz);
        Add("TLS", arch + ": libddns_tls.so loaded bytes (without Mbed TLS)", "KiB",
            One(KiB(tls.loaded)), Figure(), "", -1, note, 2);
    }
}

}  // namespace driver
