#!/usr/bin/python3
"""A run spread over several obrantis-send by an existing scheduler, as the
manual shows it, tried on loopback.

  spread_check.py MANIFEST PROGRAMS_DIRS

PROGRAMS_DIRS: the folders of obrantis-send and obrantis-listen, as PATH
lists folders, put first on PATH.

MANIFEST is the Kubernetes Indexed Job of docs/: it must parse as YAML and
hold an Indexed Job of as many completions as it has pods, all at once,
and a Job that merges their reports. Its pods' command is then run as it
stands, one for each index, by GNU parallel (as the manual's form over ssh
runs them), against one obrantis-listen that this test starts on a port the
system picks, with the listener's address, a short duration and scratch
folders in place of the volumes; then its merge step's command. The
merged counts must be the listener's, the runs said to be parallel, each
run's share the one its index gives, and no two messages sent with one
control ID.
"""
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

import yaml

DURATION = "2"


def lines_of(stream, into):
    for line in iter(stream.readline, ""):
        into.put(line.rstrip("\n"))
    into.put(None)


class Listener:
    """obrantis-listen on 127.0.0.1, its port the system's choice, its talk
    read as it comes."""

    def __init__(self, program):
        self.process = subprocess.Popen([program, "--show", "none", "127.0.0.1:0"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True, errors="replace")
        self.lines = queue.Queue()
        threading.Thread(target=lines_of, args=(self.process.stderr, self.lines),
                         daemon=True).start()
        first = self.lines.get(timeout=10)
        found = re.fullmatch(r"listening on 127\.0\.0\.1:(\d+)", first or "")
        if not found:
            raise RuntimeError("the listener said: %r" % first)
        self.port = found.group(1)

    def stop(self):
        """Its lines, once a signal has stopped it."""
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)
        said = []
        while True:
            line = self.lines.get(timeout=10)
            if line is None:
                return said
            said.append(line)


def manifest_parts(path):
    """The pods' Job, its container and env, the merge's container, the
    messages."""
    documents = [d for d in yaml.safe_load_all(open(path, encoding="utf-8")) if d]
    jobs = [d for d in documents if d["kind"] == "Job"]
    indexed = [j for j in jobs if j["spec"].get("completionMode") == "Indexed"]
    merges = [j for j in jobs if j not in indexed]
    maps = [d for d in documents if d["kind"] == "ConfigMap"]
    assert len(indexed) == 1 and len(merges) == 1 and len(maps) == 1, "one of each Job and a ConfigMap"
    send = indexed[0]["spec"]["template"]["spec"]["containers"][0]
    merge = merges[0]["spec"]["template"]["spec"]["containers"][0]
    env = {e["name"]: e["value"] for e in send["env"]}
    pods = int(env["PODS"])
    assert indexed[0]["spec"]["completions"] == pods == indexed[0]["spec"]["parallelism"], \
        "PODS is the Job's completions and parallelism"
    assert {e["name"]: e["value"] for e in merge["env"]}["PODS"] == env["PODS"]
    for container in (send, merge):
        assert container["command"][:2] == ["sh", "-c"], "a shell's command"
    assert "JOB_COMPLETION_INDEX" in send["command"][2]
    return env, send["command"][2], merge["command"][2], maps[0]["data"]


def spread(env, send_script, merge_script, port, programs, folder):
    """The pods' command, once for each index at once under GNU parallel,
    then the merge's: how each went."""
    run_env = dict(os.environ, **env)
    # The merge step waits for no report: the pods are done when it starts.
    run_env.update(PATH=programs + os.pathsep + os.environ["PATH"],
                   TARGET="127.0.0.1:" + port, DURATION=DURATION, WAIT_SECONDS="0",
                   REPORTS=os.path.join(folder, "reports"),
                   MESSAGES=os.path.join(folder, "messages"), SEND_SCRIPT=send_script)
    pods = int(env["PODS"])
    sent = subprocess.run(["parallel", "-j", str(pods),
                           'JOB_COMPLETION_INDEX={} sh -c "$SEND_SCRIPT"', ":::"]
                          + [str(i) for i in range(pods)],
                          env=run_env, capture_output=True, text=True, timeout=120)
    merged = subprocess.run(["sh", "-c", merge_script], env=run_env, capture_output=True,
                            text=True, timeout=60)
    return sent, merged


def main():
    manifest, programs = sys.argv[1], sys.argv[2]
    env, send_script, merge_script, messages = manifest_parts(manifest)
    pods = int(env["PODS"])
    folder = tempfile.mkdtemp(prefix="spread-")
    problems = []
    try:
        os.makedirs(os.path.join(folder, "messages"))
        os.makedirs(os.path.join(folder, "reports"))
        for name, text in messages.items():
            with open(os.path.join(folder, "messages", name), "w", encoding="utf-8") as f:
                f.write(text)
        listener = Listener(shutil.which("obrantis-listen", path=programs))
        try:
            sent, merged = spread(env, send_script, merge_script, listener.port, programs, folder)
        finally:
            said = listener.stop()
        if sent.returncode != 0:
            problems.append("the pods' command failed (%d): %s" % (sent.returncode, sent.stderr))
        if merged.returncode != 0:
            problems.append("the merge failed (%d): %s" % (merged.returncode, merged.stderr))
        if not merged.stderr.startswith("%d runs in parallel: their times overlap\n" % pods):
            problems.append("the merge did not find the runs parallel: %s" % merged.stderr)
        if merged.returncode != 0:
            return report_problems(problems)
        report = json.load(open(os.path.join(folder, "reports", "merged.json")))
        summary = said[-1]
        received = int(re.match(r"(\d+) messages?:", summary).group(1))
        ids = [m.group(1) for m in (re.match(r"message \d+ from \S+: \S+ (\S+): AA$", line)
                                    for line in said) if m]
        if not (received == report["messages_sent"] == report["replies"] == len(ids)) \
                or received == 0:
            problems.append("the listener answered %d (%s), the merged report counts %d sent "
                            "and %d replies" % (received, summary, report["messages_sent"],
                                                report["replies"]))
        if len(set(ids)) != len(ids):
            problems.append("%d control IDs sent more than once" % (len(ids) - len(set(ids))))
        if len(report["runs"]) != pods:
            problems.append("the merge holds %d runs, not %d" % (len(report["runs"]), pods))
        for i in range(pods):
            part = json.load(open(os.path.join(folder, "reports", "part-%d.json" % i)))
            options = part["options"]
            share = (options["connections"], options["rate"], options["seq_start"])
            wanted = (int(env["CONNECTIONS"]) // pods, int(env["RATE"]) // pods,
                      i * 10**9 + 1)
            if share != wanted:
                problems.append("pod %d took %s, not its share %s" % (i, share, wanted))
    finally:
        shutil.rmtree(folder)
    return report_problems(problems)


def report_problems(problems):
    for problem in problems:
        print(problem)
    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
