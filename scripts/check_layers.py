#!/usr/bin/env python3
"""Checks that every source file includes only its own folder and the folders
below it. The order of the layers is the table below; a folder may use the
folders listed after its name. Exits non-zero and names each back-include."""
import pathlib
import re
import sys

# folder: the folders its code may include (besides itself)
LAYERS = {
    "lib": [],
    "mail/message": ["lib"],
    "mail/smtp": ["lib", "mail/message"],
    "mail": ["lib", "mail/message", "mail/smtp"],
    "mail/pgp": ["lib"],
    "mail/abook": ["lib", "mail", "mail/message", "mail/smtp"],
    "web/page": ["lib", "mail", "mail/message", "mail/smtp", "mail/pgp", "mail/abook"],
    "web/core": ["lib", "mail", "mail/message", "mail/smtp", "mail/pgp", "mail/abook", "web/page"],
    "web/user": ["lib", "mail", "mail/message", "mail/smtp", "mail/pgp", "mail/abook", "web/page", "web/core"],
    "web/session": ["lib", "mail", "mail/message", "mail/smtp", "mail/pgp", "mail/abook", "web/page", "web/core",
                    "web/user"],
    "web/folders": ["lib", "mail", "mail/message", "mail/smtp", "mail/pgp", "mail/abook", "web/page", "web/core",
                    "web/user", "web/session"],
    "web/abook": ["lib", "mail", "mail/message", "mail/smtp", "mail/pgp", "mail/abook", "web/page", "web/core",
                  "web/user", "web/session", "web/folders"],
    "web/settings": ["lib", "mail", "mail/message", "mail/smtp", "mail/pgp", "mail/abook", "web/page", "web/core",
                     "web/user", "web/session", "web/folders", "web/abook"],
    "web/rules": ["lib", "mail", "mail/message", "mail/smtp", "mail/pgp", "mail/abook", "web/page", "web/core",
                  "web/user", "web/session", "web/folders", "web/abook", "web/settings"],
    "web/compose": ["lib", "mail", "mail/message", "mail/smtp", "mail/pgp", "mail/abook", "web/page", "web/core",
                    "web/user", "web/session", "web/folders", "web/abook"],
    "web/login": ["lib", "mail", "mail/message", "mail/smtp", "mail/pgp", "mail/abook", "web/page", "web/core",
                  "web/user", "web/session", "web/folders", "web/abook", "web/settings", "web/rules", "web/compose"],
    "web/app": ["lib", "mail", "mail/message", "mail/smtp", "mail/pgp", "mail/abook", "web/page", "web/core",
                "web/user", "web/session", "web/folders", "web/abook", "web/settings", "web/rules", "web/compose",
                "web/login"],
    "setup": ["lib"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+(?:/[a-z_]+)*)/[a-z_0-9]+\.h"')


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
