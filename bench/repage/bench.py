"""Benchmark of the real repage (not a test): a generated CR LF document
copied by repage, by floor.c (the work a repage run must do and nothing
else: the same 128-byte reads and writes, the same terminal writes), by
`dd bs=128` and by `sed -n '4~66,+59p'`; interleaved runs in turn order,
medians. repage and the floor get the answer y through a pseudo-terminal
that is their controlling terminal, whose output spawn reads.

    python3 bench/repage/bench.py build/repage [--runs N] [--instructions]

--instructions also counts the instructions repage and the floor execute
at 42 pages and 5 MB under callgrind: unlike times, the same from run to
run. Wall times depend on what else the machine runs: the load average
before and after is printed beside them, and repage's time is set against
the others' as the median of each round's ratio. User and system times are
the kernel's, sampled at clock ticks: their split is rough.

A benchmark reports: its exit status is not 0 only when a program it runs
fails, never for a figure above its goal.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "..", "examples", "NIMBO.DOC")
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "expected"))
import repage_screens as S  # noqa: E402  repage's texts, which the floor shows too
# repage's run is within this factor of the floor's at every size.
FLOOR_FACTOR = 1.05


def make_document(path, size):
    """The sample manual (42 pages of CR LF lines) repeated, cut after a
    whole line at the size; with no size, the sample itself."""
    with open(SAMPLE, "rb") as f:
        chunk = f.read()
    if size is None:
        shutil.copyfile(SAMPLE, path)
        return
    with open(path, "wb") as f:
        written = 0
        while written + len(chunk) <= size:
            f.write(chunk)
            written += len(chunk)
        rest = chunk[: size - written]
        f.write(rest[: rest.rfind(b"\r\n") + 2])


def build(workdir, source):
    """A helper C program of the benchmark, built into the work directory."""
    os.makedirs(os.path.join(workdir, "bin"), exist_ok=True)
    exe = os.path.join(workdir, "bin", os.path.splitext(source)[0])
    subprocess.run(["cc", "-O2", "-o", exe, os.path.join(HERE, source)], check=True)
    return exe


def timed(spawn, argv, cwd, stdout=None, answer=None):
    """(wall s, peak RSS KiB, user s, sys s, exit status) of one process,
    measured by spawn so that no figure includes this Python process."""
    cmd = [spawn]
    if answer is not None:
        cmd += ["-a", answer]
    if stdout is not None:
        cmd += ["-o", stdout]
    out = subprocess.run(cmd + argv, cwd=cwd, capture_output=True, text=True, check=True).stdout
    wall, peak, user, system, status = out.split()[:5]
    return float(wall), int(peak), float(user), float(system), int(status)


def programs(repage, floor):
    """name -> (argv, directory under the work directory, output, answer
    typed or None). The floor writes its NIMBO.60 in a directory of its
    own, beside a link to the same NIMBO.DOC."""
    return {
        "repage": ([repage], "", "NIMBO.60", "y\r"),
        "floor": ([floor, S.PROMPT, S.DONE, *S.INTRO], "floor", "NIMBO.60", "y\r"),
        "dd bs=128": (["dd", "if=NIMBO.DOC", "of=dd.out", "bs=128"], "", "dd.out", None),
        "sed": (["sed", "-n", "4~66,+59p", "NIMBO.DOC"], "", "sed.out", None),
    }


def bench(spawn, progs, size, runs, workdir):
    doc = os.path.join(workdir, "NIMBO.DOC")
    make_document(doc, size)
    linked = os.path.join(workdir, "floor", "NIMBO.DOC")
    os.makedirs(os.path.dirname(linked), exist_ok=True)
    if os.path.exists(linked):
        os.unlink(linked)
    os.link(doc, linked)
    names = list(progs)
    samples = {name: [] for name in names}
    for run in range(runs):
        turn = run % len(names)
        for name in names[turn:] + names[:turn]:
            argv, where, output, answer = progs[name]
            cwd = os.path.join(workdir, where)
            if os.path.exists(os.path.join(cwd, output)):
                os.unlink(os.path.join(cwd, output))
            stdout = output if name == "sed" else None
            result = timed(spawn, argv, cwd, stdout=stdout, answer=answer)
            if result[4] != 0:
                sys.exit(f"{name} failed with status {result[4]}")
            samples[name].append(result)
    outputs = {}
    for name in ("repage", "floor", "sed"):
        _, where, output, _ = progs[name]
        with open(os.path.join(workdir, where, output), "rb") as f:
            outputs[name] = f.read()
    same = outputs["repage"] == outputs["sed"] == outputs["floor"]
    figures = {}
    for name, results in samples.items():
        figures[name] = {
            "wall": statistics.median(r[0] for r in results),
            "rss": max(r[1] for r in results),
            "user": statistics.median(r[2] for r in results),
            "sys": statistics.median(r[3] for r in results),
            # repage's time over this one's, run by run: what the machine
            # does meanwhile slows both runs of a round alike.
            "repage over": statistics.median(
                a[0] / b[0] for a, b in zip(samples["repage"], results)),
        }
    return figures, same


def instructions(spawn, progs, size, workdir):
    """Instructions that repage and the floor execute on the document of
    this size, counted by callgrind."""
    make_document(os.path.join(workdir, "NIMBO.DOC"), size)
    counts = {}
    for name in ("repage", "floor"):
        argv, where, _, answer = progs[name]
        out = os.path.join(workdir, f"callgrind.{name}")
        timed(spawn, ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *argv],
              os.path.join(workdir, where), answer=answer)
        with open(out) as f:
            totals = [line for line in f if line.startswith(("summary:", "totals:"))]
        counts[name] = int(totals[-1].split()[1])
    return counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("repage")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--instructions", action="store_true")
    args = parser.parse_args()
    if args.instructions and shutil.which("valgrind") is None:
        sys.exit("--instructions needs valgrind")
    repage = os.path.abspath(args.repage)
    workdir = tempfile.mkdtemp(prefix="repage-bench.")
    try:
        spawn = build(workdir, "spawn.c")
        floor = build(workdir, "floor.c")
        progs = programs(repage, floor)
        print("The floor is a small C program that does only the work a repage run must do: the "
              "same 128-byte reads and writes of the files and the same writes to the terminal, with "
              f"nothing else. The goal: repage takes at most {FLOOR_FACTOR:.2f} times the floor's "
              "time on the same document.")
        print("load average before: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
        sizes = [
            ("42 pages", None, args.runs * 5),
            ("5 MB", 5 * 1000 * 1000, args.runs),
            ("50 MB", 50 * 1000 * 1000, args.runs),
        ]
        results = {}
        for label, size, runs in sizes:
            fig, same = bench(spawn, progs, size, runs, workdir)
            results[label] = fig
            megabytes = os.path.getsize(os.path.join(workdir, "NIMBO.DOC")) / 1e6
            print(f"{label} ({megabytes * 1e6:.0f} bytes, {runs} interleaved runs, medians):")
            for name, f in fig.items():
                print(f"  {name:10s} {f['wall'] * 1000:9.2f} ms   user {f['user'] * 1000:7.2f} ms "
                      f"({f['user'] * 1000 / megabytes:5.2f} ms/MB)   sys {f['sys'] * 1000:7.2f} ms   "
                      f"peak RSS {f['rss']:6d} KiB")
            print(f"  repage / floor = {fig['floor']['repage over']:.3f}, "
                  f"repage / dd = {fig['dd bs=128']['repage over']:.3f} "
                  f"(medians of the runs' ratios), floor / dd = "
                  f"{fig['floor']['wall'] / fig['dd bs=128']['wall']:.3f}, "
                  f"NIMBO.60 identical to sed's and the floor's output: {same}")
            if not same:
                print("  NIMBO.60 differs between repage, sed and the floor: the times above "
                      "are not of the same work")
            sys.stdout.flush()
        print("load average after: %.2f %.2f %.2f" % os.getloadavg())
        for label, fig in results.items():
            ratio = fig["floor"]["repage over"]
            verdict = (f"within the goal of at most {FLOOR_FACTOR:.2f}" if ratio <= FLOOR_FACTOR else
                       f"above the goal of at most {FLOOR_FACTOR:.2f} (on a busy machine runs slow "
                       "down unevenly: see the load average)")
            print(f"{label}: repage takes {ratio:.3f} times the floor's time, {verdict}")
        grow = results["50 MB"]["repage"]["rss"] - results["5 MB"]["repage"]["rss"]
        print(f"peak RSS of repage, 5 MB -> 50 MB: {results['5 MB']['repage']['rss']} -> "
              f"{results['50 MB']['repage']['rss']} KiB (growth {grow} KiB; "
              f"{'within' if grow < 256 else 'above'} the goal of less than 256 KiB: memory "
              "does not grow with the document)")
        for label, size, _ in sizes[:2] if args.instructions else []:
            counts = instructions(spawn, progs, size, workdir)
            print(f"{label}, instructions (callgrind): repage {counts['repage']:,}, "
                  f"floor {counts['floor']:,}, repage / floor = "
                  f"{counts['repage'] / counts['floor']:.3f}")
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
