// Files and directories: the installation owner, directory creation, the
// copies of files, programs and trees, removal by pattern, listings.
//
// The wizard runs as root and writes into directories that the web
// server's user can write. The directories the administrator answered are
// used as given; below them no symbolic link is followed: every file goes
// through the one safe writer (lib/line_file.h: a random name created
// O_EXCL|O_NOFOLLOW beside the target, then renamed over it), every
// directory made or entered below is opened O_DIRECTORY|O_NOFOLLOW and
// its mode and owner are set through that descriptor.
#include "setup/wizard.h"

#include "lib/line_file.h"
#include "lib/patterns.h"
#include "lib/strings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies, lists, creates and removes files for the wizard's actions. The public functions open a
// directory by path, hold it in an fd_guard and pass the descriptor to the _at helpers, which
// recurse through further descriptors; the path strings carried alongside serve messages and
// comparisons with settings. Listings come from list_fd, whose limit the copy and removal
// functions mostly turn into a false result. New files and directories take their owner from
// w.owner, so get_owner_ids has to run before them if the owner is to be set.
class fd_guard {
public:
    explicit fd_guard(int fd = -1) : fd_(fd) {}
    ~fd_guard() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice, and by then the number might belong to another
    // open file.
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Names that copy_wild and copy_dir_wild install with mode_program; other files go through do_copy
// and get mode_file.
const char* const cwd_programs[] = {"brisel.cgi", "quorbane.cgi", "ostrale.cgi", "klsetup"};
const char* const dir_programs[] = {"brisel.cgi", "quorbane.cgi", "ostrale.cgi", "pellian.cgi", "klsetup"};

template <std::size_t N>
bool one_of(const char* const (&names)[N], std::string_view name) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

std::string err_text(int e) { return std::strerror(e); }

// The users' directories of a work area (both layouts) and the key file
// kept with them.
constexpr std::string_view user_key_file = "hide.key";
// Tests the name alone. A plain file or a link can match too, so remove_user_dirs checks the type
// before it removes anything.
bool user_dir_name(std::string_view name) { return name.starts_with("u_") || name.starts_with("n_"); }

// An empty dir gives "/name". This fits strip_slash, which turns "/" into "": joining that with
// "x" yields "/x" again.
std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// The names of the directory behind fd that match the pattern, sorted
// bytewise: "." and "..", and the wizard's own temporary files, left out;
// at most wizard_wild_max, the first in that order. *cut (when given) is
// set when names were left out for the limit.
std::vector<std::string> list_fd(wizard& w, int fd, std::string_view pattern, bool* cut = nullptr) {
    std::vector<std::string> out;
    if (cut) *cut = false;
    // closedir closes the descriptor it was given, so the stream gets a duplicate and the caller's
    // fd stays open. Both share one read position, which is why the stream is rewound: a second
    // listing of the same fd would otherwise start at the end. The list is complete before callers
    // act on it, so their removals do not disturb the reading.
    const int dup = ::dup(fd);
    if (dup < 0) return out;
    DIR* d = ::fdopendir(dup);
    if (!d) {
        ::close(dup);
        // An unreadable directory looks like an empty one to the caller, with *cut false.
        return out;
    }
    ::rewinddir(d);
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || name.starts_with(wizard_temp_prefix)) continue;
        if (!pattern_match(pattern, name)) continue;
        out.emplace_back(name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    if (out.size() > wizard_wild_max) {
        w.log.error("MAXWILD exceeded");
        out.resize(wizard_wild_max);
        if (cut) *cut = true;
    }
    return out;
}


// A path compared with one trailing '/' removed.
std::string_view no_slash(std::string_view p) {
    if (!p.empty() && p.back() == '/') p.remove_suffix(1);
    return p;
}

// Ownership is best effort: a failure is logged at debug level and the operation goes on.
void owner_not_changed(wizard& w, const std::string& what, int err) {
    w.log.debug(what + " owner not changed, " + err_text(err));
}

// The saved answers are recognised by bare file name in whatever directory they are written, and
// return before an owner is set. For other files the callback keeps its own copy of the name,
// since the view may be gone when it runs, but refers to w, which must still exist.
replace_options write_opts(wizard& w, std::string_view name, mode_t mode) {
    replace_options o;
    o.temp_prefix = std::string(wizard_temp_prefix);
    if (name == wizard_saved_file) {
        // The saved answers stay the wizard's own.
        o.mode = mode_private;
        return o;
    }
    o.mode = mode;
    if (w.owner) o.owner = std::make_pair(w.owner->uid, w.owner->gid);
    o.owner_failed = [&w, n = std::string(name)](int err) { owner_not_changed(w, n, err); };
    return o;
}

// Copies one file into the directory behind dir_fd under `name`.
bool copy_file_at(wizard& w, const std::string& source, int dir_fd, const std::string& target, const std::string& name,
                  bool overwrite, mode_t mode) {
    const std::string base = path_file(source);
    if (base == "." || base == "..") return true;
    struct stat src;
    // stat follows links, so a link to a regular file is copied as that file's contents.
    if (::stat(source.c_str(), &src) != 0) {
        show_error(w, "Can't copy " + source + ": " + err_text(errno));
        return false;
    }
    if (S_ISDIR(src.st_mode)) return true;
    if (!S_ISREG(src.st_mode)) {
        // A pipe, socket or device is never read: it could block or never end.
        show_error(w, "Can't copy " + source + ": not a regular file");
        return false;
    }
    struct stat tgt;
    // The target is examined without following a link, so even a dangling link counts as existing
    // and is kept when overwrite is off.
    const bool exists = ::fstatat(dir_fd, name.c_str(), &tgt, AT_SYMLINK_NOFOLLOW) == 0;
    // Same device and inode mean both names lead to one file. Copying it onto itself would gain
    // nothing and would replace its mode and owner.
    if (exists && tgt.st_dev == src.st_dev && tgt.st_ino == src.st_ino) return true;
    // Non-blocking, because the name could have become a pipe since the stat, and opening a pipe
    // would wait for a writer. The open precedes the overwrite test, so an unreadable source is an
    // error even when the target would be kept.
    const fd_guard in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!in) {
        show_error(w, "Can't copy " + source + ": " + err_text(errno));
        return false;
    }
    if (!overwrite && exists) return true;
    // The whole source is read into memory before the target is touched, so a read error leaves
    // the old target intact.
    std::string text;
    char buf[wizard_copy_block];
    for (;;) {
        const ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            say(w, dashes() + "\n");
            show_error(w, "Problem writing \"" + target + "\": " + err_text(errno) + "\n");
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    const replace_result r = replace_file_at(dir_fd, name, text, write_opts(w, name, mode));
    if (!r) {
        say(w, dashes() + "\n");
        if (r.failed_step == temp_file::step::open)
            show_error(w, "Can't write to \"" + target + "\": " + err_text(r.err) + "\n");
        else
            show_error(w, "Problem writing \"" + target + "\": " + err_text(r.err) + "\n");
        return false;
    }
    say(w, ".");
    return true;
}

// A directory below dir_fd, made when missing, entered without following a
// link; its mode and owner set through the descriptor. -1 when that fails.
int sub_dir(wizard& w, int dir_fd, const std::string& name, mode_t mode) {
    if (::mkdirat(dir_fd, name.c_str(), mode) != 0 && errno != EEXIST) return -1;
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    // mkdirat's mode is reduced by the umask and does nothing for an existing directory, so the
    // mode is set again here.
    if (::fchmod(fd, mode) != 0) {
        ::close(fd);
        return -1;
    }
    // As for a file: a failed owner change (never root) does not fail the copy.
    if (w.owner && ::fchown(fd, w.owner->uid, w.owner->gid) != 0) owner_not_changed(w, name, errno);
    return fd;
}

constexpr int wizard_depth_max = 4096;  // directories climbed looking for a source

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// true when the directory behind dir_fd, or one of its ancestors, is the
// directory `src`: a copy of src into it would copy into itself.
bool dir_within(int dir_fd, const struct stat& src) {
    int fd = ::dup(dir_fd);
    for (int i = 0; fd >= 0 && i < wizard_depth_max; ++i) {
        struct stat here;
        if (::fstat(fd, &here) != 0) break;
        if (same_file(here, src)) {
            ::close(fd);
            return true;
        }
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat above;
        // At the root ".." is the directory itself, which ends the climb. A failed open leaves -1
        // in up, and the closing test after the loop allows for that.
        const bool top = up < 0 || ::fstat(up, &above) != 0 || same_file(above, here);
        ::close(fd);
        fd = up;
        if (top) break;
    }
    if (fd >= 0) ::close(fd);
    return false;
}

// The target's name is the last part of source. overwrite applies to a single file; whatever lies
// below a source directory is copied with overwriting on.
bool do_copy_at(wizard& w, const std::string& source, int dir_fd, const std::string& dir_path, bool overwrite) {
    const std::string base = path_file(source);
    if (base == "." || base == "..") return true;
    const std::string target = join(dir_path, base);
    w.log.debug("DoCopy[" + source + "]-[" + target + "][" + base + "]");
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) {
        show_error(w, "Can't copy " + source + ": " + err_text(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        struct stat tgt;
        // The source directory already is the target, so there is nothing to do.
        if (::fstatat(dir_fd, base.c_str(), &tgt, AT_SYMLINK_NOFOLLOW) == 0 && same_file(tgt, st)) return true;
        // Without this test the new subdirectory would turn up in the source's own listing, and
        // the copy would nest deeper and deeper.
        if (dir_within(dir_fd, st)) {
            w.log.debug("Not copied: " + target + " is within " + source);
            return true;
        }
        const fd_guard sub(sub_dir(w, dir_fd, base, mode_dir));
        if (!sub) {
            show_error(w, "\nError creating template set directory " + target + ".\n");
            return false;
        }
        w.log.debug("Find all files in [" + source + "]");
        bool cut = false;
        for (const std::string& e : wild_find_dir(w, source, "*", &cut)) {
            const std::string from = join(source, e);
            if (!do_copy_at(w, from, sub.get(), target, true)) show_error(w, "Error copying " + from + "->" + target);
        }
        // A listing cut at the limit means part of the tree was not copied.
        return !cut;
    }
    return copy_file_at(w, source, dir_fd, target, base, overwrite, mode_file);
}

// The patterns choose files only. With subdirs set, a directory is entered with the same patterns
// and then removed itself, except the work area, the templates directory and the users'
// directories. What a pattern spares keeps its directory non-empty, so the directory's removal
// fails, is reported and makes the result false.
bool remove_matching_at(wizard& w, std::string_view patterns, int dir_fd, const std::string& dir, bool subdirs) {
    bool cut = false;
    const std::vector<std::string> entries = list_fd(w, dir_fd, "*", &cut);
    if (entries.empty()) w.log.info("No files found in " + dir);
    bool ok = !cut;
    const std::string work = w.values.str("workarea"), templates = w.values.str("templates");
    for (const std::string& e : entries) {
        const std::string path = join(dir, e);
        // The comparison is textual, so the work area is recognised only when dir is spelled as in
        // the setting. An empty setting matches nothing, since a joined path is never empty.
        if (no_slash(path) == no_slash(work)) continue;
        if (e == user_key_file) continue;
        struct stat st;
        if (::fstatat(dir_fd, e.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // The type was read without following links, so a link to a directory is handled here as a
        // file: the link is removed and its destination is left alone.
        if (!S_ISDIR(st.st_mode)) {
            if (e == user_key_file || !wild_list_match(patterns, e)) continue;
            if (::unlinkat(dir_fd, e.c_str(), 0) == 0) {
                say(w, ".");
            } else {
                show_error(w, "\nCannot remove " + path + ": " + err_text(errno));
                ok = false;
            }
            continue;
        }
        if (!subdirs || user_dir_name(e) || no_slash(path) == no_slash(templates)) continue;
        {
            const fd_guard sub(::openat(dir_fd, e.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub && !remove_matching_at(w, patterns, sub.get(), path, true)) ok = false;
        }
        if (::unlinkat(dir_fd, e.c_str(), AT_REMOVEDIR) == 0) {
            say(w, ".");
        } else {
            show_error(w, "\nCannot remove " + path + ": " + err_text(errno));
            ok = false;
        }
    }
    return ok;
}

// Everything inside the directory behind fd removed, no link followed.
bool empty_dir_at(wizard& w, int fd, const std::string& path) {
    bool ok = true;
    for (const std::string& e : list_fd(w, fd, "*")) {
        struct stat st;
        if (::fstatat(fd, e.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const fd_guard sub(::openat(fd, e.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // The recursive call stands before "&& ok", so the remaining directories are still
            // emptied after an earlier failure.
            if (sub) ok = empty_dir_at(w, sub.get(), join(path, e)) && ok;
        }
        if (::unlinkat(fd, e.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) ok = false;
    }
    return ok;
}

}  // namespace

// Cuts to wizard_text_max first, then drops one slash. "/" becomes "", which can_open_dir and
// remove_user_dirs turn back into "/" before opening.
std::string strip_slash(std::string_view path) {
    std::string out(path.substr(0, wizard_text_max));
    if (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

// A path ending in '/' gives an empty name: "a/b" yields "b", "a/b/" yields "".
std::string path_file(std::string_view path) {
    const std::size_t s = path.rfind('/');
    return std::string(s == std::string_view::npos ? path : path.substr(s + 1));
}

bool can_open_dir(const std::string& path) {
    const std::string p = strip_slash(path);
    const fd_guard fd(::open(p.empty() ? "/" : p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return static_cast<bool>(fd);
}

// Tests by opening, which means a readable directory passes as well; O_NONBLOCK keeps a pipe from
// holding up the check.
bool can_read_file(const std::string& path) {
    const fd_guard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    return static_cast<bool>(fd);
}

// Compares device and inode, so a relative path or a link to the current directory also counts. An
// empty or missing dir is false.
bool is_cwd(const std::string& dir) {
    struct stat a, b;
    return !dir.empty() && ::stat(dir.c_str(), &a) == 0 && ::stat(".", &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool wild_list_match(std::string_view list, std::string_view name) {
    return pattern_list_match(list, name, pattern_setup_lists);
}

// When the directory cannot be opened *cut is left untouched, so callers set it to false
// beforehand; they then see the same as for no match.
std::vector<std::string> wild_find(wizard& w, std::string_view pattern, bool* cut) {
    w.log.debug("Wild finding [" + std::string(pattern) + "]");
    const fd_guard fd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        w.log.error("Could not read directory file: " + err_text(errno));
        return {};
    }
    return list_fd(w, fd.get(), pattern, cut);
}

std::vector<std::string> wild_find_dir(wizard& w, const std::string& dir, std::string_view pattern, bool* cut) {
    w.log.debug("Wild finding [" + dir + "][" + std::string(pattern) + "]");
    const fd_guard fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        std::fprintf(stderr, "Could not read directory file: %s\n", std::strerror(errno));
        return {};
    }
    return list_fd(w, fd.get(), pattern, cut);
}

namespace {

// The numeric fields of the named entry of a colon-separated account file
// (/etc/passwd: uid and gid; /etc/group: gid). The files are read directly:
// the program is linked statically, without the name-service modules.
std::optional<std::pair<unsigned, unsigned>> account_ids(const char* file, std::string_view name) {
    std::FILE* f = std::fopen(file, "r");
    if (!f) return std::nullopt;
    std::optional<std::pair<unsigned, unsigned>> out;
    char buf[1024];
    while (!out && std::fgets(buf, sizeof buf, f)) {
        std::vector<std::string> fields;
        std::string_view line = buf;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        // Empty fields are kept so that positions stay right. A passwd line "web:x:33:34:..."
        // gives the pair 33, 34; a group line "web:x:33:" gives 33 and, from the empty fourth
        // field, 0.
        for (std::size_t start = 0;;) {
            const std::size_t c = line.find(':', start);
            fields.emplace_back(line.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
            if (c == std::string_view::npos) break;
            start = c + 1;
        }
        if (fields.size() < 3 || fields[0] != name) continue;
        const unsigned a = static_cast<unsigned>(std::strtoul(fields[2].c_str(), nullptr, 10));
        const unsigned b = fields.size() > 3 ? static_cast<unsigned>(std::strtoul(fields[3].c_str(), nullptr, 10)) : 0;
        out = std::make_pair(a, b);
    }
    std::fclose(f);
    return out;
}

}  // namespace

// Asks until a name is found in the passwd file, so w.owner is set on return and the result is
// true.
bool get_owner_ids(wizard& w) {
    std::string name(wizard_owner_default);
    for (;;) {
        if (const auto ids = account_ids("/etc/passwd", name)) {
            w.owner = owner_ids{ids->first, ids->second};
            break;
        }
        say(w, "\nUser " + name + " is not in the passwd file. \n");
        name = ask(w, 52, name);
    }
    // Looks up the default name even when another user was answered. If such a group exists, its
    // gid replaces the one from the passwd entry.
    if (const auto g = account_ids("/etc/group", wizard_owner_default)) w.owner->gid = g->first;
    return true;
}

bool dir_create(wizard& w, const std::string& path, mode_t mode) {
    if (can_open_dir(path)) {
        w.log.info("Can't create \"" + path + "\": directory already exists.");
        return true;
    }
    // The loop below builds prefixes from the root, so a relative path is refused.
    if (path.empty() || path[0] != '/') {
        w.log.error("Can't create \"" + path + "\": no root supplied");
        return false;
    }
    // The added slash lets the loop reach the last part too: "/a/b" becomes "/a/b/" and yields the
    // prefixes "/a" and "/a/b".
    const std::string p = path.ends_with('/') ? path : path + "/";
    for (std::size_t s = p.find('/', 1); s != std::string::npos; s = p.find('/', s + 1)) {
        const std::string prefix = p.substr(0, s);
        // mkdir fails for parents that already exist; skipping them leaves their mode and owner
        // unchanged.
        if (::mkdir(prefix.c_str(), mode) != 0) continue;
        // Made here: the mode whatever the umask, and the installation owner.
        const fd_guard fd(::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) continue;
        (void)::fchmod(fd.get(), mode);
        if (w.owner && ::fchown(fd.get(), w.owner->uid, w.owner->gid) != 0) owner_not_changed(w, prefix, errno);
    }
    w.log.info("created directory \"" + path + "\"");
    return true;
}

// The parent must exist and may be reached through a link, while name may not be one. An existing
// directory of that name has its mode and owner set anew.
bool dir_create_below(wizard& w, const std::string& parent, const std::string& name, mode_t mode) {
    const fd_guard dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return false;
    const fd_guard sub(sub_dir(w, dir.get(), name, mode));
    return static_cast<bool>(sub);
}

// Splits the target into directory and name, so the copy may be named differently from the source:
// "x" goes to ".", "/x" to "/", and "/d/x" to "/d".
bool copy_plain_file(wizard& w, const std::string& source, const std::string& target, bool overwrite, mode_t mode) {
    const std::size_t s = target.rfind('/');
    const std::string dir = s == std::string::npos ? "." : s == 0 ? "/" : target.substr(0, s);
    const std::string name = s == std::string::npos ? target : target.substr(s + 1);
    const fd_guard fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        say(w, dashes() + "\n");
        show_error(w, "Can't write to \"" + target + "\": " + err_text(errno) + "\n");
        return false;
    }
    return copy_file_at(w, source, fd.get(), target, name, overwrite, mode);
}

bool do_copy(wizard& w, const std::string& source, const std::string& target_dir, bool overwrite) {
    const std::string base = path_file(source);
    if (base == "." || base == "..") return true;
    const fd_guard fd(::open(strip_slash(target_dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        struct stat st;
        // Only picks the message: a directory as source is reported as a template set that could
        // not be created.
        if (::stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            show_error(w, "\nError creating template set directory " + join(target_dir, base) + ".\n");
        } else {
            say(w, dashes() + "\n");
            show_error(w, "Can't write to \"" + join(target_dir, base) + "\": " + err_text(errno) + "\n");
        }
        return false;
    }
    return do_copy_at(w, source, fd.get(), strip_slash(target_dir), overwrite);
}

// For programs: keeps the source's file name but gives mode_program, where do_copy would give
// mode_file.
bool copy_file_into(wizard& w, const std::string& source, const std::string& target_dir, bool overwrite) {
    return copy_plain_file(w, source, join(strip_slash(target_dir), path_file(source)), overwrite, mode_program);
}

bool copy_file_as(wizard& w, const std::string& source, const std::string& target, bool overwrite) {
    return copy_plain_file(w, source, target, overwrite, mode_program);
}

bool copy_wild(wizard& w, std::string_view pattern, const std::string& target_dir, bool overwrite) {
    bool cut = false;
    const std::vector<std::string> names = wild_find(w, pattern, &cut);
    if (names.empty()) w.log.info("No files found in " + std::string(pattern));
    bool ok = !cut;
    for (const std::string& n : names) {
        if (one_of(cwd_programs, n)) {
            w.log.info("Copying " + n);
            // The copy stands before "&& ok", so one failure does not stop the names after it.
            ok = copy_file_into(w, n, target_dir, overwrite) && ok;
        } else {
            ok = do_copy(w, n, target_dir, overwrite) && ok;
        }
    }
    return ok;
}

// The pattern is matched against bare names in source_dir; the joined path is used only for the
// copying.
bool copy_dir_wild(wizard& w, const std::string& source_dir, std::string_view pattern, const std::string& target_dir,
                   bool overwrite) {
    bool cut = false;
    const std::vector<std::string> names = wild_find_dir(w, source_dir, pattern, &cut);
    if (names.empty()) w.log.info("No files found in " + std::string(pattern));
    bool ok = !cut;
    for (const std::string& n : names) {
        const std::string from = join(source_dir, n);
        if (one_of(dir_programs, n)) {
            w.log.info("Copying " + from);
            ok = copy_file_into(w, from, target_dir, overwrite) && ok;
        } else {
            ok = do_copy(w, from, target_dir, overwrite) && ok;
        }
    }
    return ok;
}

void copy_into_sets(wizard& w, const std::string& dir, std::string_view prefix, std::string_view files) {
    // An empty prefix would match every directory in dir, so it ends the call.
    if (dir.empty() || prefix.empty() || files.empty()) return;
    const fd_guard fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return;
    for (const std::string& e : list_fd(w, fd.get(), "*")) {
        if (!std::string_view(e).starts_with(prefix)) continue;
        struct stat st;
        // Only real directories receive the files.
        if (::fstatat(fd.get(), e.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        const fd_guard sub(::openat(fd.get(), e.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) continue;
        std::string_view rest = files;
        while (!rest.empty()) {
            // Commas and spaces both separate. "a.htm, b.htm" splits into "a.htm", an empty item
            // between comma and space, and "b.htm"; the empty one is skipped. The items are taken
            // from dir itself, beside the sets.
            const std::size_t sep = rest.find_first_of(", ");
            const std::string item(rest.substr(0, sep));
            rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 1);
            if (item.empty()) continue;
            const std::string from = join(dir, item);
            if (!do_copy_at(w, from, sub.get(), join(dir, e), true)) show_error(w, "Error copying " + from + "->" + e);
        }
    }
}

// A directory that cannot be opened counts as having nothing to remove, hence true.
bool remove_matching(wizard& w, std::string_view patterns, const std::string& dir, bool subdirs) {
    const fd_guard fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        w.log.info("No files found in " + dir);
        return true;
    }
    return remove_matching_at(w, patterns, fd.get(), strip_slash(dir), subdirs);
}

// The pattern selects names in the current directory only; a directory it selects is cleared with
// "*", whatever its contents are called.
bool remove_work_files(wizard& w, std::string_view pattern) {
    bool cut = false;
    const std::vector<std::string> names = wild_find(w, pattern, &cut);
    if (names.empty()) show_info(w, "No files found in working directory");
    const fd_guard cwd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!cwd) return false;
    bool ok = !cut;
    for (const std::string& n : names) {
        // Names beginning with "klsetup" include the wizard's own program and log, which are left
        // in place.
        if (n.starts_with("klsetup") || n == user_key_file) continue;
        struct stat st;
        if (::fstatat(cwd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (user_dir_name(n)) continue;
            {
                const fd_guard sub(::openat(cwd.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (sub && !remove_matching_at(w, "*", sub.get(), n, true)) ok = false;
            }
            if (::unlinkat(cwd.get(), n.c_str(), AT_REMOVEDIR) != 0) {
                show_error(w, "\nCannot remove " + n + ": " + err_text(errno));
                ok = false;
            }
            continue;
        }
        if (::unlinkat(cwd.get(), n.c_str(), 0) == 0) {
            say(w, ".");
        } else {
            show_error(w, "\nCannot remove " + n + ": " + err_text(errno));
            ok = false;
        }
    }
    return ok;
}

// Requests no owner change, so the file stays with the user running the wizard.
bool write_private(wizard& w, const std::string& path, std::string_view text) {
    (void)w;
    replace_options o;
    o.mode = mode_private;
    o.temp_prefix = std::string(wizard_temp_prefix);
    return static_cast<bool>(replace_file(path, text, o));
}

// Writes the values as they stand, so entries that must not be kept have to be removed first, as
// wizard_run does.
bool ini_save(wizard& w, const std::string& path) {
    if (!write_private(w, path, w.values.save_text(wizard_version))) {
        w.values.error("file {" + path + "} could not be opened for ini settings");
        return false;
    }
    return true;
}

// With an unreadable work area the user list stays empty and the result is true.
bool remove_user_dirs(wizard& w, const std::string& work) {
    const std::string dir = strip_slash(work);
    const fd_guard fd(::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> users;
    if (fd)
        for (const std::string& e : list_fd(w, fd.get(), "*"))
            if (user_dir_name(e)) users.push_back(e);
    if (users.empty()) w.log.info("No user directories found.");
    bool ok = true;
    for (const std::string& e : users) {
        const std::string path = join(dir, e);
        struct stat st;
        if (::fstatat(fd.get(), e.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
            w.log.debug("u_ file found weird?");
            continue;
        }
        {
            const fd_guard sub(::openat(fd.get(), e.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // The result is not needed: if something remained inside, the unlinkat below fails and
            // reports it.
            if (sub) empty_dir_at(w, sub.get(), path);
        }
        if (::unlinkat(fd.get(), e.c_str(), AT_REMOVEDIR) == 0) {
            say(w, ".");
        } else {
            show_error(w, "\nCannot remove " + path + ": " + err_text(errno));
            ok = false;
        }
    }
    // Runs even when no user directory was found, because the other removal functions pass over
    // this file. Its absence is no error, and a failure is shown without changing the result.
    if (fd && ::unlinkat(fd.get(), std::string(user_key_file).c_str(), 0) != 0 && errno != ENOENT)
        show_error(w, "\nCannot remove " + join(dir, user_key_file) + ": " + err_text(errno));
    return ok;
}

// Works in two passes: first the set directories, then the files of "common" into the sets just
// copied, so a common file replaces a set's file of the same name. The first failure returns 0 and
// leaves what was already copied; 1 means both passes ended.
int tplset_copy(wizard& w, const std::string& source, const std::string& target, bool leave_words) {
    if (source.empty() || target.empty()) return 0;
    const fd_guard src(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const fd_guard dst(::open(strip_slash(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!src || !dst) return 0;
    std::vector<std::string> sets;
    for (const std::string& e : list_fd(w, src.get(), "*")) {
        if (e == "common") continue;
        struct stat st;
        if (::fstatat(src.get(), e.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        const std::string to = join(strip_slash(target), e);
        // A link in the set's place counts as a failed creation.
        const fd_guard sub(sub_dir(w, dst.get(), e, mode_dir));
        if (!sub) return 0;
        const std::string from = join(source, e);
        for (const std::string& f : wild_find_dir(w, from, "*"))
            if (!do_copy_at(w, join(from, f), sub.get(), to, true)) return 0;
        sets.push_back(e);
    }
    const std::string common = join(source, "common");
    for (const std::string& f : wild_find_dir(w, common, "*")) {
        // With leave_words a set keeps the words.dat it has rather than receiving the common one.
        if (leave_words && f == "words.dat") continue;
        struct stat st;
        const std::string from = join(common, f);
        // lstat does not follow links, so links and subdirectories in "common" are passed over.
        if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Goes through the sets recorded in the first pass, so other directories in the target are
        // not touched.
        for (const std::string& set : sets) {
            const fd_guard sub(::openat(dst.get(), set.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub || !copy_file_at(w, from, sub.get(), join(join(strip_slash(target), set), f), f, true, mode_file))
                return 0;
        }
    }
    return 1;
}

