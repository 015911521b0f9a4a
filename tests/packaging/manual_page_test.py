#!/usr/bin/env python3
"""Checks a program's manual page against the program itself.

    manual_page_test.py PAGE PROGRAM

Runs `PROGRAM --help` and fails when the help lists an option that is not a tagged entry of
the page's OPTIONS section, or a command (a line of a "Commands:" block) that is not a tagged
entry of its COMMANDS section; also when the page's title does not name the program, or when
groff warns while it formats the page. Options are added to the programs all the time; this
keeps their pages up to date with them.
"""

import os
import re
import subprocess
import sys

# An option as written in help texts and on pages: one or two dashes and a name, not part of a
# longer word ("re-sent") or of a path ("/velmora-host/host-config.json").
OPTION = re.compile(r"(?<![\w/.-])(--?[A-Za-z][\w-]*)")


def help_text(program):
    run = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        sys.exit(f"{program} --help exited with status {run.returncode}:\n{run.stderr}")
    # Some programs print their usage on standard error, as their option parser does.
    return run.stdout + run.stderr


def help_commands(text):
    """The first word of each line of a "Commands:" block, up to the next blank line. A line
    indented deeper than the block's first one goes on with the description above it."""
    commands = []
    indent = None
    for line in text.splitlines():
        depth = len(line) - len(line.lstrip(" "))
        if line.strip().lower() == "commands:":
            indent = 0
        elif indent is not None and not line.strip():
            indent = None
        elif indent is not None and depth > 0:
            if indent == 0:
                indent = depth
            if depth == indent:
                commands.append(line.split()[0])
    return commands


def plain(roff):
    """A roff line as text: macro name, font changes, escapes and quotes removed."""
    roff = re.sub(r"^\.\w+\s*", "", roff)
    roff = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", roff)
    roff = roff.replace("\\-", "-").replace("\\&", "").replace("\\c", "").replace("\\e", "\\")
    return roff.replace('"', "")


def page_entries(page_lines):
    """{section: [tag text of each .TP entry]} of a page in man(7) macros."""
    entries = {}
    section = None
    for i, line in enumerate(page_lines):
        if line.startswith(".SH"):
            section = plain(line).strip().upper()
            entries.setdefault(section, [])
        elif line.startswith(".TP") and section and i + 1 < len(page_lines):
            # A tag that ends in \c goes on over the next line.
            tag, j = page_lines[i + 1], i + 1
            while tag.rstrip().endswith("\\c") and j + 1 < len(page_lines):
                j += 1
                tag += page_lines[j]
            entries[section].append(plain(tag))
    return entries


def main():
    page, program = sys.argv[1], sys.argv[2]
    name = os.path.basename(program)
    with open(page, encoding="utf-8") as f:
        lines = f.read().splitlines()
    problems = []

    title = next((line for line in lines if line.startswith(".TH")), "")
    if plain(title).split()[:2] != [name.upper(), "1"]:
        problems.append(f"the title line {title!r} does not name {name}(1)")

    lint = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", page],
                          capture_output=True, text=True, env={**os.environ, "LC_ALL": "C.UTF-8"})
    if lint.returncode != 0 or lint.stderr.strip():
        problems.append(f"groff warns about the page:\n{lint.stderr}")

    entries = page_entries(lines)
    text = help_text(program)
    documented = {o for tag in entries.get("OPTIONS", []) for o in OPTION.findall(tag)}
    for option in sorted(set(OPTION.findall(text)) - documented):
        problems.append(f"{name} --help lists {option}, which the OPTIONS section does not "
                        "describe in an entry of its own")
    commands = {tag.split()[0] for tag in entries.get("COMMANDS", []) if tag.split()}
    for command in help_commands(text):
        if command not in commands:
            problems.append(f"{name} --help lists the command {command!r}, which the COMMANDS "
                            "section does not describe in an entry of its own")

    if problems:
        sys.exit(f"{page}:\n  " + "\n  ".join(problems))
    print(f"{page}: documents every option and command of {name} --help")


if __name__ == "__main__":
    main()
