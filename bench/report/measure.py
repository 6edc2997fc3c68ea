"""The stages that measure, as whole processes: the programs, colsum taken apart, the unit costs
and the subnormal loop in rounds, and cachegrind's counts."""

import json
import os
import random
import subprocess
import tempfile
import time
from pathlib import Path

from .facts import CACHE_GEOMETRY, ELEMENTS, SET_BY_HAND, write_json

UNIT_EVERY = 4


def spawned_cpu_ms(command, stdout):
    """Runs a whole process to its end with its standard output on the descriptor `stdout`:
    its user and system time, as wait4 reports it, in milliseconds. A failure ends the report."""
    pid = os.posix_spawn(command[0], command, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, stdout, 1)])
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{command[0]} failed: {status}")
    return (usage.ru_utime + usage.ru_stime) * 1e3


def cpu_ms_of(command):
    """A whole process's CPU time, its output dropped."""
    with open(os.devnull, "wb") as sink:
        return spawned_cpu_ms(command, sink.fileno())


def output_of(command):
    """What a process prints as one JSON object, with the whole process's CPU time beside it
    (`process_cpu_ms`). Its few hundred bytes of output wait in the pipe until it has ended."""
    read, write = os.pipe()
    cpu_ms = spawned_cpu_ms(command, write)
    os.close(write)
    with os.fdopen(read, encoding="utf-8") as output:
        return {**json.loads(output.read()), "process_cpu_ms": cpu_ms}


def unit_walks_of(command):
    """What one run of the unit walks (or of those COMMAND names) wrote."""
    with tempfile.TemporaryDirectory() as scratch:
        out = Path(scratch) / "units.json"
        subprocess.run([*command, "--repeats", "1", "--out", str(out)], check=True)
        return json.loads(out.read_text(encoding="utf-8"))


def run_programs(args):
    """colsum, colsum_fastmath, the programs the model predicts beside them, colsum_phases and
    the unit processes as whole processes, one of each per round in an order drawn at random,
    so that the breakdown's parts and the whole they add up to, the programs' times and the
    unit costs they are predicted from come from the same minutes of the machine. The unit walks
    run in every UNIT_EVERY-th round, which they would otherwise outlast, without the column
    lines, which price written passes alone (the headline's and the sweep's walks make them);
    the fault walk alone, a second's run, in every other, since faults are most of every
    program it predicts and the host's minutes move what a fault costs. Up to --rounds rounds,
    and no more than fit in --seconds where given, but never fewer than --fewest-rounds."""
    plain, fastmath = args.programs
    subnormal_plain, subnormal_fastmath = args.subnormal
    runs = {"colsum": lambda: cpu_ms_of([plain]), "colsum_fastmath": lambda: cpu_ms_of([fastmath]),
            "phases": lambda: output_of([args.phases]),
            "subnormal_plain": lambda: output_of([subnormal_plain]),
            "subnormal_fastmath": lambda: output_of([subnormal_fastmath]),
            "empty_process": lambda: cpu_ms_of([args.units])}
    for bits in SET_BY_HAND:
        runs[f"subnormal_{bits}"] = lambda bits=bits: output_of([subnormal_plain, bits])
    for program in args.predicted:
        runs[Path(program).name] = lambda program=program: cpu_ms_of([program])
    rounds = []
    began = time.monotonic()
    took = 0.0  # the last round, to judge whether another fits
    for number in range(args.rounds):
        if (args.seconds is not None and number >= args.fewest_rounds
                and time.monotonic() - began + took > args.seconds):
            break
        started = time.monotonic()
        order = [*runs, "unit_walks"]
        walks = [args.unit_walks, *(("--without", "column_lines") if number % UNIT_EVERY == 0
                                    else ("--only", "faults"))]
        random.shuffle(order)
        rounds.append({name: unit_walks_of(walks) if name == "unit_walks" else runs[name]()
                       for name in order})
        took = time.monotonic() - started
    write_json(args.out, {"rounds": rounds})


def cachegrind_counts(command, functions):
    """Data reads and first-level read misses that cachegrind counts in these functions."""
    with tempfile.TemporaryDirectory() as scratch:
        out = Path(scratch) / "cachegrind.out"
        subprocess.run(["valgrind", "--tool=cachegrind", f"--cachegrind-out-file={out}",
                        *CACHE_GEOMETRY, *command], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        events, reads, misses, inside = [], 0, 0, False
        for line in out.read_text(encoding="utf-8").splitlines():
            if line.startswith("events: "):
                events = line.split()[1:]
            elif line.startswith("fn="):
                inside = line[3:] in functions
            elif inside and line[:1].isdigit():
                counts = dict(zip(events, map(int, line.split()[1:])))
                reads += counts.get("Dr", 0)
                misses += counts.get("D1mr", 0)
    return {"reads": reads, "misses": misses, "misses_per_element": misses / ELEMENTS}


def run_cachegrind(args):
    write_json(args.out, {
        "geometry": " ".join(CACHE_GEOMETRY[1:]),
        "colSum": cachegrind_counts([args.program], {"main", "colSum(int (*) [30000])"}),
        "rowSum": cachegrind_counts([args.runner, "rowSum"], {"rowSum(int (*) [30000])"}),
    })
