// The template variable store: at most 500 name/value texts, names matched
// exactly, in insertion order. Values are stored as given; whoever fills a
// variable from request or message text escapes it first.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr size_t var_store_max = 500;

struct var_store {
    std::vector<std::pair<std::string, std::string>> entries;

    // Replaces the value of an existing name or appends a new one.
    // False when the store is full (the caller reports it).
    bool set(std::string_view name, std::string_view value);
    // The value, or "" when the name was never set.
    const std::string& get(std::string_view name) const;
};

struct request_context;
// var_set with the store's error messages at the error level.
void var_set(request_context& ctx, std::string_view name, std::string_view value);
const std::string& var_get(const request_context& ctx, std::string_view name);
