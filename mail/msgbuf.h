// The message buffer: the text of the message a request works on, read
// line by line through an iterator that cuts each line in place, with a
// rewind and resume and one saved copy. One buffer per process.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

inline constexpr std::size_t msgbuf_first_size = 10000;  // bytes of the first allocation
inline constexpr std::size_t msgbuf_spare = 4;           // bytes kept free at the end

struct msgbuf_hooks {
    // The request's session check (its stored outcome); none installed passes.
    std::function<bool()> session_ok;
    // Run after a message file is loaded: drops the server-reply reader's pending input.
    std::function<void()> after_load;
};
void msgbuf_install(msgbuf_hooks hooks);

// Clears the buffer and loads the item file of the folder (both decimal
// texts) with every line ending in CR LF; 1, or 0 with the pending error
// "Can't read item file (%s) (%s) \n".
int msg_read_file(std::string_view folder, std::string_view item);
// Appends text; the new used count, 0 when memory runs out.
std::size_t msgbuf_append(std::string_view text);
// The next line, cut in place (valid until the next iterator call, append,
// clear or restore); nullptr at the end. After the last line end one more
// call gives the empty rest.
const char* msgbuf_next_line();
// Remembers the iterator position and starts again at the beginning.
void msgbuf_rewind();
// Goes back to the position remembered by msgbuf_rewind.
void msgbuf_resume();
// Keeps a copy of the text and of the iterator (one level); 1, 0 when the copy cannot be made.
int save_message();
// Puts the kept copy back and drops it; 1, 0 (nothing changed) when nothing is kept.
int restore_message();
// Frees the text and resets the iterator.
void msgbuf_clear();

// The text as it stands (lines cut by the iterator end at the cut).
std::string_view msgbuf_text();
std::size_t msgbuf_used();
std::size_t msgbuf_size();
