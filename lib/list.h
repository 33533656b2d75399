// LIST: a doubly linked list of caller-owned items (untyped pointers) kept
// in insertion order, with one cursor for walking, inserting and removing.
//
// Every call except list_init checks its list: a missing list gives 0 or
// nullptr; a list that was never initialised ends the process with status 1
// after "Error Using Link List before Init" on standard error. Items are never
// copied; only list_free frees them. Allocation failures are reported through
// the callback the owner gives to list_init, as one finished text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The magic number of an initialised list.
inline constexpr std::int32_t k_list_magic = 32000;

// Receives one finished report text (logged as text, never used as a format).
using list_error_fn = std::function<void(const std::string&)>;

struct list_node {
    list_node* older = nullptr;  // neighbour toward the oldest item
    void* data = nullptr;        // the item, owned by the caller
    list_node* newer = nullptr;  // neighbour toward the newest item
};

// The list record, owned by the caller. Destroying it frees the nodes, never the items.
struct list_rec {
    std::int32_t magic = 0;
    std::int32_t count = 0;
    list_error_fn error_callback;
    list_node* oldest = nullptr;
    list_node* cursor = nullptr;  // node whose item list_next returns next; nullptr = past the newest
    list_node* newest = nullptr;

    list_rec() = default;
    ~list_rec();
    list_rec(const list_rec&) = delete;
    list_rec& operator=(const list_rec&) = delete;
    list_rec(list_rec&& other) noexcept;             // takes the nodes; other stays an empty list
    list_rec& operator=(list_rec&& other) noexcept;  // drops own nodes (not items), then takes other's
};

// Initialises (or re-initialises, dropping no items) the record with the callback; 0 for a missing list, else 1.
int list_init(list_rec* list, list_error_fn callback = {});
// Adds the item as the newest; 1, or 0 for a missing item or when the node cannot be allocated (reported).
int list_add(list_rec* list, void* item);
// Cursor := oldest, so list_next returns the items in insertion order; 1.
int list_rewind(list_rec* list);
// Cursor := none (past the newest); 1.
int list_unset(list_rec* list);
// Returns the cursor's item and moves the cursor toward the newest; nullptr at the end.
void* list_next(list_rec* list);
// Returns the cursor's item and moves the cursor toward the oldest; nullptr at the end.
void* list_prev(list_rec* list);
// The item at index i (0 = oldest), leaving the cursor after it; nullptr for i < 0 or i >= count.
void* list_get(list_rec* list, int i);
// Inserts right after the item list_next returned last (before the cursor; cursor stays); without a cursor list_add; 1 or 0.
int list_insert(list_rec* list, void* item);
// Unlinks the cursor's older neighbour (the newest item when there is no cursor) and returns its item; nullptr when there is none.
void* list_remove(list_rec* list);
// Removes and returns the item at index i; nullptr for i < 0 or i >= count.
void* list_remove_at(list_rec* list, int i);
// Adds every item of other (rewound and walked) in order; the list's new count, or 0 as soon as an add fails.
int list_append(list_rec* list, list_rec* other);
// Removes every node, keeping the items; count 0, no cursor; 1.
int list_empty(list_rec* list);
// Removes every node and frees every item with item_free (std::free by default, for strdup0/malloc items); 1.
int list_free(list_rec* list, void (*item_free)(void*) = nullptr);
// The number of items; 0 for a missing list.
int list_count(list_rec* list);
// 1 when item is the oldest item's data, else 0.
int list_is_first(list_rec* list, const void* item);
// 1 when item is the newest item's data, else 0.
int list_is_last(list_rec* list, const void* item);
// Moves the cursor toward the newest (from none: to the oldest); 1, or -1 when it runs off the end.
int list_forward(list_rec* list);
// Moves the cursor toward the oldest (from none: to the newest); 1, or -1 when it runs off the end.
int list_backward(list_rec* list);
// list_forward n times; -1 as soon as a step fails, else 1.
int list_skip(list_rec* list, int n);
// list_backward n times; -1 as soon as a step fails, else 1.
int list_skip_back(list_rec* list, int n);
// Hands "LIST: " + the formatted message to the list's callback, if it has one; 1 (0 for a missing list).
int list_error(list_rec* list, const char* format, ...) __attribute__((format(printf, 2, 3)));
