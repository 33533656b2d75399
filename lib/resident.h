// Gives a process's memory back to the system before it waits with
// nothing left to do but a pause and its exit: the heap's freed memory is
// returned, and the program's own read-only pages (code and constants,
// never written) are unmapped from the process; they stay in the page
// cache and come back on their next use.
#pragma once

#include <cstddef>

// Returns the freed heap and unmaps the program's read-only pages.
void resident_release();

// The process's resident size in kilobytes (VmRSS), or -1 when unknown.
long resident_kbytes();
