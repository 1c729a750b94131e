#!/usr/bin/python3
"""Runs the examples of README.md, as a reader would type them, and checks
that each says what the page says it does.

  docexamples.py README PROGRAMS_DIR MANUAL...

Every ```console block of README is a session: a line "$ COMMAND" (a
trailing backslash goes on to the next line) is run by bash in one scratch
folder shared by the whole file, with the programs of PROGRAMS_DIR first on
PATH; the lines after it, up to the next command, are what it prints (its
standard output, then what it wrote to standard error, as a pipe gets them).
Each block is one bash session: "$?", "wait"
and "kill %1" mean what they mean at a prompt. A command ending in "&" runs
in the background until its block ends, and the next command waits until
the port it names (HOST:PORT or a last PORT) takes connections. "$ cat FILE" shows a file the session needs: when FILE
does not stand yet, it is written with the lines shown. What changes from
run to run is left out of the comparison: times and rates, HL7 timestamps,
the ports the system picks, and "…" in a shown line, which stands for any
text.

Every example of the manual pages (a line "$ COMMAND" between .EX and .EE)
must be one of README's, run there.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

VOLATILE = [
    (re.compile(r"\d{8}T\d{6}\.\d{3}Z"), "STAMP"),                 # a store's file names
    (re.compile(r"\b\d{14}(\.\d{1,4})?([+-]\d{4})?"), "TIME"),     # HL7 timestamps
    (re.compile(r"\b\d+(\.\d+)? (ms|s|us)\b"), r"N \2"),          # durations
    (re.compile(r"\b\d+(\.\d+)? messages/s\b"), "N messages/s"),   # rates
    (re.compile(r"(127\.0\.0\.1|\]):\d{5}\b"), r"\1:PORT"),        # ports the system picks
    (re.compile(r"\bPORT \d+\b"), "PORT N"),
]


def normal(line):
    for pattern, replacement in VOLATILE:
        line = pattern.sub(replacement, line)
    return line.rstrip()


def matches(shown, said):
    """Whether a line said matches the line shown, "…" standing for any text."""
    shown, said = normal(shown), normal(said)
    if "…" not in shown:
        return shown == said
    pattern = ".*".join(re.escape(part) for part in shown.split("…"))
    return re.fullmatch(pattern, said) is not None


def blocks(text):
    """The ```console blocks: (line number, lines)."""
    found, inside, start, lines = [], False, 0, []
    for number, line in enumerate(text.split("\n"), 1):
        if not inside and line.strip() == "```console":
            inside, start, lines = True, number, []
        elif inside and line.strip() == "```":
            found.append((start, lines))
            inside = False
        elif inside:
            lines.append(line)
    return found


def commands(lines):
    """(command, lines shown after it) of a block."""
    out, command, shown = [], None, []
    pending = ""
    for line in lines:
        if pending:
            pending += "\n" + line
            if not line.endswith("\\"):
                command, pending = pending, ""
            continue
        if line.startswith("$ "):
            if command is not None:
                out.append((command, shown))
            shown = []
            if line.endswith("\\"):
                pending, command = line[2:], None
            else:
                command = line[2:]
        else:
            shown.append(line)
    if command is not None:
        out.append((command, shown))
    return out


def port_of(command):
    """The port a background command listens on: the last PORT or HOST:PORT."""
    words = re.sub(r"\s+\d?>\s*\S+", " ", command.rstrip()[:-1]).split()
    for word in reversed(words):
        found = re.fullmatch(r"(?:\S+:)?(\d{2,5})", word)
        if found:
            return found.group(1)
    return None


MARK = "\x01example "

# What the session runs before the block's commands: a wait for a port,
# bounded, and an end that stops what still runs in the background.
PRELUDE = r"""
__waitport() {
    # A socket listening on the port, as the system lists it: no connection
    # made to find out, which the listener would count.
    local hex=$(printf '%04X' "$1")
    for __try in $(seq 200); do
        grep -qi ":$hex 00000000:0000 0A" /proc/net/tcp /proc/net/tcp6 2>/dev/null && return 0
        sleep 0.05
    done
    echo "nothing listens on port $1" >&2
}
trap 'kill $(jobs -p) 2>/dev/null; wait' EXIT
exec 2>&1
"""


def run_block(start, lines, folder, env, problems):
    """Runs the block as one bash session, each command after a mark, and
    compares what each printed with what the block shows."""
    script = [PRELUDE]
    steps = []
    for command, shown in commands(lines):
        cat = re.fullmatch(r"cat (\S+)", command)
        if cat and not os.path.exists(os.path.join(folder, cat.group(1))):
            path = os.path.join(folder, cat.group(1))
            os.makedirs(os.path.dirname(path) or folder, exist_ok=True)
            with open(path, "w", encoding="utf-8") as file:
                file.write("\n".join(shown) + "\n")
        # The mark goes between one command and the next, $? kept across it.
        script.append("__status=$?; printf '%s%d\\n' >&2; (exit $__status)"
                      % (MARK.replace("\x01", "\\001"), len(steps)))
        script.append(command)
        if command.rstrip().endswith("&"):
            port = port_of(command)
            if port:
                script.append("__waitport %s" % port)
        steps.append((command, shown))
    done = subprocess.run(["bash"], input="\n".join(script) + "\n", cwd=folder, env=env,
                          capture_output=True, text=True, errors="replace", timeout=300)
    said = {}
    current = None
    for line in (done.stdout + done.stderr).split("\n"):
        if line.startswith(MARK):
            current = int(line[len(MARK):])
            said[current] = []
        elif current is not None:
            said[current].append(line)
    for k, (command, shown) in enumerate(steps):
        got = said.get(k, [])
        while got and got[-1] == "":
            got.pop()
        expected = list(shown)
        while expected and expected[-1] == "":
            expected.pop()
        if os.environ.get("DOCEXAMPLES_SHOW"):
            print("README.md:%d: $ %s\n    %s" % (start, command, "\n    ".join(got)))
        if len(got) != len(expected) or not all(map(matches, expected, got)):
            problems.append("README.md:%d: $ %s\n  shown:\n    %s\n  said:\n    %s" % (
                start, command, "\n    ".join(expected), "\n    ".join(got)))


def manual_examples(path):
    text = open(path, encoding="utf-8").read()
    found = []
    for block in re.findall(r"^\.EX\n(.*?)^\.EE", text, re.M | re.S):
        block = block.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\")
        found += [command for command, _ in commands(block.split("\n"))]
    return found


def spaced(command):
    """A command with its line breaks and runs of spaces as one space."""
    return " ".join(command.replace("\\\n", " ").split())


def main():
    readme, programs, manuals = sys.argv[1], sys.argv[2], sys.argv[3:]
    source = os.path.dirname(os.path.abspath(readme))
    text = open(readme, encoding="utf-8").read()
    programs = os.pathsep.join(os.path.abspath(part) for part in programs.split(os.pathsep))
    env = dict(os.environ, PATH=programs + os.pathsep + os.environ["PATH"], LC_ALL="C.UTF-8",
               QT_QPA_PLATFORM="offscreen")
    problems = []
    folder = tempfile.mkdtemp(prefix="docexamples-")
    # As a reader in the clone: the test fixtures' scripts at tests/.
    os.symlink(os.path.join(source, "tests"), os.path.join(folder, "tests"))
    try:
        for start, lines in blocks(text):
            run_block(start, lines, folder, env, problems)
    finally:
        shutil.rmtree(folder)
    run = {command for _, lines in blocks(text) for command, _ in commands(lines)}
    typed = {spaced(command) for command in run}
    for manual in manuals:
        for command in manual_examples(manual):
            if spaced(command) not in typed:
                problems.append("%s: the example is none that README.md runs: %s"
                                % (os.path.basename(manual), command))
    for problem in problems:
        print(problem)
    print("%d examples checked, %d problems" % (len(run), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
