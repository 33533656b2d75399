#include "mail/store/msgbuf.h"

#include "lib/decimal.h"
#include "lib/lang.h"
#include "lib/report.h"
#include "mail/store/folder_index.h"
#include "mail/store/store_engine.h"

#include <cerrno>
#include <charconv>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void undo_cut(msg_buffer& s) {
    if (s.it.has_cut) {
        s.data[s.it.cut_pos] = s.it.cut_char;
        s.it.has_cut = false;
    }
}

bool parse_int(std::string_view t, int& out) {
    const std::optional<int> v = dec_int_whole(t);
    if (v) out = *v;
    return v.has_value();
}

}  // namespace

bool msgbuf_reserve(store_engine& ms, std::size_t bytes) {
    msg_buffer& s = ms.message;
    const std::size_t want = s.it.used + bytes + msgbuf_spare;
    if (s.it.size != 0 && want <= s.it.size) return true;
    try {
        s.data.resize(std::max(want, msgbuf_first_size), '\0');
    } catch (const std::bad_alloc&) {
        return false;
    }
    s.it.size = s.data.size();
    ++s.version;
    return true;
}

std::size_t msgbuf_append(store_engine& ms, std::string_view text) {
    msg_buffer& s = ms.message;
    ++s.version;
    try {
        if (s.it.size == 0) {
            s.data.assign(msgbuf_first_size, '\0');
            s.it.size = msgbuf_first_size;
            s.it.used = 0;
        }
        if (s.it.used + text.size() > s.it.size - msgbuf_spare) {
            std::size_t size = s.it.size;
            while (s.it.used + text.size() > size - msgbuf_spare) size = 2 * size + msgbuf_first_size;
            s.data.resize(size, '\0');
            s.it.size = size;
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::memcpy(s.data.data() + s.it.used, text.data(), text.size());
    s.it.used += text.size();
    s.data[s.it.used] = '\0';
    return s.it.used;
}

const char* msgbuf_next_line(store_engine& ms) {
    msg_buffer& s = ms.message;
    if (s.it.size == 0 || s.it.end) return nullptr;
    undo_cut(s);
    std::size_t start = s.it.offset;
    for (std::size_t i = start;; ++i) {
        char c = s.data[i];
        if (c == '\0') {
            s.it.end = true;
            s.it.line_start = start;
            return s.data.data() + start;
        }
        if (c == '\r' || c == '\n') {
            s.it.has_cut = true;
            s.it.cut_pos = i;
            s.it.cut_char = c;
            s.data[i] = '\0';
            s.it.offset = i + 1;
            if (c == '\r' && s.data[s.it.offset] == '\n') ++s.it.offset;
            s.it.line_start = start;
            return s.data.data() + start;
        }
    }
}

void msgbuf_rewind(store_engine& ms) {
    msg_buffer& s = ms.message;
    s.rw_offset = s.it.offset;
    s.it.offset = 0;
    s.rw_had_cut = s.it.has_cut;
    if (s.it.has_cut) {
        s.rw_cut_pos = s.it.cut_pos;
        s.rw_cut_char = s.it.cut_char;
        undo_cut(s);
    }
}

void msgbuf_resume(store_engine& ms) {
    msg_buffer& s = ms.message;
    if (s.it.size == 0) return;
    undo_cut(s);
    s.it.offset = s.rw_offset;
    if (s.rw_had_cut) {
        // the character that stood there before the cut comes back on the next undo
        s.it.has_cut = true;
        s.it.cut_pos = s.rw_cut_pos;
        s.it.cut_char = s.rw_cut_char;
        s.data[s.rw_cut_pos] = '\0';
        s.rw_had_cut = false;
    }
}

int save_message(store_engine& ms) {
    msg_buffer& s = ms.message;
    if (s.it.size == 0) return 1;
    try {
        s.saved = s.data;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    s.saved_it = s.it;
    s.has_saved = true;
    return 1;
}

int restore_message(store_engine& ms) {
    msg_buffer& s = ms.message;
    if (!s.has_saved || s.it.size == 0) return 0;
    s.data = std::move(s.saved);
    s.saved = {};
    ++s.version;
    s.it = s.saved_it;
    s.has_saved = false;
    return 1;
}

void msgbuf_clear(store_engine& ms) {
    msg_buffer& s = ms.message;
    std::vector<char>().swap(s.data);
    s.it = msgbuf_iter{};
    ++s.version;
    s.rw_had_cut = false;
    s.rw_offset = 0;
}

std::string_view msgbuf_text(store_engine& ms) {
    msg_buffer& s = ms.message;
    if (s.it.size == 0) return {};
    return std::string_view(s.data.data(), s.it.used);
}

std::size_t msgbuf_used(store_engine& ms) { return ms.message.it.used; }
std::size_t msgbuf_size(store_engine& ms) { return ms.message.it.size; }

int msg_read_file(store_engine& ms, std::string_view folder, std::string_view item) {
    msgbuf_clear(ms);
    if (!ms.rq().session_ok()) return 0;
    int f = 0, id = 0;
    // Only numbers make the path: a folder in range and a positive item.
    if (!parse_int(folder, f) || f < fld_held || f >= k_folder_slots || !parse_int(item, id) || id <= 0) {
        fld_pendingf(ms, lang_get("Can't read item file (%s) (%s) \n").c_str(), "", std::strerror(EINVAL));
        return 0;
    }
    std::string path = item_path(ms, f, id);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        fld_pendingf(ms, lang_get("Can't read item file (%s) (%s) \n").c_str(), path.c_str(), std::strerror(e));
        return 0;
    }
    // Two passes over the file: the first counts what the load changes (each
    // LF becomes CR LF, a NUL is left out, since it would end the text
    // early), so the buffer is made once at its final size; the second
    // copies the runs between those bytes straight into it.
    std::size_t lfs = 0, nuls = 0, bytes = 0;
    std::vector<char> buf(msg_read_block);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            if (::lseek(fd, 0, SEEK_SET) != 0) break;
            if (!msgbuf_reserve(ms, bytes - nuls + lfs)) break;
        }
        ssize_t n;
        while ((n = ::read(fd, buf.data(), buf.size())) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            const char* p = buf.data();
            const char* const end = p + n;
            if (pass == 0) {
                bytes += static_cast<std::size_t>(n);
                for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '\n', end - q))); ++q) ++lfs;
                for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '\0', end - q))); ++q) ++nuls;
                continue;
            }
            // The next LF and NUL, each looked for again only once passed.
            const char* lf = nullptr;
            const char* nul = nullptr;
            while (p < end) {
                if (!lf || lf < p) {
                    const void* f = std::memchr(p, '\n', end - p);
                    lf = f ? static_cast<const char*>(f) : end;
                }
                if (!nul || nul < p) {
                    const void* f = std::memchr(p, '\0', end - p);
                    nul = f ? static_cast<const char*>(f) : end;
                }
                const char* cut = std::min(lf, nul);
                if (cut > p) msgbuf_append(ms, std::string_view(p, static_cast<std::size_t>(cut - p)));
                if (cut == end) break;
                if (*cut == '\n') msgbuf_append(ms, "\r\n");
                p = cut + 1;
            }
        }
    }
    ::close(fd);
    report_debugf("Read message %d bytes\n", static_cast<int>(msgbuf_used(ms)));
    ms.pop_input_drop();
    return 1;
}
