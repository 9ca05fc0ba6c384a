"""Runs every command the documentation shows, so that no example goes stale.

In README.md and docs/*.md, each fenced block marked ``sh`` runs in bash
(stopping at its first failing command) and each marked ``python`` in
/usr/bin/python3, from the checkout's root, with the built program first on
PATH, the package in python/ on PYTHONPATH and a scratch HOME (so `~` and
`pip install --user` write nowhere else).  A block marked ``output`` must
equal what the ``sh`` block just before it printed.  Lines that NOT_RUN
matches are left out, each for the reason it gives; the rest of their block
runs.  The manual page's source and `veltrum --help` must agree: every option
of every command's --help is described in the manual page (with its short
form), the manual page names no option that no --help lists, its synopsis of
each command names only that command's options, and its input rules give the
value column's defaults and the timestamp forms that --help states.

Usage: run_commands.py BIN_DIR (the folder of the built veltrum program)
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))
MANUAL = os.path.join(ROOT, "docs", "veltrum.1.md")

NOT_RUN = [
    (r"^bash tools/test\.sh", "the whole test command, which runs this test"),
    (r"^cmake --(preset|build --preset) (fuzz|fuzz32|bench|win32|win64)\b",
     "a build of its own (the fuzz, Windows and bench suites build it)"),
    (r"cd build/win64 && cpack", "the packages suite makes the .zip, after the Windows builds"),
    (r"fuzz/run\.sh 3600|-max_total_time=14400", "hours of fuzzing"),
    (r"^build/bench/bin/veltrum_bench|bench/python/bench_calls\.py", "minutes of benchmarks on a quiet machine"),
]


def blocks(path):
    """(line, info, text) of every fenced block of the file."""
    found, info, start, body = [], None, 0, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fence = re.match(r"^```\s*(\S*)", line)
            if info is None and fence:
                info, start, body = fence.group(1), number, []
            elif info is not None and line.startswith("```"):
                found.append((start, info, "".join(body)))
                info = None
            elif info is not None:
                body.append(line)
    return found


def commands(text):
    """The block's commands (continued lines joined), and those not run."""
    run, skipped, pending = [], [], ""
    for line in text.splitlines():
        pending += line
        if pending.endswith("\\"):
            pending = pending[:-1] + " "
            continue
        reason = next((why for pattern, why in NOT_RUN if re.search(pattern, pending.strip())), None)
        (skipped.append((pending, reason)) if reason else run.append(pending))
        pending = ""
    return run, skipped


def run_help(program, *command):
    return subprocess.run([program, *command, "--help"], capture_output=True, text=True,
                          check=True).stdout


def help_options(program):
    """Every option of `veltrum CMD --help` ("-c,--column" or "--format"), by command."""
    listed = {}
    commands = re.findall(r"^  (\w+)  ", run_help(program).split("Subcommands:", 1)[1], re.M)
    for command in commands:
        found = re.findall(r"^\s+((?:-\w,)?--[\w-]+)", run_help(program, command), re.M)
        listed[command] = sorted(set(found) - {"-h,--help"})
    return listed


def section(manual, title):
    """The text of the manual page's section TITLE, up to the next one."""
    match = re.search(r"^# %s\n(.*?)(?=^# |\Z)" % re.escape(title), manual, re.M | re.S)
    return match.group(1) if match else ""


def manual_disagreements(manual, program):
    """Where the manual page's source and --help disagree."""
    found = []
    listed = help_options(program)
    if not listed:
        return ["veltrum --help lists no command"]
    for command, options in listed.items():
        missing = [o for o in options if "**%s**" % o.replace(",", "**, **") not in manual]
        if missing:
            found.append("docs/veltrum.1.md: %s's %s not described" % (command, ", ".join(missing)))
    everywhere = {o.split(",")[-1] for options in listed.values() for o in options}
    everywhere |= set(re.findall(r"^\s+(?:-\w,)?(--[\w-]+)", run_help(program), re.M))
    unknown = sorted(set(re.findall(r"\*\*(--[\w-]+)", manual)) - everywhere)
    if unknown:
        found.append("docs/veltrum.1.md names %s, which no --help lists" % ", ".join(unknown))
    for command, options in listed.items():
        synopsis = re.search(r"^\*\*veltrum %s\*\*(.*?)(?:\n\n|\Z)" % command,
                             section(manual, "SYNOPSIS"), re.M | re.S)
        if not synopsis:
            found.append("docs/veltrum.1.md: no synopsis of %s" % command)
            continue
        own = {part for o in options for part in o.split(",")}
        foreign = sorted(set(re.findall(r"\*\*(--?[\w-]+)\*\*", synopsis.group(1))) - own)
        if foreign:
            found.append("docs/veltrum.1.md: the synopsis of %s names %s, not its options"
                         % (command, ", ".join(foreign)))
    # The input rules that --help states, in the manual page's words without
    # their emphasis: the value column's defaults in order, the --as-of forms.
    text = run_help(program, "analogs")
    columns = re.search(r"--column TEXT\s+value column \(default: ([^)]*)\)", text)
    forms = re.search(r"--as-of TEXT\s+(.+?)[:,] ", text)
    if not columns or not forms:
        return found + ["analogs --help words the value column or --as-of anew: update this test"]
    plain = lambda title: re.sub(r"[*\\]", "", section(manual, title))
    names = re.findall(r"\b[A-Z]\w*", columns.group(1))
    named = re.findall(r"\b[A-Z]\w*", plain("INPUT").partition("--column")[2])
    if named[:len(names)] != names:
        found.append("docs/veltrum.1.md: INPUT does not give the value column as %s"
                     % columns.group(1))
    for form in forms.group(1).split(" or "):
        if form not in plain("INPUT") or form not in plain("OPTIONS OF ANALOGS"):
            found.append("docs/veltrum.1.md: the timestamp form %s of --as-of is not in INPUT "
                         "and at --as-of" % form)
    return found


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    failures, ran = [], 0
    home = tempfile.mkdtemp(prefix="veltrum-docs-")
    env = dict(os.environ, HOME=home, PATH=bin_dir + os.pathsep + os.environ["PATH"],
               PYTHONPATH=os.path.join(ROOT, "python"))
    files = ["README.md"] + sorted(os.path.join("docs", f) for f in os.listdir(os.path.join(ROOT, "docs"))
                                   if f.endswith(".md"))
    for name in files:
        last_output = None
        for line, info, text in blocks(os.path.join(ROOT, name)):
            where = "%s:%d" % (name, line)
            if info == "output":
                if last_output is not None and last_output != text:
                    failures.append("%s: the output shown is not what the command printed:\n%s"
                                    % (where, last_output))
                continue
            if info == "sh":
                run, skipped = commands(text)
                for command, why in skipped:
                    print("not run: %s: %s (%s)" % (where, command.strip(), why))
                if not run:
                    last_output = None
                    continue
                argv = ["bash", "-c", "set -eo pipefail\n" + "\n".join(run)]
            elif info == "python":
                argv = ["/usr/bin/python3", "-c", text]
            else:
                continue
            done = subprocess.run(argv, cwd=ROOT, env=env, capture_output=True, text=True, timeout=600)
            ran += 1
            last_output = done.stdout
            if done.returncode != 0:
                failures.append("%s: exit status %d\n%s%s%s" % (where, done.returncode, text,
                                                                 done.stdout[-2000:], done.stderr[-2000:]))
            else:
                print("ran: %s" % where)

    manual = open(MANUAL, encoding="utf-8").read()
    failures += manual_disagreements(manual, os.path.join(bin_dir, "veltrum"))

    subprocess.run(["rm", "-rf", home])
    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    print("documentation: %d blocks run, %d failures" % (ran, len(failures)))
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
