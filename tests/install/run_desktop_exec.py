#!/usr/bin/env python3
"""Starts a desktop entry's Exec= as freedesktop.org's desktop entry rules read it, strictly.

    run_desktop_exec.py ENTRY

GLib's launcher forgives some faults, so this one follows those rules alone: the value's
string escapes are undone first, then its quoting (arguments separated by spaces; an argument
holding a reserved character must be in double quotes, where only '"', '`', '$' and '\\' may
follow a backslash and must), then its field codes, of which an entry without files may hold
only "%%". The program is then started with those arguments, found on PATH as launchers do.
A fault in the value ends this with exit code 3 and says what it is.
"""
import os
import re
import sys

RESERVED = set(" \t\n\"'\\><~|&;$*?#`")
QUOTED_ESCAPES = set('"`$\\')
STRING_ESCAPES = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}


def exec_value(entry):
    group = None
    with open(entry, encoding="utf-8") as file:
        for line in file.read().splitlines():
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and line.startswith("Exec="):
                return line[len("Exec="):]
    raise ValueError("no Exec= in the [Desktop Entry] group")


def unescape_string(value):
    # Other escapes stay as they are, for the quoting rules to read.
    return re.sub(r"\\(.)", lambda m: STRING_ESCAPES.get(m.group(1), m.group(0)), value)


def split_arguments(line):
    arguments = []
    at = 0
    while at < len(line):
        if line[at] == " ":
            at += 1
            continue
        argument = ""
        if line[at] == '"':
            at += 1
            while True:
                if at >= len(line):
                    raise ValueError("a quote is not closed")
                char = line[at]
                if char == "\\":
                    following = line[at + 1 : at + 2]
                    if following not in QUOTED_ESCAPES:
                        raise ValueError(f"a backslash before {following!r} inside quotes")
                    argument += following
                    at += 2
                elif char == '"':
                    at += 1
                    break
                elif char in "`$":
                    raise ValueError(f"{char!r} inside quotes without a backslash")
                else:
                    argument += char
                    at += 1
            if at < len(line) and line[at] != " ":
                raise ValueError("a quoted argument goes on after its closing quote")
        else:
            while at < len(line) and line[at] != " ":
                if line[at] in RESERVED:
                    raise ValueError(f"the reserved character {line[at]!r} outside quotes")
                argument += line[at]
                at += 1
        arguments.append(argument)
    return arguments


def expand_field_codes(argument):
    def code(match):
        if match.group(1) != "%":
            raise ValueError(f"the field code {match.group(0)!r} in an entry that takes no files")
        return "%"

    return re.sub(r"%(.?)", code, argument, flags=re.DOTALL)


def main():
    try:
        arguments = [expand_field_codes(a) for a in split_arguments(unescape_string(exec_value(sys.argv[1])))]
        if not arguments:
            raise ValueError("Exec= is empty")
    except ValueError as fault:
        print(f"run_desktop_exec.py: {fault}", file=sys.stderr)
        sys.exit(3)
    os.execvp(arguments[0], arguments)


if __name__ == "__main__":
    main()
