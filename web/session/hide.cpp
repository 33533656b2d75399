/*
 * Hides a short text by adding a key stream to its bytes modulo 127 and writing the result as hex,
 * and reverses this by adding the negated stream. Both directions build the stream in
 * key_schedule, so they need the same key, default key and seed.
 */
#include "web/session/hide.h"

#include "lib/checks.h"
#include "lib/codecs.h"
#include "lib/lang.h"
#include "lib/patterns.h"
#include "lib/report.h"
#include "lib/strings.h"
#include "web/core/output.h"
#include "web/page/escape.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::array<unsigned char, k_str_size> key_schedule(std::string_view key, int seed) {
    std::array<unsigned char, k_str_size> k{};
    for (std::size_t i = 0; i < key.size() && i < k_str_max; ++i) k[i] = static_cast<unsigned char>(key[i]);
    unsigned char running = static_cast<unsigned char>(seed & 0xff);
    // Each position feeds the next: with seed 1 and key "A" (65), k[0] becomes 66 and running 67,
    // so k[1] becomes 67.
    for (int i = 0; i < k_hide_stirred; ++i) {
        k[i] = static_cast<unsigned char>(k[i] + running);
        running = static_cast<unsigned char>(running + k[i]);
    }
    return k;
}

}  // namespace


int x_addmod(int a, int b) {
    const int sa = static_cast<signed char>(static_cast<unsigned char>(a));
    // Adding 508 keeps the sum positive even for -128 - 255, as % would otherwise give negative
    // results. Text 65 with key byte 100 gives 673 % 127 = 38; back, 446 % 127 = 65.
    return (sa + b + 4 * k_hide_modulus) % k_hide_modulus;
}

std::string x_hide(std::optional<std::string_view> key, std::string_view text, int seed, std::string_view default_key) {
    if (!key) {
        report_error("x_hide: NULL key, exiting\n");
        std::exit(1);
    }
    const std::string_view k = key->empty() ? default_key : *key;
    if (text.size() > k_str_max) text = text.substr(0, k_str_max);
    const auto sched = key_schedule(k, seed);
    std::string hidden;
    for (std::size_t i = 0; i < text.size(); ++i)
        hidden += static_cast<char>(x_addmod(static_cast<unsigned char>(text[i]), sched[i]));
    hidden += '\0';  // the terminator, as it is
    return bin_to_hex(hidden);
}

std::string x_unhide(std::string_view key, std::string_view hex, int seed, std::string_view default_key) {
    const std::string_view k = key.empty() ? default_key : key;
    const std::string bytes = hex_to_bin(hex);
    const auto sched = key_schedule(k, seed);
    std::string out;
    // The last byte is the added terminator, so it is left out.
    for (std::size_t i = 0; i + 1 < bytes.size() && i < k_str_max; ++i)
        out += static_cast<char>(x_addmod(static_cast<unsigned char>(bytes[i]), -static_cast<int>(sched[i])));
    return out;
}
