#!/usr/bin/env python3
"""Checks that every source file includes only its own folder and the folders
below it. The order of the layers is the table below; a folder may use the
folders listed after its name; a source file outside every folder of the
table (such as one directly in mail/) is refused too. Exits non-zero and
names each back-include and each such file."""
import pathlib
import re
import sys

# folder: the folders its code may include (besides itself). The mail
# engine from the bottom up: mail/core (the base of the engine's state, the
# user's settings), mail/store, mail/pop3, mail/newmail, mail/session (the
# whole engine of a request).
MAIL = {
    "lib": [],
    "mail/message": ["lib"],
    "mail/smtp": ["lib", "mail/message"],
    "mail/core": ["lib", "mail/message"],
    "mail/store": ["lib", "mail/message", "mail/core"],
    "mail/pop3": ["lib", "mail/core", "mail/store"],
    "mail/newmail": ["lib", "mail/message", "mail/smtp", "mail/core", "mail/store", "mail/pop3"],
    "mail/session": ["lib", "mail/message", "mail/smtp", "mail/core", "mail/store", "mail/pop3", "mail/newmail"],
    "mail/pgp": ["lib"],
    "mail/abook": ["lib", "mail/message"],
    "mail/assistant": ["lib"],
    "mail/spell": ["lib"],
}
# The web folders from the bottom up: each may use lib/, every mail folder
# and the web folders before it.
WEB_CHAIN = [
    "web/page", "web/core", "web/user", "web/session", "web/folders", "web/admin", "web/abook", "web/settings",
    "web/password", "web/message", "web/rules", "web/children", "web/compose", "web/spell", "web/login", "web/app",
]
LAYERS = dict(MAIL)
for i, folder in enumerate(WEB_CHAIN):
    LAYERS[folder] = list(MAIL) + WEB_CHAIN[:i]
LAYERS["setup"] = ["lib"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_0-9]+(?:/[a-z_0-9]+)*)/[a-z_0-9]+\.h"')


def folder_of(rel: str) -> str:
    parts = rel.split("/")[:-1]
    while parts:
        name = "/".join(parts)
        if name in LAYERS:
            return name
        parts.pop()
    return ""


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    bad = []
    for top in ("lib", "mail", "web", "setup"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            rel = path.relative_to(root).as_posix()
            own = folder_of(rel)
            if not own:
                bad.append(f"{rel}: not in a folder of the layers")
                continue
            allowed = set(LAYERS.get(own, [])) | {own}
            for n, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if m and m.group(1) not in allowed:
                    bad.append(f"{rel}:{n}: {own} may not include {m.group(1)}/")
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
