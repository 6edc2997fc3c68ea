"""What the measurements mean, as pure functions over plain data: a run of colsum taken apart,
every program and the sweep predicted from the unit walks, the TLB's and the last-level cache's
reach, and what the sweep measured across them."""

import math
import random
import statistics

from .facts import (BOOTSTRAP_RESAMPLES, LATENCY_STEP, NO_STEP, PARTS, RISE_FACTOR, ROW_BYTES,
                    ROWS, SWEEP_SHARE, SWEEP_TOLERANCE, UNIT_RESAMPLES, WRITTEN_HEADLINE,
                    binary_size, is_power_of_two, program_shape)
from .predict import WALKS, clashes, fastest, median_units, median_walk, predicted
from .stats import middle_95


def tlb_reach(points):
    """The second-level TLB's reach, found from the data: the fewest pages a pass may touch
    from which every larger pass costs at least RISE_FACTOR times a load of the lower half of the
    points (their median, which a small early rise does not move); None where no such rise
    holds to the end."""
    points = sorted(points, key=lambda p: p["pages"])
    low = statistics.median(p["ns_per_load"] for p in points[:max(1, len(points) // 2)])
    knee = None
    for point in reversed(points):
        if point["ns_per_load"] < RISE_FACTOR * low:
            break
        knee = point
    if knee is None or knee is points[0]:
        return None
    return {"pages": knee["pages"], "low_ns": low, "ns_at_knee": knee["ns_per_load"],
            "top_ns": points[-1]["ns_per_load"], "top_pages": points[-1]["pages"]}


def cache_reach_of(latency, caches):
    """The last-level cache's reach, from the pointer chase: the largest footprint below the
    first, past the second-level cache, whose load costs at least the midpoint (geometric)
    between a load from the second-level cache (the median of the footprints past the first
    level's, within the second's) and one from the largest footprint; None where the largest
    costs less than LATENCY_STEP times the second level's, so that no knee shows."""
    curve = sorted((point["footprint_bytes"], point["ns_per_load"]) for point in latency)
    within = [ns for size, ns in curve if caches["L1"] < size <= caches["L2"]]
    low = statistics.median(within or [curve[0][1]])
    top = curve[-1][1]
    found = {"low_ns": low, "top_ns": top, "top_bytes": curve[-1][0], "bytes": None}
    if top < LATENCY_STEP * low:
        return found
    middle = math.sqrt(low * top)
    above = next((size, ns) for size, ns in curve if size > caches["L2"] and ns >= middle)
    below = [size for size, _ in curve if size < above[0]]
    return {**found, "bytes": below[-1], "above_bytes": above[0], "above_ns": above[1]}


def measured_knees(tlb_knee, cache_reach, caches):
    """Where this machine's measured limits fall along the sweep's row lengths: the row length
    from which a column pass over 4000 rows touches more 4 KiB pages than the second-level TLB
    was measured to reach; from which the Matrix outgrows the second-level cache; and from which
    it outgrows the last-level cache's measured reach. Each in the form step_measured takes."""
    knees = []
    if tlb_knee:
        knees.append({"knee": "second-level TLB reach",
                      "measured": f"{tlb_knee['pages']:,} pages", "pages": "4KiB",
                      "order": "column", "row_bytes": tlb_knee["pages"] * 4096 / ROWS,
                      "crossing": "a column pass touches more pages than the TLB holds"})
    knees.append({"knee": "second-level cache", "measured": f"{binary_size(caches['L2'])} "
                  "(sysfs)", "pages": "both", "order": "both", "row_bytes": caches["L2"] / ROWS,
                  "crossing": "the Matrix outgrows it"})
    if cache_reach["bytes"]:
        knees.append({"knee": "last-level cache reach",
                      "measured": f"{binary_size(cache_reach['bytes'])} (pointer chase)",
                      "pages": "both", "order": "both",
                      "row_bytes": cache_reach["bytes"] / ROWS,
                      "crossing": "the Matrix outgrows it"})
    return knees


def breakdown_of(rounds):
    """The parts of a run of colsum and the whole process, each round one sample: start-up and
    exit is what a phases process spent beyond its two passes, the faults what its first pass
    spent beyond its second. A host that changes speed between rounds would make medians of
    separate parts add up to something no round saw, so each part is its median share of the
    whole colsum process of its own round, times the whole's median; the parts then add up to
    the whole exactly where the phases processes and colsum agree, round by round."""
    parts = {name: [] for name in PARTS}
    faults, system = [], []
    for run in rounds:
        first, mapped = run["phases"]["first_pass"], run["phases"]["mapped_pass"]
        parts[PARTS[0]].append(run["phases"]["process_cpu_ms"] - first["cpu_ms"] - mapped["cpu_ms"])
        parts[PARTS[1]].append(first["cpu_ms"] - mapped["cpu_ms"])
        parts[PARTS[2]].append(mapped["cpu_ms"])
        faults.append(first["minor_faults"])
        system.append(first["system_ms"])
    whole = [run["colsum"] for run in rounds]
    shares = {name: [part / total for part, total in zip(values, whole)]
              for name, values in parts.items()}

    def figures(picked):
        whole_ms = statistics.median(whole[i] for i in picked)
        return whole_ms, {name: statistics.median(share[i] for i in picked) * whole_ms
                          for name, share in shares.items()}

    whole_ms, part_ms = figures(range(len(rounds)))
    draw = random.Random(0)
    resampled = [figures(draw.choices(range(len(rounds)), k=len(rounds)))
                 for _ in range(BOOTSTRAP_RESAMPLES)]

    total = sum(part_ms.values())
    return {"parts": {name: {"ms": ms, "ci95": middle_95(sample[1][name] for sample in resampled)}
                      for name, ms in part_ms.items()},
            "parts_total_ms": total, "whole_ms": whole_ms,
            "whole_ci95": middle_95(sample[0] for sample in resampled),
            "difference": total / whole_ms - 1, "rounds": len(rounds),
            "faults": statistics.median(faults),
            "fault_system_ms": statistics.median(system),
            "us_per_fault": part_ms[PARTS[1]] * 1e3 / statistics.median(faults)}


def units_of(rounds):
    """The unit walks of every round that ran them, merged point by point, and the empty
    process's median over every round."""
    units = median_units([run["unit_walks"] for run in rounds if "unit_walks" in run])
    units["empty_process_ms"] = statistics.median(run["empty_process"] for run in rounds)
    return units


def walks_spread(runs, price, resamples=UNIT_RESAMPLES):
    """How far the spread of the unit walks' runs moves what PRICE makes of their merged units
    (a dict of figures by name): each figure's interval from resampling the runs with
    replacement, as the measured ratios resample their processes; and, for each figure, the
    walk whose runs' spread alone, the other walks at their merged median, moves it most, with
    how far (the farther end of its interval from the figure, as a share of it)."""
    draw = random.Random(0)
    whole = median_units(runs)
    point = price(whole)
    resampled = [price(median_units(draw.choices(runs, k=len(runs))))
                 for _ in range(resamples)]
    moved = {}
    for walk in WALKS:
        alone = [price({**whole, walk: median_walk(draw.choices(runs, k=len(runs)), walk)})
                 for _ in range(resamples)]
        for name, figure in point.items():
            low, high = middle_95(sample[name] for sample in alone)
            share = max(high / figure - 1, 1 - low / figure)
            if share > moved.get(name, {}).get("by", -1.0):
                moved[name] = {"walk": walk, "by": share}
    return {name: {"interval": middle_95(sample[name] for sample in resampled),
                   "runs": len(runs), "most_moved_by": moved[name]} for name in point}


def model_of(rounds, ratios, pair_walks):
    """Every program of the rounds predicted from the units alone, beside its median; and the
    written-memory headline, colSum's time over rowSum's at colsum's shape on each page size,
    predicted beside the paired passes' median from PAIR_WALKS, the unit walks run between the
    pair processes: the memory's rate that a shared host leaves this machine moves from one
    minute to the next, and the headline's rowSum with it. A unit at the shape of anything
    predicted stops the report: it would predict itself."""
    units = units_of(rounds)
    headline_units = median_units(pair_walks)
    names = [name for name in rounds[0] if name in ("colsum", "colsum_fastmath")
             or name == "rowsum" or name.startswith("colsum_") and "x" in name]
    found = clashes(units, [program_shape(name)[:2] for name in names]) + clashes(
        headline_units, [(ROWS, ROW_BYTES // 4)])
    if found:
        raise ValueError("units at the shape of a program they predict: " + "; ".join(found))
    programs = {}
    first = ["colsum", "colsum_fastmath", "rowsum"]
    for name in sorted(names, key=lambda name: (first.index(name) if name in first else 3,
                                                 program_shape(name))):
        rows, cols, order = program_shape(name)
        prediction = predicted(units, rows, cols, order)
        measured = statistics.median(run[name] for run in rounds)
        programs[name] = {"rows": rows, "cols": cols, "order": order,
                          "predicted_ms": prediction["predicted_ms"], "measured_ms": measured,
                          "error": prediction["predicted_ms"] / measured - 1,
                          "terms": prediction["terms"]}
    headline = {}
    for pages, passes in headline_passes(headline_units).items():
        value = passes["column"]["predicted_ms"] / passes["row"]["predicted_ms"]
        measured = ratios[WRITTEN_HEADLINE[pages]]["median"]
        headline[pages] = {"predicted": value, "measured": measured, "error": value / measured - 1,
                           **passes}
    spread = walks_spread(pair_walks, headline_ratios)
    for pages, figures in headline.items():
        figures["walks_spread"] = spread[pages]
    return {"units": units, "headline_units": headline_units, "programs": programs,
            "headline": headline}


def headline_passes(units):
    """colSum's and rowSum's passes at colsum's shape on written memory, on each page size, as
    the units price them."""
    return {pages: {order: predicted(units, ROWS, ROW_BYTES // 4, order, pages, "written")
                    for order in ("column", "row")} for pages in WRITTEN_HEADLINE}


def headline_ratios(units):
    """colSum's time over rowSum's at colsum's shape on written memory, on each page size."""
    return {pages: passes["column"]["predicted_ms"] / passes["row"]["predicted_ms"]
            for pages, passes in headline_passes(units).items()}


def step_measured(points, step):
    """How the cost changed across a predicted step: the nearest length below and the nearest
    above it that are not powers of two, on the step's pages and order, in each run of the
    sweep. A step ("step", or "none" under NO_STEP) is stated only where every run falls on the
    same side of NO_STEP; elsewhere the runs contradict each other, and it is not resolved."""
    orders = ["column", "row"] if step["order"] == "both" else [step["order"]]
    found = []
    for order in orders:
        line = sorted((p["row_bytes"], p.get("runs", [p["ns_per_element"]])) for p in points
                      if p["pages"] == step["pages"] and p["order"] == order
                      and not is_power_of_two(p["row_bytes"]))
        below = [runs for size, runs in line if size <= step["row_bytes"]]
        above = [runs for size, runs in line if size > step["row_bytes"]]
        if not (below and above):
            continue
        changes = [high / low for high, low in zip(above[0], below[-1])]
        middle = statistics.median(changes)
        spread = (f" ({min(changes):.2f}x to {max(changes):.2f}x over {len(changes)} runs)"
                  if len(changes) > 1 else "")
        if min(changes) >= NO_STEP:
            verdict = ""
        elif max(changes) < NO_STEP:
            verdict = " (none)"
        else:
            verdict = " (not resolved on this host)"
        found.append(f"{order} order {middle:.2f}x{spread}{verdict}")
    return ", ".join(found) if found else "outside the sweep"


def met(point, predicted_ns):
    """Whether a prediction meets a point: within SWEEP_TOLERANCE of its median over the runs,
    or between their least and greatest."""
    return (abs(predicted_ns / point["ns_median"] - 1) <= SWEEP_TOLERANCE
            or point["ns_min"] <= predicted_ns <= point["ns_max"])


def sweep_model(points, units, within_cache=()):
    """Every point of the sweep predicted from the units the programs are predicted from, none
    of them at a point's shape: a pass over 4000 rows of its length, in its order, on its
    pages, on written memory, in ns an element with its terms and the largest of them. How well
    that holds on each page size, by how many points it meets: only the lengths that are not
    powers of two are judged (rows of a power of two fall on the same cache sets, which no unit
    walk has). And where a term is the largest, the test the sweep itself holds: where
    translation, the same point on 2 MiB pages should be cheaper by about the term less what it
    is there; where lines, the same pass WITHIN_CACHE, over the first line of each row,
    whose lines the second-level cache holds, should be cheaper by about that term."""
    found = clashes(units, [], points)
    if found:
        raise ValueError("units at the shape of a sweep point: " + "; ".join(found))
    units = fastest(units)  # a point's figure is its fastest pass
    judged = {}
    for point in points:
        elements = ROWS * point["row_bytes"] / 4
        prediction = predicted(units, ROWS, point["row_bytes"] // 4, point["order"],
                               point["pages"], "written")
        point["predicted_ns"] = prediction["predicted_ms"] * 1e6 / elements
        point["terms"] = {name: term["ms"] * 1e6 / elements
                          for name, term in prediction["terms"].items()}
        point["dominant"] = max(point["terms"], key=point["terms"].get)
        point["met"] = met(point, point["predicted_ns"])
        if not is_power_of_two(point["row_bytes"]):
            judged.setdefault(point["pages"], []).append(point)
    fit = {}
    for pages, judged_points in judged.items():
        count = sum(point["met"] for point in judged_points)
        fit[pages] = {"met": count, "judged": len(judged_points),
                      "share": count / len(judged_points),
                      "holds": count / len(judged_points) >= SWEEP_SHARE,
                      "missed": [{key: point[key] for key in
                                  ("order", "row_bytes", "ns_median", "ns_min", "ns_max",
                                   "predicted_ns", "dominant")}
                                 for point in judged_points if not point["met"]]}
    huge = {(p["order"], p["row_bytes"]): p for p in points if p["pages"] == "2MiB"}
    translated = [{"order": p["order"], "row_bytes": p["row_bytes"],
                   "predicted_ns": p["terms"]["translation"]
                   - huge[(p["order"], p["row_bytes"])]["terms"]["translation"],
                   "measured_ns": p["ns_median"] - huge[(p["order"], p["row_bytes"])]["ns_median"]}
                  for p in judged.get("4KiB", []) if p["dominant"] == "translation"]
    within = {(p["pages"], p["row_bytes"]): p["ns_median"] for p in within_cache}
    from_lines = [{"pages": p["pages"], "row_bytes": p["row_bytes"],
                   "predicted_ns": p["terms"]["lines"], "point_ns": p["ns_median"],
                   "within_ns": within[(p["pages"], p["row_bytes"])],
                   "measured_ns": p["ns_median"] - within[(p["pages"], p["row_bytes"])]}
                  for pages_points in judged.values() for p in pages_points
                  if p["order"] == "column" and p["dominant"] == "lines"
                  and (p["pages"], p["row_bytes"]) in within]
    return {"fit": fit, "translation_test": translated, "lines_test": from_lines}
