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

// Bytes the loader maps from an ELF file: the sum of p_filesz of its PT_LOAD segments, without
// the alignment padding between them (-1: not a readable little-endian ELF file; every target
// here is little-endian).
long LoadedBytes(const std::string& path) {
    std::string f = ReadText(path);
    auto get = [&f](size_t at, size_t width, unsigned long long* v) {
        if (at + width > f.size()) return false;
        *v = 0;
        for (size_t i = width; i-- > 0;) *v = (*v << 8) | static_cast<unsigned char>(f[at + i]);
        return true;
    };
    if (f.size() < 52 ||
        f.compare(0, 4,
                  "\x7f"
                  "ELF") != 0 ||
        f[5] != 1)
        return -1;
    const bool is64 = f[4] == 2;
    unsigned long long phoff = 0, phentsize = 0, phnum = 0;
    if (!get(is64 ? 32 : 28, is64 ? 8 : 4, &phoff) || !get(is64 ? 54 : 42, 2, &phentsize) ||
        !get(is64 ? 56 : 44, 2, &phnum)) {
        return -1;
    }
    long total = 0;
    for (unsigned long long i = 0; i < phnum; ++i) {
        unsigned long long type = 0, filesz = 0;
        size_t at = static_cast<size_t>(phoff + i * phentsize);
        if (!get(at, 4, &type) || !get(at + (is64 ? 32 : 16), is64 ? 8 : 4, &filesz)) return -1;
        if (type == 1) total += static_cast<long>(filesz);  // PT_LOAD
    }
    return total;
}

// Size of the whole file compressed as a squashfs image would store it (xz -9e; -1: no xz).
long XzSize(const std::string& path) {
    int status = -1;
    std::string out = RunCapture({"xz", "-9e", "-c", path}, &status);
    return status == 0 ? static_cast<long>(out.size()) : -1;
}

struct FileFigures {
    long stripped = -1, xz = -1, loaded = -1;
    bool Ok() const { return stripped >= 0 && xz >= 0 && loaded >= 0; }
};

FileFigures Measure(const std::string& path) {
    FileFigures f;
    f.stripped = FileSize(path);
    if (f.stripped < 0) return f;
    f.xz = XzSize(path);
    f.loaded = LoadedBytes(path);
    return f;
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
// scripts/bench with the target's tools, beside Debian's inadyn for the same architecture: the
// compressed size and the loaded bytes, each below inadyn's; the stand-in and the TLS module
// on rows of their own.
void Bench::TargetFootprint(const std::string& arch, const std::string& dir) {
    const std::string sec = "Footprint";
    FileFigures ddns = Measure(dir + "/libddns.so"), inadyn = Measure(dir + "/inadyn");
    FileFigures util = Measure(dir + "/libutillib.so");
    if (!ddns.Ok() || !inadyn.Ok() || !util.Ok()) {
        Progress("footprint: files for %s missing or unreadable in %s (or no xz)", arch.c_str(),
                 dir.c_str());
        return;
    }
    char note[160];
    snprintf(note, sizeof(note), "bytes: %ld vs %ld; stripped files %ld vs %ld", ddns.xz, inadyn.xz,
             ddns.stripped, inadyn.stripped);
    Add(sec, arch + ": libddns.so compressed (xz -9e) vs inadyn's executable", "KiB",
        One(KiB(ddns.xz)), One(KiB(inadyn.xz)), "< 1", ddns.xz < inadyn.xz, note, 2);
    snprintf(note, sizeof(note), "bytes: %ld vs %ld", ddns.loaded, inadyn.loaded);
    Add(sec, arch + ": libddns.so loaded bytes (PT_LOAD p_filesz) vs inadyn's executable", "KiB",
        One(KiB(ddns.loaded)), One(KiB(inadyn.loaded)), "< 1", ddns.loaded < inadyn.loaded, note,
        2);
    Add(sec, arch + ": libddns.so stripped file vs inadyn's executable", "KiB",
        One(KiB(ddns.stripped)), One(KiB(inadyn.stripped)), "", -1, "", 2);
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
