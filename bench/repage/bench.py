"""Benchmark of the real repage (not a test): a generated CR LF document
copied by repage, by `dd bs=128` (the floor for 128-byte blocks) and by
`sed -n '4~66,+59p'`, interleaved runs, medians. The answer y reaches
repage through a pseudo-terminal that is its controlling terminal.

    python3 bench/repage/bench.py build/repage [--runs N]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "NIMBO.DOC")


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


SPAWN = None  # bench/repage/spawn.c, built into the work directory


def timed(argv, cwd, stdout=None, answer=None):
    """(wall seconds, peak RSS in KiB, exit status) of one process, measured
    by spawn so that neither figure includes this Python process."""
    cmd = [SPAWN]
    if answer is not None:
        cmd += ["-a", answer]
    if stdout is not None:
        cmd += ["-o", stdout]
    out = subprocess.run(cmd + argv, cwd=cwd, capture_output=True, text=True, check=True).stdout
    wall, peak, _user, _sys, status = out.split()[:5]
    return float(wall), int(peak), int(status)


def bench(repage, size, runs, workdir):
    doc = os.path.join(workdir, "NIMBO.DOC")
    make_document(doc, size)
    times = {"repage": [], "dd bs=128": [], "sed": []}
    rss = {}
    for _ in range(runs):
        for name in times:
            output = {"repage": "NIMBO.60", "dd bs=128": "out", "sed": "sed.out"}[name]
            if os.path.exists(os.path.join(workdir, output)):
                os.unlink(os.path.join(workdir, output))
            if name == "repage":
                wall, peak, status = timed([repage], workdir, answer="y\r")
            elif name == "sed":
                wall, peak, status = timed(
                    ["sed", "-n", "4~66,+59p", "NIMBO.DOC"], workdir, stdout="sed.out"
                )
            else:
                wall, peak, status = timed(
                    ["dd", "if=NIMBO.DOC", "of=out", "bs=128"], workdir
                )
            if status != 0:
                sys.exit(f"{name} failed with status {status}")
            times[name].append(wall)
            rss[name] = max(rss.get(name, 0), peak)
    with open(os.path.join(workdir, "NIMBO.60"), "rb") as a, open(
        os.path.join(workdir, "sed.out"), "rb"
    ) as b:
        same = a.read() == b.read()
    return {k: statistics.median(v) for k, v in times.items()}, rss, same


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("repage")
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    repage = os.path.abspath(args.repage)
    ok = True
    workdir = tempfile.mkdtemp(prefix="repage-bench.")
    global SPAWN
    SPAWN = os.path.join(workdir, "spawn")
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run(["cc", "-O2", "-o", SPAWN, os.path.join(here, "spawn.c")], check=True)
    try:
        sizes = [
            ("42 pages", None, args.runs * 5),
            ("5 MB", 5 * 1000 * 1000, args.runs),
            ("50 MB", 50 * 1000 * 1000, args.runs),
        ]
        results = {}
        for label, size, runs in sizes:
            med, rss, same = bench(repage, size, runs, workdir)
            results[label] = (med, rss)
            print(f"{label} ({os.path.getsize(os.path.join(workdir, 'NIMBO.DOC'))} bytes, {runs} interleaved runs, medians):")
            for name, t in med.items():
                print(f"  {name:10s} {t * 1000:9.2f} ms   peak RSS {rss[name]:6d} KiB")
            print(f"  repage / dd = {med['repage'] / med['dd bs=128']:.3f}, "
                  f"repage / sed = {med['repage'] / med['sed']:.3f}, "
                  f"NIMBO.60 identical to sed's output: {same}")
            ok &= same
        big = results["50 MB"][0]
        small = results["42 pages"][0]
        ratio = big["repage"] / big["dd bs=128"]
        print(f"50 MB: repage within 1.15x of dd bs=128: {ratio:.3f} -> {'yes' if ratio <= 1.15 else 'NO'}")
        print(f"42 pages: repage not slower than sed: "
              f"{small['repage'] * 1000:.2f} ms vs {small['sed'] * 1000:.2f} ms -> "
              f"{'yes' if small['repage'] <= small['sed'] else 'NO'}")
        grow = results["50 MB"][1]["repage"] - results["5 MB"][1]["repage"]
        print(f"peak RSS of repage, 5 MB -> 50 MB: {results['5 MB'][1]['repage']} -> "
              f"{results['50 MB'][1]['repage']} KiB (growth {grow} KiB)")
        ok &= ratio <= 1.15 and small["repage"] <= small["sed"] and grow < 256
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
