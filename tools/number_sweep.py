#!/usr/bin/env python3
"""Run the programs of tools/gen_number_sweep.py through zel and check what
comes out.

    number_sweep.py [--all] [--zel PATH] [--router PATH] [--kernel PATH]
                    [-j N] [--only REGEX] [--keep DIR] [--list-known]

Each program runs three times: `zel nif=null`, `zel nif=html` (its page
beside it) and `zel nif=nc2l` against the router and kernel peers
(build/peers/lumrouter and build/peers/nckernel by default, each on a
private socket in a temporary folder, stopped after the run). Further nc2l
runs take the kernel's axes event with a value at the edges in x and q1
(the kernel peer answers no query itself; the runner sends the events).
Without --all only the quick subset runs. The checks:
  nonfinite   a value that is not a finite number in a kernel record (its
              fields, and the reals of a geometry record's bytes), on the
              page, in a stored tool file or in the printed output;
  output      a run that succeeds prints other than the exact expected text
              (a value that wrapped), or succeeds where the value can not
              be held;
  location    a refusal located elsewhere than at the block that gives the
              value or a block that combines it, or not located at all (a
              literal's or join's compile error carries no location, as
              every semantic error);
  message     an error message that prints a value that is not a finite
              number, other than "Invalid value %s of parameter %s: not a
              finite number.";
  agree       nif=null, nif=html and nc2l differ on success or failure;
  crash       an exit by a signal, a sanitizer's report or a run that does
              not end within its time;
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

RUN_TIMEOUT = 60
PEER_TIMEOUT = 10
MODES = ["null", "html", "nc2l"]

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


def known_fault(name):
    for fault, names in KNOWN.items():
        if name in names.split():
            return fault
    return None


class Peers:
    """The router and kernel peers of one nc2l run, in their own folder."""

    def __init__(self, args, folder, kernel_args=()):
        self.folder = folder
        self.socket = os.path.join(folder, "r.sock")
        self.journal = os.path.join(folder, "journal")
        self.processes = []
        os.makedirs(os.path.join(folder, "wd"), exist_ok=True)
        self.start([args.router, "--unix", self.socket, "--no-logger"], "router.out")
        self.start([args.kernel, "--router", self.socket, "--logger", "--journal", self.journal] + list(kernel_args),
                   "kernel.out", subprocess.PIPE)

    def start(self, command, output, stdin=subprocess.DEVNULL):
        path = os.path.join(self.folder, output)
        with open(path, "w") as out:
            self.processes.append(subprocess.Popen(command, stdin=stdin, stdout=out, stderr=subprocess.STDOUT))
        deadline = time.monotonic() + PEER_TIMEOUT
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


def zel_run(args, folder, options, cwd):
    command = [args.zel] + options
    try:
        run = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT)
        return {"exit": run.returncode, "out": run.stdout.decode(errors="replace"),
                "err": run.stderr.decode(errors="replace")}
    except subprocess.TimeoutExpired as e:
        return {"exit": None, "out": (e.stdout or b"").decode(errors="replace"),
                "err": (e.stderr or b"").decode(errors="replace")}


def run_case(args, cases_dir, case):
    name = case["name"]
    file_options = ["searchpath=" + cases_dir + "/", "file=" + name + ".zel"]
    results = {}
    for mode in args.modes:
        if mode == "nc2l":
            folder = tempfile.mkdtemp(prefix="nc2l-", dir=args.work)
            peers = None
            try:
                peers = Peers(args, folder)
                r = zel_run(args, folder, ["nif=nc2l", "-umRuntime=ux:" + peers.socket + ":1",
                                           "workingdirectory=" + os.path.join(folder, "wd"), "group=1"] +
                            file_options, folder)
            finally:
                if peers:
                    peers.stop()
            r["journal"] = read(os.path.join(folder, "journal"))
            r["stored"] = {f: read(os.path.join(folder, "wd", f)) for f in os.listdir(os.path.join(folder, "wd"))}
            if not args.keep:
                shutil.rmtree(folder, ignore_errors=True)
        else:
            page = os.path.join(cases_dir, name + ".zel.html")
            r = zel_run(args, cases_dir, ["nif=" + mode] + file_options, cases_dir)
            if mode == "html":
                r["page"] = read(page) if os.path.exists(page) else None
        results[mode] = r
    return results


# The kernel's axes event with one value in x and q1: (name, value).
EVENT_VALUES = [("nan", float("nan")), ("inf", float("inf")), ("-inf", float("-inf")), ("1E308", 1e308),
                ("max", 1.7976931348623157e308), ("subnormal", 5e-324), ("-0", -0.0)]
EVENT_SUBSET = {"nan", "1E308"}
EVENT_PROGRAM = ("{ VAR x, y, z, a, b, c, q1, q2, q3, q4, q5 : LREAL; END_VAR }\nG1 X1 F100\n"
                 "{ queryaxes(); frameget(x => x, y => y, z => z, a => a, b => b, c => c);"
                 " qaxisget(q1 => q1, q2 => q2, q3 => q3, q4 => q4, q5 => q5); print(x, ' ', q1, '$N'); }\n"
                 "G1 X2\nM30\n")


def event_cases(everything):
    cases = []
    for name, value in EVENT_VALUES:
        if not everything and name not in EVENT_SUBSET:
            continue
        case = {"name": "event_axes_" + name, "group": "event", "lines": ["event_axes.zel:3"], "value": value,
                "subset": name in EVENT_SUBSET}
        if math.isfinite(value) and value != 0:
            case["out"] = "%f %f\n" % (value, value)
        elif math.isfinite(value):
            pass  # the transformation's sum may give +0 for -0
        else:
            case["refuse"] = True
        cases.append(case)
    return cases


def run_event_case(args, cases_dir, case):
    """nc2l with a kernel that answers the queries itself: the start's with
    zeros, the program's with the value in x and q1."""
    folder = tempfile.mkdtemp(prefix="event-", dir=args.work)
    peers = None
    zel = None
    try:
        peers = Peers(args, folder, ["--settle", "600000"])
        zel = subprocess.Popen([args.zel, "nif=nc2l", "-umRuntime=ux:" + peers.socket + ":1",
                                "workingdirectory=" + os.path.join(folder, "wd"), "group=1",
                                "searchpath=" + cases_dir + "/", "file=event_axes.zel"], cwd=folder,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for k, value in enumerate([0.0, case["value"]]):
            if not peers.wait_journal("QUERYAXES channel=0", k + 1, PEER_TIMEOUT):
                break
            positions = [value, 0, 0, value, 0, 0, 0, 0]
            peers.kernel("event 3 0 0 " + struct.pack("<8d", *positions).hex())
        try:
            out, err = zel.communicate(timeout=RUN_TIMEOUT)
            r = {"exit": zel.returncode}
        except subprocess.TimeoutExpired:
            zel.kill()
            out, err = zel.communicate()
            r = {"exit": None}
        r["out"], r["err"] = out.decode(errors="replace"), err.decode(errors="replace")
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


def read(path):
    with open(path, "rb") as f:
        return f.read().decode(errors="replace")


def first_error(err):
    """The first error line's location ("FILE:LINE", "?" for a compile
    error without one, or None) and message. An nc2l run that can not
    compile its program writes the error alone on its last line."""
    lines = [m.group(1) for m in map(ERROR_LINE.search, err.splitlines()) if m]
    if not lines and err.strip():
        lines = [err.strip().splitlines()[-1]]
    for text in lines:
        if "?: " in text:
            return "?", text[text.index("?: ") + 3:].replace("). Stopping controller.", "")
        loc = LOCATION.search(text)
        if loc:
            message = loc.group(3)
            message = re.sub(r"\)\. Stopping controller\.$", "", message)
            return f"{loc.group(1)}:{loc.group(2)}", message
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


def check(case, results, twin_results):
    findings = []
    name = case["name"]

    def find(mode, kind, detail):
        findings.append((name, mode, kind, detail))

    for mode, r in results.items():
        if r["exit"] is None:
            find(mode, "crash", "no end within %d s" % RUN_TIMEOUT)
            continue
        if r["exit"] < 0 or r["exit"] >= 128 or "Sanitizer" in r["err"] or "runtime error:" in r["err"]:
            find(mode, "crash", "exit %d %s" % (r["exit"], r["err"][-300:]))
        where, message = first_error(r["err"])
        if r["exit"] != 0:
            if message is None:
                find(mode, "location", "exit %d without an error line: %s" % (r["exit"], r["err"][-200:]))
            elif where is None:
                find(mode, "location", "not located: " + message)
            elif where == "?" and case["group"] not in ("literal", "join"):
                find(mode, "location", "not located: " + message)
            elif where != "?" and where not in case["lines"]:
                find(mode, "location", "at %s, not %s: %s" % (where, " ".join(case["lines"]), message))
            if message and NONFINITE.search(NONFINITE_ERROR.sub("", message)):
                find(mode, "message", message)
        else:
            if case.get("refuse"):
                find(mode, "output", "accepted: " + r["out"].strip()[:200])
            elif "out" in case and r["out"] != case["out"]:
                find(mode, "output", "printed %r, not %r" % (r["out"][:200], case["out"]))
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


def finite_text(text):
    try:
        return math.isfinite(float(text))
    except ValueError:
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--all", action="store_true", help="every program, not only the quick subset")
    parser.add_argument("--zel", default=os.path.join(ROOT, "build", "src", "zel"))
    parser.add_argument("--router", default=os.path.join(ROOT, "build", "peers", "lumrouter"))
    parser.add_argument("--kernel", default=os.path.join(ROOT, "build", "peers", "nckernel"))
    parser.add_argument("-j", type=int, default=4, help="programs run at once")
    parser.add_argument("--only", help="the cases whose name matches this regular expression")
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--keep", help="write the programs and run folders here and keep them")
    parser.add_argument("--list-known", action="store_true", help="list the marked cases and end")
    args = parser.parse_args()
    # The runs start in their own folders: the binaries are named absolutely.
    args.zel, args.router, args.kernel = (os.path.abspath(p) for p in (args.zel, args.router, args.kernel))
    if args.list_known:
        for fault, names in KNOWN.items():
            for name in names.split():
                print(name, fault)
        return 0
    args.modes = args.modes.split(",")
    args.work = args.keep or tempfile.mkdtemp(prefix="number-sweep-")
    os.makedirs(args.work, exist_ok=True)
    try:
        return sweep(args)
    finally:
        if not args.keep:
            shutil.rmtree(args.work, ignore_errors=True)


def sweep(args):
    cases_dir = os.path.join(args.work, "cases")
    generator = gen_number_sweep.Sweep(args.all)
    for family in (generator.words, generator.runfiles, generator.natives, generator.combos, generator.literals,
                   generator.joins):
        family()
    generator.write(cases_dir)
    with open(os.path.join(cases_dir, "event_axes.zel"), "w") as f:
        f.write(EVENT_PROGRAM)
    cases = generator.cases + (event_cases(args.all) if "nc2l" in args.modes else [])
    if args.only:
        chosen = [c for c in cases if re.search(args.only, c["name"])]
        twins = {c["twin"] for c in chosen if "twin" in c}
        cases = [c for c in cases if c in chosen or c["name"] in twins]
    # Each case is checked as soon as it (and its twin) has run, so that a
    # long sweep shows its findings as it goes.
    results, findings = {}, []
    by_name = {c["name"]: c for c in cases}
    waiting = {}
    for c in cases:
        if "twin" in c:
            waiting.setdefault(c["twin"], []).append(c["name"])

    def report(case):
        found = check(case, results[case["name"]], results.get(case.get("twin")))
        for name, mode, kind, detail in found:
            fault = known_fault(name)
            print(f"{'known (' + fault + ')' if fault else 'new'}: {name} {mode} {kind}: {detail}", flush=True)
        findings.extend(found)

    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        futures = {pool.submit(run_event_case if c["group"] == "event" else run_case, args, cases_dir, c): c
                   for c in cases}
        for future in concurrent.futures.as_completed(futures):
            case = futures[future]
            results[case["name"]] = future.result()
            ready = [case["name"]] + waiting.get(case["name"], [])
            for name in ready:
                c = by_name[name]
                if name in results and ("twin" not in c or c["twin"] in results or c["twin"] not in by_name):
                    report(c)
    known = [f for f in findings if known_fault(f[0])]
    new = [f for f in findings if not known_fault(f[0])]
    failing = {f[0] for f in findings}
    passing_known = [c["name"] for c in cases if known_fault(c["name"]) and c["name"] not in failing]
    for name in passing_known:
        print(f"passes, marked {known_fault(name)}: {name}")
    print("%d programs, %d runs (%s); %d findings in %d programs: %d known, %d new; %d marked programs pass" %
          (len(cases), len(cases) * len(args.modes), ",".join(args.modes), len(findings), len(failing), len(known),
           len(new), len(passing_known)))
    return 1 if new else 0


if __name__ == "__main__":
    sys.exit(main())
