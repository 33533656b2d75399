// The child-account commands of a parent: registering a child (its POP
// password checked on the POP server), loading, saving and releasing the
// child's accept and reject lists, the child page, and accepting or
// rejecting a message that the child's screening forwarded to the parent.
//
// The child's settings file is the one a store made for the child's login
// finds (never the request's own binding), changed under the child's user
// lock held beside the request's own, line by line through the user.dat
// line layer. Only a registered parent may read or change it: the child is
// in this user's own children list (filled only after a POP login to the
// child) and the child's file records this user as its parent.
#pragma once

#include <string_view>

struct request_context;

// Modes of r_child_load_save, as the dispatch rows give them.
enum child_mode { child_save = 0, child_load = 1, child_release = 2 };

// Commands "child_load", "child_save", "child_release": the change, then the child page.
int r_child_load_save(request_context& ctx, int mode);
// Command "child_show": the child page.
int r_child_show(request_context& ctx, int arg);
// Commands "child_accept" (1) and "child_reject" (0) on a forwarded message.
int r_child_ar(request_context& ctx, int accept);

// 1 when the child is one of this user's registered children and its file names this user as parent.
int child_parent_check(request_context& ctx, std::string_view child);
