#!/usr/bin/env python3
"""Run the programs of tools/gen_number_sweep.py through zel and check what
comes out.

    number_sweep.py [--all] [--build DIR] [--zel PATH] [--router PATH]
                    [--kernel PATH] [--svcqueue PATH] [-j N] [--only REGEX]
                    [--modes LIST] [--timeout S] [--memory MB] [--keep DIR]
                    [--list-known]

Each program runs as `zel nif=null`, `zel nif=html` (its page beside it)
and `zel nif=nc2l` against the router and kernel peers (DIR/peers/lumrouter
and DIR/peers/nckernel, DIR being --build, by default build/ of the source
tree; each peer on a private socket in a temporary folder, stopped after the
run); the programs into which the kernel writes run as nc2l and as a
service run (the kernel discovers the channel, writes, loads and starts the
program). Further nc2l runs take the kernel's axes event with a value at the
edges in x and q1. Every zel runs under an address-space cap (--memory, or
the sanitizer's resident-size limit in a sanitizer build) and a time limit
(--timeout). A sanitizer build, several times slower, gets ten times
every time limit (SANITIZER_TIME_SCALE), the peers' answers' too. The
slowest run is named with its share of its limit at the end. Without --all
only the quick subset runs. The checks:
  limit       a run that does not end within its time or runs out of
              memory;
  crash       an exit by a signal or a sanitizer's report;
  refused     a program whose values fit is refused (every such program
              has an expected output and must run to its end);
  output      a run that succeeds prints other than the exact expected
              text, or succeeds where a value can not be held;
  location    a refusal located elsewhere than at the block that gives the
              value or the block that combines it, or not located at all (a
              literal's or join's compile error carries no location, as
              every semantic error);
  records     the kernel's records differ from the expected ones: a 32-bit
              field other than the exact bits of its word, another count of
              records, other record kinds than the same program at size 1e2
              or end points off its end points scaled by more than 0.01 at
              that size, a kernel write answered otherwise than expected, or an answer
              missing from the kernel's journal (1798 for positions that
              are not finite);
  message     an error message that prints a value that is not a finite
              number, other than "Invalid value %s of parameter %s: not a
              finite number.", or a refusal with another message than the
              one expected;
  nonfinite   a value that is not a finite number in a kernel record (its
              fields, and the reals of a geometry record's bytes), on the
              page, in a stored tool file or in the printed output;
  agree       the runs of one program differ on success or failure;
  runfile     a run file gives other records, or another end, than the
              compiled program with the same blocks.
Every finding is listed as "case mode check: detail". Findings of the cases
in KNOWN (behaviour kept on purpose) are listed apart; the exit code is
1 when any other finding remains.
"""

import argparse
import concurrent.futures
import math
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no cache folder in the source tree
import gen_number_sweep  # noqa: E402

# Seconds the peers may take to start or to answer a control line.
PEER_TIMEOUT = 10
# A sanitizer build runs zel several times slower than a release build, and
# CI runs it on a small machine beside other tests: its time limits are this
# many times the given ones, so that only a hang or a real slowdown ends a
# run (the subset's slowest program took 1.2 s in a release build, 4.4 s in
# a sanitizer build, 13.5 s there on two cores shared with the geometry
# check, and more than 20 s in CI).
SANITIZER_TIME_SCALE = 10
MODES = ["null", "html", "nc2l", "service"]
# The service run's end: the channel's state 9 (program ended) or 12 (error).
SERVICE_END = r"^STATE.channel=0.offset=3.data=(09|0c)000000"

# Cases whose findings show behaviour kept on purpose, by reason: the names
# of the cases. A marked case that passes is listed ("passes, marked"), so
# that its mark can go.
KNOWN = {
    # A feed of 0, below 0 or one that its unit takes to 0: only the kernel's
    # interface checks the feed, so nif=null and nif=html pass and nc2l
    # refuses it at its block.
    "feed not above 0 passes without the kernel": """
        combo_feed_subnormal combo_unit_velocity_tiny int_f_-9223372036854775808 int_f_-9223372036854775809
        runfile_f_-0 runfile_f_-1E-308 runfile_f_-1E308 runfile_f_-1_7976931348623157E308 runfile_f_-4_9E-324
        runfile_f_-9223372036854775808 runfile_f_-9223372036854775809 runfile_f_0 runfile_f_4_9E-324 word_f_-0
        word_f_-1E-308 word_f_-1E308 word_f_-1_7976931348623157E308 word_f_-4_9E-324 word_f_0 word_f_4_9E-324
    """,
    # Integer constants narrow to the target's width, typed literals too.
    "integer literal narrowed into the target": """
        literal_lint_below literal_lint_hex_past literal_lint_past literal_lint_typed_past
    """,
    # A REAL constant or conversion beyond the REAL range is IEEE's inf.
    "REAL beyond its range is inf": """
        literal_real_from_lreal_past literal_real_past literal_real_typed_past
    """,
    # A join whose sum falls before 1970 or below midnight: the calendar
    # unpacks such a value with negative fields (second -1).
    "negative date or time of day": """
        join_concat_dt_1970_1_1_0_0_0_-1 join_concat_tod_0_0_0_-1
    """,
}

NONFINITE = re.compile(r"(?<![A-Za-z_])-?(nan|inf)(?![A-Za-z_])", re.IGNORECASE)
NONFINITE_ERROR = re.compile(r"Invalid value -?(nan|inf) of parameter [^ ]+: not a finite number\.")
ERROR_LINE = re.compile(r"\[error\] (.*)")
LOCATION = re.compile(r"([^ ():]+\.(?:zel|nc)): (\d+)\.\d+-\d+\.\d+: (.*)")
# The log lines of the kernel's requests that zel answers with an error
# code (a release refused until the machine waits, a value refused).
KERNEL_REQUEST = re.compile(r"RixError|KernelInterfaceNc2")
OUT_OF_MEMORY = re.compile(r"Out of memory|bad_alloc|rss limit exhausted|allocator is out of memory")


def known_fault(name):
    for fault, names in KNOWN.items():
        if name in names.split():
            return fault
    return None


def read(path):
    with open(path, "rb") as f:
        return f.read().decode(errors="replace")


class Limits:
    """The address-space cap and time limit of every zel run, and the time
    the peers may take. A sanitizer build reserves more address space than
    any cap allows: its own resident-size limit stands in for the cap there;
    its time limits are scaled by SANITIZER_TIME_SCALE."""

    def __init__(self, args):
        self.memory = args.memory * 1024 * 1024
        with open(args.zel, "rb") as f:
            binary = f.read()
        self.sanitizer = b"__asan_init" in binary or b"__tsan_init" in binary
        scale = SANITIZER_TIME_SCALE if self.sanitizer else 1
        self.timeout = args.timeout * scale
        self.peer_timeout = PEER_TIMEOUT * scale
        self.env = dict(os.environ)
        if self.sanitizer:
            for key in ("ASAN_OPTIONS", "TSAN_OPTIONS"):
                options = self.env.get(key, "")
                self.env[key] = (options + ":" if options else "") + "hard_rss_limit_mb=%d" % args.memory

    def preexec(self):
        if not self.sanitizer:
            resource.setrlimit(resource.RLIMIT_AS, (self.memory, self.memory))

    def popen(self, command, cwd, env=None, **kwargs):
        environment = dict(self.env)
        environment.update(env or {})
        process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, preexec_fn=self.preexec, env=environment, **kwargs)
        process.began = time.monotonic()
        return process

    def finish(self, process, deadline=None):
        """Waits for the process until its time is up (killed then: exit
        None) and gives its exit, output and errors, and the seconds it
        took."""
        timeout = self.timeout if deadline is None else max(0.1, deadline - time.monotonic())
        try:
            out, err = process.communicate(timeout=timeout)
            code = process.returncode
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            code = None
        return {"exit": code, "out": out.decode(errors="replace"), "err": err.decode(errors="replace"),
                "seconds": time.monotonic() - process.began}

    def slowest(self, results):
        """The slowest of the runs ({program: {run: result}}) and its share
        of the time limit, as a line of the summary."""
        runs = [(r["seconds"], name, run) for name, runs in results.items() for run, r in runs.items()
                if "seconds" in r]
        if not runs:
            return "no run"
        seconds, name, run = max(runs)
        return "slowest run %s %s: %.1f s, %.0f%% of its %.0f s" % (
            name, run, seconds, 100 * seconds / self.timeout, self.timeout)


class Peers:
    """The router and kernel peers of one run, in their own folder; timeout:
    the seconds they may take to start or to answer."""

    def __init__(self, args, folder, timeout, kernel_args=()):
        self.folder = folder
        self.timeout = timeout
        self.socket = os.path.join(folder, "r.sock")
        self.journal = os.path.join(folder, "journal")
        self.replies = os.path.join(folder, "kernel.out")
        self.processes = []
        os.makedirs(os.path.join(folder, "wd"), exist_ok=True)
        self.start([args.router, "--unix", self.socket, "--no-logger"], "router.out")
        self.start([args.kernel, "--router", self.socket, "--logger", "--journal", self.journal] + list(kernel_args),
                   "kernel.out", subprocess.PIPE)

    def start(self, command, output, stdin=subprocess.DEVNULL):
        path = os.path.join(self.folder, output)
        with open(path, "w") as out:
            self.processes.append(subprocess.Popen(command, stdin=stdin, stdout=out, stderr=subprocess.STDOUT))
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            with open(path) as f:
                if "READY" in f.read():
                    return
            if self.processes[-1].poll() is not None:
                break
            time.sleep(0.02)
        raise RuntimeError(f"{command[0]} did not start: {open(path).read()}")

    def kernel(self, line):
        """A control line to the kernel peer."""
        self.processes[1].stdin.write((line + "\n").encode())
        self.processes[1].stdin.flush()

    def command(self, line, timeout=None):
        """A control line to the kernel peer and its answer line ("" when
        none comes in time)."""
        before = len(read(self.replies).splitlines())
        self.kernel(line)
        deadline = time.monotonic() + (timeout or self.timeout)
        while time.monotonic() < deadline:
            lines = read(self.replies).splitlines()
            if len(lines) > before and read(self.replies).endswith("\n"):
                return lines[before]
            time.sleep(0.01)
        return ""

    def wait_journal(self, text, count, timeout):
        """Waits until the journal holds count lines with the text."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.journal) and read(self.journal).count(text) >= count:
                return True
            time.sleep(0.02)
        return False

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes = []


def kernel_writes(peers, case):
    """The case's kernel lines, each with the answer it must get; the
    answers that differ."""
    wrong = []
    for line, answer in case.get("kernel", []):
        got = peers.command(line)
        if not got.startswith(answer):
            wrong.append("%s: %r, not %r" % (line.split(" ")[0:3], got, answer))
    return wrong


def served(peers, deadline, zel):
    """Waits until zel serves the kernel's requests."""
    while time.monotonic() < deadline and zel.poll() is None:
        if peers.command("read 0x2100 3 4").startswith("OK result=0"):
            return True
        time.sleep(0.05)
    return False


def release(peers, deadline):
    """Releases the channel's wait(); refused (0x410A) until it waits."""
    while time.monotonic() < deadline:
        if peers.command("write 0x2200 48 -").startswith("OK result=0"):
            return True
        time.sleep(0.05)
    return False


def collected(args, folder, r):
    """r with the kernel's journal and the files zel stored in the run's
    folder, which is removed unless kept."""
    r["journal"] = read(os.path.join(folder, "journal"))
    r["stored"] = {f: read(os.path.join(folder, "wd", f)) for f in os.listdir(os.path.join(folder, "wd"))}
    if not args.keep:
        shutil.rmtree(folder, ignore_errors=True)
    return r


def run_nc2l(args, limits, cases_dir, case):
    folder = tempfile.mkdtemp(prefix="nc2l-", dir=args.work)
    peers = None
    try:
        peers = Peers(args, folder, limits.peer_timeout)
        deadline = time.monotonic() + limits.timeout
        zel = limits.popen([args.zel, "nif=nc2l", "-umRuntime=ux:" + peers.socket + ":1",
                            "workingdirectory=" + os.path.join(folder, "wd"), "group=1",
                            "searchpath=" + cases_dir + "/", "file=" + case["name"] + ".zel"], folder)
        wrong = []
        if "kernel" in case:
            if served(peers, deadline, zel):
                wrong = kernel_writes(peers, case)
                release(peers, deadline)
            elif zel.poll() is None:
                wrong = ["zel never served the kernel's requests"]
        r = limits.finish(zel, deadline)
        r["kernel"] = wrong
    finally:
        if peers:
            peers.stop()
    return collected(args, folder, r)


def run_service(args, limits, cases_dir, case):
    """The service run: the kernel discovers the channel, writes, loads the
    program and starts it (and releases its wait()); the run ends at the
    channel's end or error state."""
    folder = tempfile.mkdtemp(prefix="service-", dir=args.work)
    peers = None
    zel = None
    queue = os.path.join(folder, "q.sock")
    r = {"exit": None, "out": "", "err": "", "kernel": []}
    try:
        peers = Peers(args, folder, limits.peer_timeout)
        deadline = time.monotonic() + limits.timeout
        zel = limits.popen([args.zel, "nif=service", "searchpath=" + cases_dir + "/",
                            "-umRuntime=ux:" + peers.socket + ":1",
                            "workingdirectory=" + os.path.join(folder, "wd")], folder,
                           env={"KESTO_SERVICE_QUEUE": queue})
        while not os.path.exists(queue) and time.monotonic() < deadline and zel.poll() is None:
            time.sleep(0.02)
        wait = limits.peer_timeout
        queue_command = [args.svcqueue, "--timeout", "%d" % (wait * 1000), "--socket", queue]
        subprocess.run(queue_command + ["INIT", "START"], capture_output=True, timeout=wait + 5)
        wrong = []
        if peers.command("discover").startswith("OK") and \
                peers.command("wait ^ANSWER.cmd=0x401e %d" % (wait * 1000), wait + 1).startswith("OK"):
            wrong = kernel_writes(peers, case)
            path = os.path.join(cases_dir, case["name"] + ".zel").encode().hex()
            for line in ("write 0x2200 4 " + path, "write 0x2200 2 -"):
                got = peers.command(line)
                if not got.startswith("OK result=0"):
                    wrong.append("%s: %r" % (line[:16], got))
            if "kernel" in case:
                release(peers, deadline)
            left = max(0.1, deadline - time.monotonic())
            ended = peers.command("wait %s %d" % (SERVICE_END, left * 1000), left + 1).startswith("OK")
        else:
            wrong, ended = ["no discovery"], False
        r["kernel"] = wrong
        subprocess.run(queue_command + ["STOP", "QUIT"], capture_output=True, timeout=wait + 5)
        done = limits.finish(zel, time.monotonic() + wait)
        r.update(done)
        ends = re.findall(r"^STATE channel=0 offset=3 data=(09|0c)000000", read(peers.journal), re.M)
        # The program's end and error come as the channel's state; zel's own
        # exit is that of the service (0 after QUIT).
        r["exit"] = None if not ended else 0 if ends and ends[0] == "09" else 1
    except (subprocess.TimeoutExpired, RuntimeError) as e:
        r["kernel"].append("service run: %s" % e)
    finally:
        if zel and zel.poll() is None:
            zel.kill()
            r.update(limits.finish(zel))
            r["exit"] = None
        if peers:
            peers.stop()
    return collected(args, folder, r)


def case_modes(args, case):
    return [m for m in case.get("modes", MODES[:3]) if m in args.modes]


def run_case(args, limits, cases_dir, case):
    name = case["name"]
    file_options = ["searchpath=" + cases_dir + "/", "file=" + name + ".zel"]
    results = {}
    for mode in case_modes(args, case):
        if mode == "nc2l":
            r = run_nc2l(args, limits, cases_dir, case)
        elif mode == "service":
            r = run_service(args, limits, cases_dir, case)
        else:
            page = os.path.join(cases_dir, name + ".zel.html")
            r = limits.finish(limits.popen([args.zel, "nif=" + mode] + file_options, cases_dir))
            if mode == "html":
                r["page"] = read(page) if os.path.exists(page) else None
        results[mode] = r
    return results


# The kernel's axes event with one value in x and q1: (name, value).
EVENT_VALUES = [("nan", float("nan")), ("inf", float("inf")), ("-inf", float("-inf")), ("1E308", 1e308),
                ("max", 1.7976931348623157e308), ("subnormal", 5e-324), ("-0", -0.0)]
EVENT_SUBSET = {"nan", "1E308"}
# The positions are read back on the query's line, or first used by a move
# after it: either way a position that is not a number is refused where it
# arrives, at the query, and the kernel's event is answered 1798.
EVENT_PROGRAMS = {
    "read": ("{ VAR x, y, z, a, b, c, q1, q2, q3, q4, q5 : LREAL; END_VAR }\nG1 X1 F100\n"
             "{ queryaxes(); frameget(x => x, y => y, z => z, a => a, b => b, c => c);"
             " qaxisget(q1 => q1, q2 => q2, q3 => q3, q4 => q4, q5 => q5); print(x, ' ', q1, '$N'); }\n"
             "G1 X2\nM30\n"),
    "move": ("{ VAR x, y, z, a, b, c, q1, q2, q3, q4, q5 : LREAL; END_VAR }\nG1 X1 F100\n{ queryaxes(); }\n"
             "G91 G1 X1\nG90 G1 X2 Y0 Z0 Q1=0\n"
             "{ frameget(x => x, y => y, z => z, a => a, b => b, c => c);"
             " qaxisget(q1 => q1, q2 => q2, q3 => q3, q4 => q4, q5 => q5); print(x, ' ', q1, '$N'); }\nM30\n"),
}
EVENT_REFUSAL = r"Axis positions from the kernel are not finite numbers\."


def event_cases(everything):
    cases = []
    for program in EVENT_PROGRAMS:
        for name, value in EVENT_VALUES:
            if not everything and (name not in EVENT_SUBSET or program != "read"):
                continue
            case = {"name": f"event_{program}_{name}", "group": "event", "lines": [f"event_{program}.zel:3"],
                    "value": value, "program": program, "subset": name in EVENT_SUBSET, "modes": ["nc2l"]}
            if not math.isfinite(value):
                case["expect"], case["error"] = "refuse", EVENT_REFUSAL
                case["journal"] = [r"ANSWER cmd=0x4016 invoke=\d+ error=1798"]
            elif program == "read":
                # The transformation's sum gives +0 for -0 in x.
                case["expect"], case["out"] = "run", "%f %f\n" % (value + 0.0, value)
            else:
                case["expect"], case["out"] = "run", "%f %f\n" % (2, 0)
            cases.append(case)
    return cases


def run_event_case(args, limits, cases_dir, case):
    """nc2l with a kernel that answers the queries itself: the start's with
    zeros, the program's with the value in x and q1."""
    folder = tempfile.mkdtemp(prefix="event-", dir=args.work)
    peers = None
    zel = None
    try:
        peers = Peers(args, folder, limits.peer_timeout, ["--settle", "600000"])
        deadline = time.monotonic() + limits.timeout
        zel = limits.popen([args.zel, "nif=nc2l", "-umRuntime=ux:" + peers.socket + ":1",
                            "workingdirectory=" + os.path.join(folder, "wd"), "group=1",
                            "searchpath=" + cases_dir + "/", "file=event_%s.zel" % case["program"]], folder)
        for k, value in enumerate([0.0, case["value"]]):
            if not peers.wait_journal("QUERYAXES channel=0", k + 1, limits.peer_timeout):
                break
            positions = [value, 0, 0, value, 0, 0, 0, 0]
            peers.kernel("event 3 0 0 " + struct.pack("<8d", *positions).hex())
        r = limits.finish(zel, deadline)
    finally:
        if zel and zel.poll() is None:
            zel.kill()
            zel.wait()
        if peers:
            peers.stop()
    r["journal"] = read(os.path.join(folder, "journal"))
    r["stored"] = {}
    if not args.keep:
        shutil.rmtree(folder, ignore_errors=True)
    return {"nc2l": r}


def first_error(err):
    """The first error line's location ("FILE:LINE", "?" for a compile
    error without one, or None) and message. An nc2l run that can not
    compile its program writes the error alone on its last line."""
    lines = [m.group(1) for m in map(ERROR_LINE.search, err.splitlines()) if m and not KERNEL_REQUEST.match(m.group(1))]
    if not lines and err.strip():
        lines = [err.strip().splitlines()[-1]]
    for text in lines:
        if "?: " in text:
            return "?", text[text.index("?: ") + 3:].replace("). Stopping controller.", "")
        loc = LOCATION.search(text)
        if loc:
            message = loc.group(3)
            message = re.sub(r"\)\. Stopping controller\.$", "", message)
            return f"{os.path.basename(loc.group(1))}:{loc.group(2)}", message
        return None, text
    return None, None


def page_values(page):
    start = page.find("\tvertices = [\n")
    if start < 0:
        return []
    end = page.find("\t]; /* VERTICES_END */", start)
    values = []
    for entry in page[start:end].splitlines()[1:]:
        for text in entry.strip().rstrip(",").split(","):
            if text.strip():
                values.append(text.strip())
    return values


def records(journal):
    return [line for line in journal.splitlines() if line.startswith("REC ")]


def record_fields(line):
    fields = dict(re.findall(r"(\w+)=(\"(?:[^\"\\]|\\.)*\"|\S+)", line))
    return fields


def record_reals(fields):
    """The reals of a geometry record's bytes (offsets 32 to 208)."""
    raw = bytes.fromhex(fields.get("raw", ""))
    if fields.get("type") != "2" or len(raw) < 208:
        return []
    return [struct.unpack_from("<d", raw, offset)[0] for offset in range(32, 208, 8)]


def comparable(journal):
    """The records without their serials, sources and bytes."""
    out = []
    for line in records(journal):
        fields = record_fields(line)
        for key in ("serial", "src", "n", "snr", "raw"):
            fields.pop(key, None)
        out.append(" ".join(f"{k}={v}" for k, v in fields.items()))
    return out


def kinds(journal):
    """The records' types (and geometry subtypes) in order."""
    out = []
    for line in records(journal):
        fields = record_fields(line)
        out.append(fields.get("type", "?") + ("." + fields["sub"] if fields.get("type") == "2" else ""))
    return out


def geometry_ends(journal):
    """The end points (x, y, z) of the geometry records."""
    ends = []
    for line in records(journal):
        fields = record_fields(line)
        if fields.get("type") == "2":
            ends.append(tuple(float(fields.get(k, "nan")) for k in ("x", "y", "z")))
    return ends


def similar_ends(journal, like_journal, scale):
    """The first geometry end that, divided by scale, lies more than 0.01 from
    the same end at size 1e2 (a contour of size 100, whose crossings the
    curve search narrows down to 0.001), as (end, end at 1e2); else None."""
    for end, near in zip(geometry_ends(journal), geometry_ends(like_journal)):
        if any(not abs(a / scale - b) <= 0.01 for a, b in zip(end, near)):
            return end, near
    return None


def field_values(journal, record_type, field):
    return [record_fields(line).get(field) for line in records(journal)
            if record_fields(line).get("type") == record_type]


def check(case, results, twin_results, like_results):
    findings = []
    name = case["name"]
    expect = case.get("expect", "either")

    def find(mode, kind, detail):
        findings.append((name, mode, kind, detail))

    for mode, r in results.items():
        if r["exit"] is None:
            find(mode, "limit", "no end within its time")
            continue
        if OUT_OF_MEMORY.search(r["err"]):
            find(mode, "limit", "out of memory: " + r["err"].strip()[-200:])
        elif r["exit"] < 0 or r["exit"] >= 128 or "Sanitizer" in r["err"] or "runtime error:" in r["err"]:
            find(mode, "crash", "exit %d %s" % (r["exit"], r["err"][-300:]))
        for wrong in r.get("kernel", []):
            find(mode, "records", "kernel " + wrong)
        where, message = first_error(r["err"])
        if r["exit"] != 0:
            if expect == "run":
                find(mode, "refused", "%s: %s" % (where, message))
            elif message is None:
                find(mode, "location", "exit %d without an error line: %s" % (r["exit"], r["err"][-200:]))
            elif where is None:
                find(mode, "location", "not located: " + message)
            elif where == "?" and case["group"] not in ("literal", "join"):
                find(mode, "location", "not located: " + message)
            elif where != "?" and where not in case["lines"]:
                find(mode, "location", "at %s, not %s: %s" % (where, " ".join(case["lines"]), message))
            if message and NONFINITE.search(NONFINITE_ERROR.sub("", message)):
                find(mode, "message", message)
            if message and "error" in case and not re.search(case["error"], message):
                find(mode, "message", "%r, not %r" % (message, case["error"]))
        else:
            if expect == "refuse":
                find(mode, "output", "accepted: " + r["out"].strip()[:200])
            elif "out" in case and r["out"] != case["out"]:
                find(mode, "output", "printed %r, not %r" % (r["out"][:200], case["out"]))
            if "journal" in r and expect != "refuse":
                for record_type, field, values in case.get("fields", []):
                    got = field_values(r["journal"], record_type, field)
                    if len(got) != len(values) or not all(map(same_value, got, values)):
                        find(mode, "records", "type %s %s %s, not %s" % (record_type, field, got, values))
                if "count" in case and len(records(r["journal"])) != case["count"]:
                    find(mode, "records", "%d records, not %d" % (len(records(r["journal"])), case["count"]))
                like = (like_results or {}).get(mode)
                if like and like["exit"] == 0 and kinds(r["journal"]) != kinds(like["journal"]):
                    find(mode, "records", "kinds %s, at size 1e2 %s" % (
                        " ".join(kinds(r["journal"]))[:300], " ".join(kinds(like["journal"]))[:300]))
                elif like and like["exit"] == 0 and "scale" in case:
                    far = similar_ends(r["journal"], like["journal"], case["scale"])
                    if far:
                        find(mode, "records", "end point %s, at size 1e2 %s" % far)
        for pattern in case.get("journal", []):
            if not re.search(pattern, r.get("journal", ""), re.M):
                find(mode, "records", "no journal line %r" % pattern)
        if NONFINITE.search(r["out"]):
            find(mode, "nonfinite", "printed " + r["out"].strip()[:200])
        if r.get("page"):
            bad = [v for v in page_values(r["page"]) if not finite_text(v)]
            if bad:
                find(mode, "nonfinite", "page vertices " + " ".join(bad[:6]))
        if "journal" in r:
            for line in records(r["journal"]):
                fields = record_fields(line)
                bad = [f"{k}={v}" for k, v in fields.items() if k != "raw" and NONFINITE.fullmatch(v)]
                bad += ["byte real %r" % v for v in record_reals(fields) if not math.isfinite(v)]
                if bad:
                    find(mode, "nonfinite", "record " + line.split(" raw=")[0] + ": " + " ".join(bad[:4]))
            for stored, text in r["stored"].items():
                if NONFINITE.search(text):
                    find(mode, "nonfinite", "stored " + stored)
    ends = {mode: r["exit"] == 0 for mode, r in results.items() if r["exit"] is not None}
    if len(set(ends.values())) > 1:
        find("all", "agree", " ".join("%s=%s" % (m, results[m]["exit"]) for m in results) + " " +
             " | ".join("%s: %s" % (m, first_error(results[m]["err"])[1]) for m in results
                        if results[m]["exit"]))
    if twin_results:
        for mode in results:
            a, b = results[mode], twin_results.get(mode)
            if b is None or a["exit"] is None or b["exit"] is None:
                continue
            if (a["exit"] == 0) != (b["exit"] == 0):
                find(mode, "runfile", "exit %s, compiled %s" % (a["exit"], b["exit"]))
            elif a["exit"] != 0 and first_error(a["err"])[1] != first_error(b["err"])[1]:
                find(mode, "runfile", "%r, compiled %r" % (first_error(a["err"])[1], first_error(b["err"])[1]))
            if "journal" in a and comparable(a["journal"]) != comparable(b["journal"]):
                diff = [(x, y) for x, y in zip(comparable(a["journal"]), comparable(b["journal"])) if x != y]
                find(mode, "runfile", "records differ: %s" % (diff[:1] or "in number"))
    return findings


def same_value(a, b):
    """Journal values compared as numbers where both are numbers (the
    journal prints 3e+09 for 3000000000)."""
    try:
        return float(a) == float(b)
    except (TypeError, ValueError):
        return a == b


def finite_text(text):
    try:
        return math.isfinite(float(text))
    except ValueError:
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--all", action="store_true", help="every program, not only the quick subset")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="the build folder whose src/zel and peers/ run (build/ of the source tree)")
    parser.add_argument("--zel")
    parser.add_argument("--router")
    parser.add_argument("--kernel")
    parser.add_argument("--svcqueue")
    parser.add_argument("-j", type=int, default=4, help="programs run at once")
    parser.add_argument("--only", help="the cases whose name matches this regular expression")
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--timeout", type=float, default=20,
                        help="seconds a run may take (20; %d times as long in a sanitizer build)" %
                        SANITIZER_TIME_SCALE)
    parser.add_argument("--memory", type=int, default=3072, help="megabytes of address space of a run (3072)")
    parser.add_argument("--keep", help="write the programs and run folders here and keep them")
    parser.add_argument("--list-known", action="store_true", help="list the marked cases and end")
    args = parser.parse_args()
    binaries(args)
    if args.list_known:
        for fault, names in KNOWN.items():
            for name in names.split():
                print(name, fault)
        return 0
    args.modes = args.modes.split(",")
    return in_work_folder(args, "number-sweep-", sweep)


BINARIES = {"zel": "src/zel", "router": "peers/lumrouter", "kernel": "peers/nckernel", "svcqueue": "peers/svcqueue"}


def binaries(args):
    """The binaries named absolutely (the runs start in their own folders):
    those given, else those of the build folder."""
    for key, path in BINARIES.items():
        if hasattr(args, key):
            setattr(args, key, os.path.abspath(getattr(args, key) or os.path.join(args.build, path)))


def in_work_folder(args, prefix, run):
    """run(args) with args.work the --keep folder or a temporary one, which
    is removed afterwards."""
    args.work = args.keep or tempfile.mkdtemp(prefix=prefix)
    os.makedirs(args.work, exist_ok=True)
    try:
        return run(args)
    finally:
        if not args.keep:
            shutil.rmtree(args.work, ignore_errors=True)


def sweep(args):
    limits = Limits(args)
    cases_dir = os.path.join(args.work, "cases")
    generator = gen_number_sweep.Sweep(args.all)
    generator.everything_family()
    generator.write(cases_dir)
    for program, text in EVENT_PROGRAMS.items():
        with open(os.path.join(cases_dir, "event_%s.zel" % program), "w") as f:
            f.write(text)
    cases = generator.cases + (event_cases(args.all) if "nc2l" in args.modes else [])
    cases = [c for c in cases if case_modes(args, c)]
    if args.only:
        chosen = [c for c in cases if re.search(args.only, c["name"])]
        needed = {c[key] for c in chosen for key in ("twin", "like") if key in c}
        cases = [c for c in cases if c in chosen or c["name"] in needed]
    # Each case is checked as soon as it (and the cases it is compared
    # with) has run, so that a long sweep shows its findings as it goes.
    results, findings = {}, []
    by_name = {c["name"]: c for c in cases}
    waiting = {}
    for c in cases:
        for key in ("twin", "like"):
            if key in c:
                waiting.setdefault(c[key], []).append(c["name"])

    def report(case):
        found = check(case, results[case["name"]], results.get(case.get("twin")), results.get(case.get("like")))
        for name, mode, kind, detail in found:
            fault = known_fault(name)
            print(f"{'known (' + fault + ')' if fault else 'new'}: {name} {mode} {kind}: {detail}", flush=True)
        findings.extend(found)

    def ready(c):
        return c["name"] in results and all(c[k] in results or c[k] not in by_name for k in ("twin", "like")
                                            if k in c)

    runs = 0
    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        futures = {pool.submit(run_event_case if c["group"] == "event" else run_case, args, limits, cases_dir, c): c
                   for c in cases}
        for future in concurrent.futures.as_completed(futures):
            case = futures[future]
            results[case["name"]] = future.result()
            runs += len(results[case["name"]])
            for name in [case["name"]] + waiting.get(case["name"], []):
                if ready(by_name[name]):
                    report(by_name[name])
    known = [f for f in findings if known_fault(f[0])]
    new = [f for f in findings if not known_fault(f[0])]
    failing = {f[0] for f in findings}
    passing_known = [c["name"] for c in cases if known_fault(c["name"]) and c["name"] not in failing]
    for name in passing_known:
        print(f"passes, marked {known_fault(name)}: {name}")
    print(limits.slowest(results))
    print("%d programs, %d runs (%s); %d findings in %d programs: %d known, %d new; %d marked programs pass" %
          (len(cases), runs, ",".join(args.modes), len(findings), len(failing), len(known), len(new),
           len(passing_known)))
    return 1 if new else 0


if __name__ == "__main__":
    sys.exit(main())
