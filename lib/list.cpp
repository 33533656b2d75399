/*
 * Keeps caller-owned pointers in a chain of nodes from oldest to newest. Additions and insertions
 * go through link_node, and whole lists are torn down by drop_nodes, so the end pointers and the
 * count change together. The cursor ties the calls together: list_next steps past the item it
 * returns, and list_insert and list_remove act on the place just before the cursor. A null cursor
 * means past the newest, which is why those two then work at the newest end. The public calls
 * other than list_init first pass list_ok.
 */
#include "lib/list.h"

#include "lib/report.h"
#include "lib/strings.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

namespace {

// Leaves the magic and the callback, so the list can be used again at once. item_free runs while
// the list still points at nodes being deleted, so it must not call into the same list.
void drop_nodes(list_rec* list, void (*item_free)(void*), bool free_items) {
    list_node* n = list->oldest;
    while (n != nullptr) {
        // Read before the delete, after which n may no longer be followed.
        list_node* next = n->newer;
        if (free_items) {
            if (item_free != nullptr)
                item_free(n->data);
            else
                std::free(n->data);
        }
        delete n;
        n = next;
    }
    list->oldest = list->newest = list->cursor = nullptr;
    list->count = 0;
}

// A missing list gives false; an uninitialised one ends the process.
bool list_ok(list_rec* list) {
    if (list == nullptr) return false;
    if (list->magic != k_list_magic) {
        int err = errno;
        // With the wrong magic, list_init overwrites the pointers without following them, so a
        // destructor run by exit finds no nodes to drop.
        list_init(list, {});
        report_syserr("Error Using Link List before Init\n", err);
        std::exit(1);
    }
    return true;
}

// Links a new node for item between older and newer (either may be none).
bool link_node(list_rec* list, void* item, list_node* older, list_node* newer) {
    // The nothrow form turns a failed allocation into a 0 result; the callback then runs before
    // any link has changed.
    list_node* n = new (std::nothrow) list_node;
    if (n == nullptr) {
        list_error(list, "Error - add item to list failed\n");
        return false;
    }
    n->data = item;
    n->older = older;
    n->newer = newer;
    // A side without a neighbour is an end of the list, so the end pointer moves to the new node
    // instead.
    if (older != nullptr)
        older->newer = n;
    else
        list->oldest = n;
    if (newer != nullptr)
        newer->older = n;
    else
        list->newest = n;
    ++list->count;
    return true;
}

}  // namespace

// Goes straight to drop_nodes, because list_ok would end the process for a record that was never
// initialised.
list_rec::~list_rec() { drop_nodes(this, nullptr, false); }

// The magic stays in other, so it still passes list_ok; its callback is left in an unspecified
// state until set again.
list_rec::list_rec(list_rec&& other) noexcept
    : magic(other.magic),
      count(other.count),
      error_callback(std::move(other.error_callback)),
      oldest(other.oldest),
      cursor(other.cursor),
      newest(other.newest) {
    other.oldest = other.cursor = other.newest = nullptr;
    other.count = 0;
}

list_rec& list_rec::operator=(list_rec&& other) noexcept {
    // Without this test a self-move would delete the nodes it is about to keep.
    if (this == &other) return *this;
    drop_nodes(this, nullptr, false);
    magic = other.magic;
    count = other.count;
    error_callback = std::move(other.error_callback);
    oldest = other.oldest;
    cursor = other.cursor;
    newest = other.newest;
    other.oldest = other.cursor = other.newest = nullptr;
    other.count = 0;
    return *this;
}

int list_init(list_rec* list, list_error_fn callback) {
    if (list == nullptr) return 0;
    // The pointers are followed only when the magic shows that they were set up.
    if (list->magic == k_list_magic) drop_nodes(list, nullptr, false);
    list->magic = k_list_magic;
    list->count = 0;
    list->error_callback = std::move(callback);
    list->oldest = list->cursor = list->newest = nullptr;
    return 1;
}

int list_add(list_rec* list, void* item) {
    // A null item is refused because nullptr is how list_next and list_prev report the end.
    if (!list_ok(list) || item == nullptr) return 0;
    // The cursor is not moved: a walk that has already reached the end needs list_rewind to see
    // the new item.
    return link_node(list, item, list->newest, nullptr) ? 1 : 0;
}

int list_rewind(list_rec* list) {
    if (!list_ok(list)) return 0;
    list->cursor = list->oldest;
    return 1;
}

int list_unset(list_rec* list) {
    if (!list_ok(list)) return 0;
    list->cursor = nullptr;
    return 1;
}

void* list_next(list_rec* list) {
    if (!list_ok(list) || list->cursor == nullptr) return nullptr;
    void* item = list->cursor->data;
    // After this step the returned item lies just before the cursor, so list_remove takes exactly
    // that item, also when it was the newest and the cursor is now null.
    list->cursor = list->cursor->newer;
    return item;
}

void* list_prev(list_rec* list) {
    if (!list_ok(list) || list->cursor == nullptr) return nullptr;
    void* item = list->cursor->data;
    // Here the returned item ends up after the cursor, so list_remove would not take it. To walk
    // from the newest, call list_unset and list_backward first.
    list->cursor = list->cursor->older;
    return item;
}

void* list_get(list_rec* list, int i) {
    if (!list_ok(list) || i < 0 || i >= list->count) return nullptr;
    // Moves the caller's cursor, so a walk in progress loses its place. In a list of 3, i = 2
    // takes two steps from the oldest and list_next then leaves the cursor null.
    list_rewind(list);
    if (list_skip(list, i) < 0) return nullptr;
    return list_next(list);
}

int list_insert(list_rec* list, void* item) {
    if (!list_ok(list) || item == nullptr) return 0;
    if (list->cursor == nullptr) return list_add(list, item);
    // With A, B, C and A just returned, the cursor is on B: inserting X gives A, X, B, C and
    // list_next still returns B.
    return link_node(list, item, list->cursor->older, list->cursor) ? 1 : 0;
}

void* list_remove(list_rec* list) {
    if (!list_ok(list)) return nullptr;
    // The victim is never the cursor's own node, so the cursor stays valid after the delete.
    list_node* victim = list->cursor != nullptr ? list->cursor->older : list->newest;
    if (victim == nullptr) return nullptr;
    if (victim->older != nullptr)
        victim->older->newer = victim->newer;
    else
        list->oldest = victim->newer;
    if (victim->newer != nullptr)
        victim->newer->older = victim->older;
    else
        list->newest = victim->older;
    void* item = victim->data;
    delete victim;
    --list->count;
    return item;
}

void* list_remove_at(list_rec* list, int i) {
    if (!list_ok(list) || i < 0 || i >= list->count) return nullptr;
    list_rewind(list);
    // For the newest item the last step runs off the end, which leaves the
    // cursor on none, and list_remove then takes the newest: that is index i.
    list_skip(list, i + 1);
    return list_remove(list);
}

// Both lists hold the same pointers afterwards, so list_free may be used on only one of them. Two
// empty lists also give 0.
int list_append(list_rec* list, list_rec* other) {
    if (!list_ok(list)) return 0;
    if (!list_ok(other)) return list->count;
    // Walk exactly the items other holds now, so appending a list to itself ends.
    int n = other->count;
    list_rewind(other);
    for (int k = 0; k < n; ++k) {
        void* item = list_next(other);
        // Items added before the failure stay in the list.
        if (list_add(list, item) == 0) return 0;
    }
    return list->count;
}

int list_empty(list_rec* list) {
    if (!list_ok(list)) return 0;
    drop_nodes(list, nullptr, false);
    return 1;
}

int list_free(list_rec* list, void (*item_free)(void*)) {
    if (!list_ok(list)) return 0;
    list_rewind(list);
    // An item stored twice would be freed twice.
    drop_nodes(list, item_free, true);
    return 1;
}

int list_count(list_rec* list) {
    if (!list_ok(list)) return 0;
    return list->count;
}

int list_is_first(list_rec* list, const void* item) {
    if (!list_ok(list) || list->oldest == nullptr) return 0;
    return list->oldest->data == item ? 1 : 0;
}

int list_is_last(list_rec* list, const void* item) {
    if (!list_ok(list) || list->newest == nullptr) return 0;
    return list->newest->data == item ? 1 : 0;
}

int list_forward(list_rec* list) {
    if (!list_ok(list)) return 0;
    // None acts as a stop between the ends: with A and B the steps go none, A, B, none (-1), A.
    list->cursor = list->cursor == nullptr ? list->oldest : list->cursor->newer;
    return list->cursor == nullptr ? -1 : 1;
}

int list_backward(list_rec* list) {
    if (!list_ok(list)) return 0;
    list->cursor = list->cursor == nullptr ? list->newest : list->cursor->older;
    return list->cursor == nullptr ? -1 : 1;
}

int list_skip(list_rec* list, int n) {
    if (!list_ok(list)) return 0;
    // With n of 0 or less nothing moves and the result is 1.
    for (int k = 0; k < n; ++k)
        if (list_forward(list) < 0) return -1;
    return 1;
}

int list_skip_back(list_rec* list, int n) {
    if (!list_ok(list)) return 0;
    for (int k = 0; k < n; ++k)
        if (list_backward(list) < 0) return -1;
    return 1;
}

int list_error(list_rec* list, const char* format, ...) {
    if (!list_ok(list)) return 0;
    // Calling an empty std::function would throw.
    if (!list->error_callback) return 1;
    std::string fmt = std::string("LIST: ") + format;
    va_list ap;
    va_start(ap, format);
    std::string text = vformat_string(fmt.c_str(), ap);
    va_end(ap);
    list->error_callback(text);
    return 1;
}
