#!/usr/bin/env python3
"""Drives the bash completion of vellicor-cli as bash would, for a table of command lines.

  check_completion.py COMPLETION_FILE VELLICOR_CLI

Options come from the program's own --help, the rules of --keep must be the program's own,
FOLDER, --keep-in and --recover complete folders only, --apply files too, a value of a size or
a pattern nothing. Exits 77 (skipped) without bash-completion."""
import pathlib
import re
import subprocess
import sys
import tempfile

SKIPPED = 77
BASH_COMPLETION = pathlib.Path("/usr/share/bash-completion/bash_completion")
completion, cli = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])

# Prints, one a line, what completing the last word of the arguments offers.
DRIVER = r"""
source "$BASH_COMPLETION"
source "$COMPLETION"
COMP_WORDS=(vellicor-cli "$@")
COMP_CWORD=$#
COMP_LINE=$LINE
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
_vellicor_cli vellicor-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
"""


def offered(words, env):
    # The line as typed: bash splits "--keep=ne" into "--keep", "=" and "ne".
    line = " ".join(["vellicor-cli", *words]).replace(" = ", "=")
    result = subprocess.run(["bash", "-c", DRIVER, "driver", *words], capture_output=True,
                            text=True, env=dict(env, LINE=line))
    if result.returncode != 0:
        raise RuntimeError(result.stderr)
    return {line for line in result.stdout.split("\n") if line}


def help_options():
    text = subprocess.run([cli, "--help"], capture_output=True, text=True).stdout
    return set(re.findall(r"^  (?:-\w, )?(--[a-z][\w-]*)", text, re.M))


def keep_rules():
    """The rules the program names when it refuses one it does not know."""
    error = subprocess.run([cli, "--keep", "no-such-rule", "/"], capture_output=True,
                           text=True).stderr
    return set(re.search(r"no such rule: no-such-rule \(([^)]*)\)", error).group(1).split(", "))


def main():
    if not BASH_COMPLETION.exists():
        print("SKIPPED: bash-completion is not installed (apt-get install bash-completion)")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="vellicor-completion-") as name:
        tree = pathlib.Path(name)
        for folder in ("photos", "empty"):
            (tree / folder).mkdir()
        for file in ("plan.json", "photos.txt"):
            (tree / file).write_text("{}")
        env = {"PATH": f"{cli.parent}:/usr/bin:/bin", "BASH_COMPLETION": str(BASH_COMPLETION),
               "COMPLETION": str(completion), "HOME": str(tree)}
        t = f"{tree}/"
        folders = {t + "photos", t + "empty"}
        options = help_options()
        cases = [
            ("every long option of --help", ["--"], options),
            ("the options that begin so", ["--ke"], {"--keep", "--keep-in"}),
            ("the rules of --keep", ["--keep", ""], keep_rules()),
            ("a rule after an equals sign", ["--keep", "=", "ne"], {"newest"}),
            ("folders for --keep-in", ["--keep-in", t], folders),
            ("folders for --recover", ["--recover", t], folders),
            ("folders for a FOLDER", [t], folders),
            ("folders for a FOLDER after another", [t + "photos", t + "ph"], {t + "photos"}),
            ("files and folders for --apply", ["--apply", t],
             folders | {t + "plan.json", t + "photos.txt"}),
            ("nothing for a size", ["--min-size", ""], set()),
            ("nothing for a pattern", ["--exclude", ""], set()),
            ("no options after --", ["--", "--ke"], set()),
            ("folders after --", ["--", t], folders),
        ]
        failed = 0
        for name, words, expected in cases:
            got = offered(words, env)
            if got != expected:
                failed += 1
                print(f"FAIL: {name}: {words} offered {sorted(got)}, not {sorted(expected)}")
            else:
                print(f"ok: {name}")
        for option in ("--help", "--version", "--keep-in", "--apply", "--recover", "--null"):
            if option not in options:
                failed += 1
                print(f"FAIL: --help lists no {option}: the completion would not offer it")
    return 1 if failed else 0


sys.exit(main())
