/*
 * Holds key ids with their key texts and moves them between memory and a text file in which two
 * lines make one entry. Reading appends pairs through add(), which enforces the limit. Writing
 * puts the whole list into one buffer, stores it under a temporary name and renames it over the
 * old file, so a reader meets the old list or the new one.
 */
#include "mail/abook/key_ring.h"

#include "lib/checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// One whole line without its end: cut at the first CR or LF, at most k_ring_line_max characters.
std::string ring_line(const char* buf, std::size_t n) {
    std::string_view line(buf, n);
    const std::size_t end = line.find_first_of("\r\n");
    if (end != std::string_view::npos) line = line.substr(0, end);
    if (line.size() > k_ring_line_max) line = line.substr(0, k_ring_line_max);
    return std::string(line);
}

}  // namespace

bool key_ring::add(std::string_view id, std::string_view text) {
    if (entries_.size() >= k_ring_entries_max) return false;
    entries_.push_back({std::string(id), std::string(text)});
    return true;
}

void key_ring::read(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    // getline allocates this buffer and enlarges it as needed, so one free after the loop is
    // enough.
    char* buf = nullptr;
    std::size_t cap = 0;
    std::string id;
    bool have_id = false;
    ssize_t n;
    while ((n = ::getline(&buf, &cap, f)) >= 0) {
        std::string line = ring_line(buf, static_cast<std::size_t>(n));
        if (!have_id) {
            id = std::move(line);
            have_id = true;
        } else {
            add(id, line);
            have_id = false;
        }
    }
    std::free(buf);
    std::fclose(f);
}

bool key_ring::write(const std::string& path) const {
    std::string text;
    for (const ring_entry& e : entries_) {
        // A line end inside a value would make later lines swap their roles as id and text, hence
        // the cleaning.
        text += line_value_clean(e.id);
        text += '\n';
        text += line_value_clean(e.text);
        text += '\n';
    }
    const std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    // close stands first in the expression so that the descriptor is released even after a failed
    // write.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}
