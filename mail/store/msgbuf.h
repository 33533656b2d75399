// The message buffer: the text of the message a request works on, read
// line by line through an iterator that cuts each line in place, with a
// rewind and resume and one saved copy. The buffer is part of the request's
// mail_session.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

inline constexpr std::size_t msgbuf_first_size = 10000;  // bytes of the first allocation
inline constexpr std::size_t msgbuf_spare = 4;           // bytes kept free at the end
inline constexpr std::size_t msg_read_block = 65536;     // bytes read from a message file at a time

struct store_engine;

struct msgbuf_iter {
    std::size_t used = 0;
    std::size_t size = 0;
    std::size_t offset = 0;
    bool end = false;
    std::size_t line_start = 0;
    bool has_cut = false;
    std::size_t cut_pos = 0;
    char cut_char = 0;
};

// The message text of a request (a member of its mail_session).
struct msg_buffer {
    std::vector<char> data;  // size bytes; data[used] is NUL
    msgbuf_iter it;
    // rewind
    std::size_t rw_offset = 0;
    bool rw_had_cut = false;
    std::size_t rw_cut_pos = 0;
    char rw_cut_char = 0;
    // saved copy
    bool has_saved = false;
    std::vector<char> saved;
    msgbuf_iter saved_it;
    // Changes with every change of the text (a cache of something computed
    // from the text keeps the version it was computed from).
    unsigned long long version = 0;
};

// Clears the buffer and loads the item file of the folder (both decimal
// texts) with every line ending in CR LF; 1, or 0 with the pending error
// "Can't read item file (%s) (%s) \n"; the
// request's session check must have passed, and the POP3 connection's
// pending input is dropped after the load.
int msg_read_file(store_engine& ms, std::string_view folder, std::string_view item);
// Makes room for bytes more without a later growth; false when memory runs out.
bool msgbuf_reserve(store_engine& ms, std::size_t bytes);
// Appends text; the new used count, 0 when memory runs out.
std::size_t msgbuf_append(store_engine& ms, std::string_view text);
// The next line, cut in place (valid until the next iterator call, append,
// clear or restore); nullptr at the end. After the last line end one more
// call gives the empty rest.
const char* msgbuf_next_line(store_engine& ms);
// Remembers the iterator position and starts again at the beginning.
void msgbuf_rewind(store_engine& ms);
// Goes back to the position remembered by msgbuf_rewind.
void msgbuf_resume(store_engine& ms);
// Keeps a copy of the text and of the iterator (one level); 1, 0 when the copy cannot be made.
int save_message(store_engine& ms);
// Puts the kept copy back and drops it; 1, 0 (nothing changed) when nothing is kept.
int restore_message(store_engine& ms);
// Frees the text and resets the iterator.
void msgbuf_clear(store_engine& ms);

// The text as it stands (lines cut by the iterator end at the cut).
std::string_view msgbuf_text(store_engine& ms);
std::size_t msgbuf_used(store_engine& ms);
std::size_t msgbuf_size(store_engine& ms);
