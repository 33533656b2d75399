#include "lib/pop_secret.h"

#include "lib/checks.h"
#include "lib/report.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The library is set up without reading the system's OpenSSL
// configuration: nothing here needs it, and loading it costs every request
// milliseconds.
void crypto_init() {
    static const bool done =
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)done;
}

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

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool from_hex(std::string_view hex, std::vector<unsigned char>& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int a = hex_value(hex[i]), b = hex_value(hex[i + 1]);
        if (a < 0 || b < 0) return false;
        out.push_back(static_cast<unsigned char>(a * 16 + b));
    }
    return true;
}

std::string associated_data(std::string_view login, int slot) {
    std::string aad(login);
    aad += '\0';
    aad += std::to_string(slot);
    return aad;
}

struct ctx_free {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using cipher_ctx = std::unique_ptr<EVP_CIPHER_CTX, ctx_free>;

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
    crypto_init();
    if (!hide_key.empty()) {
        unsigned char md[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(hide_key.data()), hide_key.size(), md);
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
    crypto_init();
    if (password.empty() || site_key.size() != k_site_key_bytes) return "";
    unsigned char nonce[k_seal_nonce_bytes];
    if (!os_random_bytes(nonce, sizeof nonce)) return "";
    const std::string aad = associated_data(login, slot);
    cipher_ctx ctx(EVP_CIPHER_CTX_new());
    std::vector<unsigned char> out(password.size() + 16);
    int len = 0, fin = 0;
    unsigned char tag[k_seal_tag_bytes];
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, sizeof nonce, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(site_key.data()),
                           nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &len, reinterpret_cast<const unsigned char*>(password.data()),
                          static_cast<int>(password.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, sizeof tag, tag) != 1) {
        report_error("pop password seal failed");
        return "";
    }
    return to_hex(nonce, sizeof nonce) + to_hex(out.data(), static_cast<std::size_t>(len + fin)) +
           to_hex(tag, sizeof tag);
}

std::string pop_password_open(std::string_view site_key, std::string_view login, int slot, std::string_view field) {
    crypto_init();
    if (field.empty()) return "";
    std::vector<unsigned char> raw;
    if (site_key.size() != k_site_key_bytes || !from_hex(field, raw) ||
        raw.size() < k_seal_nonce_bytes + k_seal_tag_bytes) {
        report_debugf("pop password of slot %d does not open", slot);
        return "";
    }
    const std::size_t ct_len = raw.size() - k_seal_nonce_bytes - k_seal_tag_bytes;
    const std::string aad = associated_data(login, slot);
    cipher_ctx ctx(EVP_CIPHER_CTX_new());
    std::vector<unsigned char> out(ct_len + 16);
    int len = 0, fin = 0;
    unsigned char* tag = raw.data() + k_seal_nonce_bytes + ct_len;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, k_seal_nonce_bytes, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(site_key.data()),
                           raw.data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out.data(), &len, raw.data() + k_seal_nonce_bytes, static_cast<int>(ct_len)) ==
            1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, k_seal_tag_bytes, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) == 1;
    if (!ok) {
        report_debugf("pop password of slot %d does not open", slot);
        return "";
    }
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(len + fin));
}

std::string pass_checked_mac(std::string_view site_key, std::string_view login, std::string_view password, long when) {
    crypto_init();
    const std::string time_text = std::to_string(when);
    std::string msg(login);
    msg += '\0';
    msg += password;
    msg += '\0';
    msg += time_text;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    if (!HMAC(EVP_sha256(), site_key.data(), static_cast<int>(site_key.size()),
              reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), md, &md_len))
        return "";
    return to_hex(md, md_len) + " " + time_text;
}

bool pass_checked_ok(std::string_view site_key, std::string_view login, std::string_view password,
                     std::string_view stored, long now, long max_age) {
    if (password.empty() || stored.empty()) return false;
    const std::size_t blank = stored.find(' ');
    if (blank == std::string_view::npos || blank + 1 >= stored.size()) return false;
    const std::string_view time_text = stored.substr(blank + 1);
    long when = 0;
    for (char c : time_text) {
        if (c < '0' || c > '9' || when > (now / 10) + 1) return false;
        when = when * 10 + (c - '0');
    }
    if (now - when < 0 || now - when > max_age) return false;
    return const_time_equal(pass_checked_mac(site_key, login, password, when), stored);
}
