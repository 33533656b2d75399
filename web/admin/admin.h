// The administrator area: the manager page and its commands (the key edit
// across users, the deletion of accounts), the walk over the user
// directories, and the purge of unused accounts, on demand and after logins.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "web/admin/manager_data.h"

struct request_context;

// The request's counters of a manager command.
struct manager_counts {
    int modified = 0, added = 0, visited = 0, skipped_busy = 0;
    long msgs = 0, diskuse = 0;
    int removed = 0;
    bool second_level_found = false;
    std::time_t deadline = 0;  // the purge visits no user after this time (0: no bound)
    int left_for_later = 0;    // users not visited as the time ran out
};

// Visits every user directory of the work area whose name matches the
// wildcard: a real directory (never a link), not beginning with '.', that
// the owner rule gives to the login it records (or, recording none, to its
// name). visit gets the login and the directory. Returns the users visited.
int user_dir_walk(request_context& ctx, std::string_view wild, manager_counts& counts,
                  const std::function<void(const std::string& login, const std::string& dir)>& visit);

// manager.dat of the work area: true read (a missing file gives the defaults).
bool manager_read(request_context& ctx, manager_rec& m);
// Replaces manager.dat (through "manager_<pid>.new"); true when written.
bool manager_write(request_context& ctx, const manager_rec& m);

// The purge of the users matching the wildcard; kill_days 0 removes no account.
int purge_users(request_context& ctx, manager_rec& m, manager_counts& counts, std::string_view wild);
// One user's purge: the items removed from the new-mail cache and the trash.
int do_purge(request_context& ctx, const manager_rec& m, manager_counts& counts, const std::string& login,
             const std::string& dir);

int f_manager(request_context& ctx, int);
int r_domanager(request_context& ctx, int);
// The periodic purge at the end of a login (the page is out already).
void auto_purge(request_context& ctx);
