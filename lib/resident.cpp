#include "lib/resident.h"

#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Unmaps the pages that lie wholly inside a loaded segment of the program
// that was never writable: such pages only ever hold the file's bytes, so
// dropping them loses nothing. Writable segments (data, and the relocated
// read-only-after-start part) are left alone, and so are pages a segment
// shares with its neighbours.
int drop_readonly_segments(struct dl_phdr_info* info, size_t, void* data) {
    // The first object reported is the program itself.
    bool& first = *static_cast<bool*>(data);
    if (!first) return 1;
    first = false;
    const auto page = static_cast<ElfW(Addr)>(::sysconf(_SC_PAGESIZE));
    if (page == 0 || (page & (page - 1)) != 0) return 1;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0 || ph.p_filesz != ph.p_memsz) continue;
        const ElfW(Addr) start = (info->dlpi_addr + ph.p_vaddr + page - 1) & ~(page - 1);
        const ElfW(Addr) end = (info->dlpi_addr + ph.p_vaddr + ph.p_filesz) & ~(page - 1);
        if (end <= start) continue;
        // Pages used again come back one at a time, not with their neighbours.
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_RANDOM);
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    }
    return 1;
}

}  // namespace

void resident_release() {
    ::malloc_trim(0);
    bool first = true;
    dl_iterate_phdr(drop_readonly_segments, &first);
}

long resident_kbytes() {
    std::FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kb = std::strtol(line + 6, nullptr, 10);
            break;
        }
    std::fclose(f);
    return kb;
}
