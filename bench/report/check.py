"""Every kept machine's run priced again with this code, from that run's own units, and judged
by what a fresh run on that machine must meet: so that a change to the model that helps one
machine and harms another shows, without measuring anything.

A run's programs are priced from its programs' units, its headline from the units walked between
its paired passes, its sweep from the units walked between the sweep's runs, as the summary
stage prices them. A criterion whose units or measurements the entry lacks is not judged; the
check names what is missing instead, and the walks the model would use that the run's units
lack, which it prices without."""

import statistics
import sys

from .facts import COLSUM_TOLERANCE, PROGRAM_TOLERANCE, SWEEP_SHARE, is_power_of_two
from .machines import kept_entries
from .model import headline_ratios, sweep_model
from .predict import predicted, walks_lacking

PAGE_SIZES = ("4KiB", "2MiB")


def program_verdicts(entry):
    """Each measured program priced again: colsum and colsum_fastmath, the programs the project
    is about, within COLSUM_TOLERANCE, every other within PROGRAM_TOLERANCE."""
    units = entry["units"]
    found = {}
    for name, program in entry["programs"].items():
        if "measured_ms" not in program:
            continue
        price = predicted(units, program["rows"], program["cols"], program["order"])
        error = price["predicted_ms"] / program["measured_ms"] - 1
        tolerance = COLSUM_TOLERANCE if name in ("colsum", "colsum_fastmath") \
            else PROGRAM_TOLERANCE
        found[name] = {"error": error, "met": abs(error) <= tolerance}
    return found


def headline_verdicts(entry):
    """colSum's time over rowSum's on written memory, on each page size, priced again from the
    headline's units, within PROGRAM_TOLERANCE of the ratio the paired passes measured."""
    found = {}
    for pages, ratio in headline_ratios(entry["headline_units"]).items():
        error = ratio / entry["written"][pages] - 1
        found[f"headline {pages}"] = {"error": error, "met": abs(error) <= PROGRAM_TOLERANCE}
    return found


def sweep_verdicts(entry):
    """The sweep priced again from its own units: on each page size, the share of the column
    points whose row length is not a power of two that the prediction meets, at least
    SWEEP_SHARE."""
    points = [dict(point) for point in entry["sweep"]]
    sweep_model(points, entry["sweep_units"])
    found = {}
    for pages in PAGE_SIZES:
        judged = [point for point in points if point["pages"] == pages
                  and point["order"] == "column" and not is_power_of_two(point["row_bytes"])]
        count = sum(point["met"] for point in judged)
        found[f"sweep {pages}"] = {"met_points": count, "judged": len(judged),
                                   "met": count >= SWEEP_SHARE * len(judged)}
    return found


def verdicts(entry):
    """An entry's criteria, each judged where the entry holds what it needs, and what it lacks
    for the others."""
    found, missing = {}, []
    for needs, judge in ((("units",), program_verdicts),
                         (("headline_units",), headline_verdicts),
                         (("sweep_units", "sweep"), sweep_verdicts)):
        lacking = [name for name in needs if not entry.get(name)]
        if lacking:
            missing.append(f"{judge.__name__.removesuffix('_verdicts')}: no "
                           + " and no ".join(lacking))
        else:
            found.update(judge(entry))
    return found, missing


def walks_without(entry):
    """The walks the model would price an entry's criteria from that its units lack."""
    return sorted({walk for name, memory in (("units", "zero"), ("headline_units", "written"),
                                             ("sweep_units", "written"))
                   if entry.get(name) for walk in walks_lacking(entry[name], memory)})


def described(name, verdict):
    if "met_points" in verdict:
        return f"{name} {verdict['met_points']} of {verdict['judged']} points"
    return f"{name} {verdict['error']:+.1%}"


def known_misses(path):
    """The criteria each entry is known to miss, from a file of 'FILE CRITERION' lines ('#'
    begins a comment)."""
    found = set()
    if path is None:
        return found
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            file, criterion = line.split(None, 1)
            found.add((file, criterion))
    return found


def check(args):
    """The `check` stage: each entry's verdicts, a line a machine; exit status 1 where a
    criterion is missed that the known misses do not list, or a listed one is met (the list is
    then out of date: the model got better there)."""
    expected = known_misses(args.known_misses)
    failures, errors = [], []
    entries = kept_entries(args.machines)
    for entry in entries:
        found, missing = verdicts(entry)
        without = walks_without(entry)
        errors += [abs(verdict["error"]) for verdict in found.values() if "error" in verdict]
        misses = [name for name, verdict in found.items() if not verdict["met"]]
        met = len(found) - len(misses)
        print(f"{entry['file']}: {met} of {len(found)} criteria met"
              + (f"; missed: {', '.join(described(name, found[name]) for name in misses)}"
                 if misses else "")
              + (f"; not priced ({'; '.join(missing)})" if missing else "")
              + (f"; priced without the walks {', '.join(without)}" if without else ""))
        for name, verdict in found.items():
            listed = (entry["file"], name) in expected
            if not verdict["met"] and not listed:
                failures.append(f"{entry['file']}: {described(name, verdict)}, missed")
            elif verdict["met"] and listed:
                failures.append(f"{entry['file']}: {described(name, verdict)} is met, but the "
                                "known misses list it")
        failures += [f"{entry['file']}: {name} is listed among the known misses, but not judged"
                     for file, name in sorted(expected) if file == entry["file"]
                     and name not in found]
    unknown = {file for file, _ in expected} - {entry["file"] for entry in entries}
    failures += [f"{file}: listed among the known misses, but not kept" for file in sorted(unknown)]
    if errors:
        print(f"median absolute error over every priced program and headline: "
              f"{statistics.median(errors):.1%}")
    for failure in failures:
        print(f"python3 -m report check: {failure}", file=sys.stderr)
    if failures:
        raise SystemExit(1)

