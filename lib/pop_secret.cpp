/*
 * Obtains a 32-byte key and uses it to seal passwords into hex text, open them again and mark a
 * password as checked at a given time. site_key_load supplies a key of the size that sealing and
 * opening require. pop_password_open takes apart the nonce, ciphertext and tag that
 * pop_password_seal joined, and both must build the same associated data. pass_checked_ok tests a
 * mark by making it again with pass_checked_mac.
 */
#include "lib/pop_secret.h"
#include "lib/codecs.h"

#include "lib/checks.h"
#include "lib/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <nettle/gcm.h>
#include <nettle/hmac.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The cipher and the MAC are called directly: nothing is looked up or set
// up at the first use, so the first seal or open of a request costs no more
// than any other.
static_assert(k_seal_nonce_bytes == GCM_IV_SIZE && k_seal_tag_bytes == GCM_DIGEST_SIZE);
static_assert(k_site_key_bytes == AES256_KEY_SIZE && k_site_key_bytes == SHA256_DIGEST_SIZE);

const std::uint8_t* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

std::string to_hex(const unsigned char* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Undoes to_hex: "3f" gives 3 * 16 + 15 = 63. On a bad digit, out keeps the bytes decoded so far,
// so callers must test the result before using it.
bool from_hex(std::string_view hex, std::vector<unsigned char>& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int a = hex_digit_value(hex[i]), b = hex_digit_value(hex[i + 1]);
        if (a < 0 || b < 0) return false;
        out.push_back(static_cast<unsigned char>(a * 16 + b));
    }
    return true;
}

// The NUL keeps login and slot apart: without it, login "ann" with slot 12 and login "ann1" with
// slot 2 would both give "ann12". Changing this layout would stop fields already sealed from
// opening.
std::string associated_data(std::string_view login, int slot) {
    std::string aad(login);
    aad += '\0';
    aad += std::to_string(slot);
    return aad;
}

bool read_key_file(const std::string& path, std::string& key) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[k_site_key_bytes];
    ssize_t got = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof buf)) return false;
    key.assign(buf, sizeof buf);
    return true;
}

}  // namespace

std::optional<std::string> site_key_load(std::string_view hide_key, const std::string& key_file) {
    if (!hide_key.empty()) {
        sha256_ctx sha;
        sha256_init(&sha);
        sha256_update(&sha, hide_key.size(), bytes(hide_key));
        std::uint8_t md[SHA256_DIGEST_SIZE];
        sha256_digest(&sha, sizeof md, md);
        return std::string(reinterpret_cast<char*>(md), sizeof md);
    }
    std::string key;
    if (read_key_file(key_file, key)) return key;
    // Publish a complete new key with one link(2), so no reader sees a half-written file.
    unsigned char fresh[k_site_key_bytes];
    if (!os_random_bytes(fresh, sizeof fresh)) return std::nullopt;
    const std::string tmp = key_file + "." + std::to_string(::getpid()) + ".new";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        report_errorf("Cannot create %s: %s", tmp.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    const bool written = ::write(fd, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh) && ::fsync(fd) == 0;
    ::close(fd);
    // link does not replace an existing file: EEXIST means another process published its key
    // first. That key is kept, and reading the file back below gives both processes the same one.
    if (written && ::link(tmp.c_str(), key_file.c_str()) != 0 && errno != EEXIST) {
        report_errorf("Cannot create %s: %s", key_file.c_str(), std::strerror(errno));
        ::unlink(tmp.c_str());
        return std::nullopt;
    }
    ::unlink(tmp.c_str());
    if (read_key_file(key_file, key)) return key;
    report_errorf("Cannot read %s", key_file.c_str());
    return std::nullopt;
}

std::string pop_password_seal(std::string_view site_key, std::string_view login, int slot, std::string_view password) {
    if (password.empty() || site_key.size() != k_site_key_bytes) return "";
    unsigned char nonce[k_seal_nonce_bytes];
    // GCM must not use a nonce twice under one key, so each seal draws a new one, and sealing the
    // same password again gives a different text.
    if (!os_random_bytes(nonce, sizeof nonce)) return "";
    const std::string aad = associated_data(login, slot);
    gcm_aes256_ctx gcm;
    gcm_aes256_set_key(&gcm, bytes(site_key));
    gcm_aes256_set_iv(&gcm, sizeof nonce, nonce);
    gcm_aes256_update(&gcm, aad.size(), bytes(aad));
    std::vector<std::uint8_t> out(password.size());
    gcm_aes256_encrypt(&gcm, out.size(), out.data(), bytes(password));
    std::uint8_t tag[k_seal_tag_bytes];
    gcm_aes256_digest(&gcm, sizeof tag, tag);
    // pop_password_open splits by this order and these sizes. An 8-character password gives 12 + 8
    // + 16 = 36 bytes, or 72 hex digits.
    return to_hex(nonce, sizeof nonce) + to_hex(out.data(), out.size()) + to_hex(tag, sizeof tag);
}

std::string pop_password_open(std::string_view site_key, std::string_view login, int slot, std::string_view field) {
    if (field.empty()) return "";
    std::vector<unsigned char> raw;
    if (site_key.size() != k_site_key_bytes || !from_hex(field, raw) ||
        raw.size() < k_seal_nonce_bytes + k_seal_tag_bytes) {
        report_debugf("pop password of slot %d does not open", slot);
        return "";
    }
    const std::size_t ct_len = raw.size() - k_seal_nonce_bytes - k_seal_tag_bytes;
    const std::string aad = associated_data(login, slot);
    gcm_aes256_ctx gcm;
    gcm_aes256_set_key(&gcm, bytes(site_key));
    gcm_aes256_set_iv(&gcm, k_seal_nonce_bytes, raw.data());
    gcm_aes256_update(&gcm, aad.size(), bytes(aad));
    std::string out(ct_len, '\0');
    // The text is decrypted before its tag is known to be right, so out must not be used until the
    // comparison below has passed.
    gcm_aes256_decrypt(&gcm, ct_len, reinterpret_cast<std::uint8_t*>(out.data()), raw.data() + k_seal_nonce_bytes);
    std::uint8_t tag[k_seal_tag_bytes];
    gcm_aes256_digest(&gcm, sizeof tag, tag);
    const std::string_view stored(reinterpret_cast<const char*>(raw.data() + k_seal_nonce_bytes + ct_len),
                                  k_seal_tag_bytes);
    if (!const_time_equal(std::string_view(reinterpret_cast<const char*>(tag), sizeof tag), stored)) {
        // Nothing of a text that did not pass its tag leaves this function.
        std::fill(out.begin(), out.end(), '\0');
        report_debugf("pop password of slot %d does not open", slot);
        return "";
    }
    return out;
}

// Each NUL marks where a field ends, so login "ab" with password "c" and login "a" with password
// "bc" give different marks.
std::string pass_checked_mac(std::string_view site_key, std::string_view login, std::string_view password, long when) {
    const std::string time_text = std::to_string(when);
    hmac_sha256_ctx mac;
    hmac_sha256_set_key(&mac, site_key.size(), bytes(site_key));
    hmac_sha256_update(&mac, login.size(), bytes(login));
    const std::uint8_t nul = 0;
    hmac_sha256_update(&mac, 1, &nul);
    hmac_sha256_update(&mac, password.size(), bytes(password));
    hmac_sha256_update(&mac, 1, &nul);
    hmac_sha256_update(&mac, time_text.size(), bytes(time_text));
    std::uint8_t md[SHA256_DIGEST_SIZE];
    hmac_sha256_digest(&mac, sizeof md, md);
    return to_hex(md, sizeof md) + " " + time_text;
}

bool pass_checked_ok(std::string_view site_key, std::string_view login, std::string_view password,
                     std::string_view stored, long now, long max_age) {
    if (password.empty() || stored.empty()) return false;
    const std::size_t blank = stored.find(' ');
    if (blank == std::string_view::npos || blank + 1 >= stored.size()) return false;
    const std::string_view time_text = stored.substr(blank + 1);
    long when = 0;
    for (char c : time_text) {
        // Stops before when can overflow, as it cannot get far past now. With now = 1000 the limit
        // is 101, so "1005" is read in full and refused below as a future time, while a fifth
        // digit is refused here.
        if (c < '0' || c > '9' || when > (now / 10) + 1) return false;
        when = when * 10 + (c - '0');
    }
    // Both ends count: with now = 1000 and max_age = 600, times from 400 to 1000 pass.
    if (now - when < 0 || now - when > max_age) return false;
    // The whole mark is rebuilt, its time included, so an edited time changes the digest, and
    // "0400" fails because the rebuilt text says "400".
    return const_time_equal(pass_checked_mac(site_key, login, password, when), stored);
}
