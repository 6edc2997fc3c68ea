"""What the measurements mean, as pure functions over plain data: a run of colsum taken apart and
predicted from unit costs, the TLB's reach, and where the sweep's steps should fall and what it
measured across them."""

import math
import random
import statistics

from .facts import (BOOTSTRAP_RESAMPLES, KNEE, NO_STEP, PARTS, ROW_BYTES, ROWS, SWEEP_SHARE,
                    SWEEP_TERMS, SWEEP_TOLERANCE, binary_size, program_shape)
from .predict import clashes, interpolated, median_units, predicted
from .stats import described, middle_95


def tlb_reach(points):
    """The second-level TLB's reach, found from the data: the fewest pages a pass may touch
    from which every larger pass costs at least KNEE times a load of the lower half of the
    points (their median, which a small early rise does not move); None where no such rise
    holds to the end."""
    points = sorted(points, key=lambda p: p["pages"])
    low = statistics.median(p["ns_per_load"] for p in points[:max(1, len(points) // 2)])
    knee = None
    for point in reversed(points):
        if point["ns_per_load"] < KNEE * low:
            break
        knee = point
    if knee is None or knee is points[0]:
        return None
    return {"pages": knee["pages"], "low_ns": low, "ns_at_knee": knee["ns_per_load"],
            "top_ns": points[-1]["ns_per_load"], "top_pages": points[-1]["pages"]}


def predicted_steps(cache_list, tlb, reach=None, cache_reach_bytes=None):
    """The row lengths at which a 4000-row Matrix should cost more per element, from the
    machine's own sizes. A column pass reads one 16-byte piece of each of the 4000 rows; it
    touches min(4000, 4000 * row / page) pages, so it outruns a TLB of N entries from a row of
    N * page / 4000 bytes on (where N < 4000). For 4 KiB pages N is the second-level TLB's
    measured reach where there is one (`reach`), cpuid's entry count where not. Every order
    outgrows a cache of C bytes once the Matrix does, from a row of C / 4000 bytes on; column
    order outgrows the cache's measured reach (`cache_reach_bytes`) likewise."""
    steps = []

    def step(pages, order, row_bytes, label, cause):
        steps.append({"pages": pages, "order": order, "row_bytes": row_bytes, "label": label,
                      "cause": cause})

    page_bytes = {"4KiB": 4096, "2MiB": 2 << 20}
    for pages, size in page_bytes.items():
        for level, entries in sorted(tlb.get(pages, {}).items()):
            if pages == "4KiB" and level == "L2" and reach:
                if reach["pages"] < ROWS:
                    step(pages, "column", reach["pages"] * size / ROWS, "L2 TLB, measured",
                         f"a column pass touches more pages than the {reach['pages']:,} that "
                         f"the L2 data TLB was measured to hold (cpuid: {entries} entries)")
            elif entries < ROWS:
                step(pages, "column", entries * size / ROWS, f"{level} TLB",
                     f"a column pass touches more pages than the {level} data TLB's {entries} "
                     f"entries for {binary_size(pages)} pages")
        if cache_reach_bytes:
            step(pages, "column", cache_reach_bytes / ROWS, "cache reach, measured",
                 f"the Matrix outgrows the {cache_reach_bytes / 1e6:.1f} MB within which the "
                 "column loop's new lines were measured to cost no more than its loads from the "
                 "second-level cache")
        for cache in cache_list:
            if cache["level"] >= 2:
                step(pages, "both", cache["bytes"] / ROWS, f"L{cache['level']} cache",
                     f"the Matrix outgrows the L{cache['level']} cache "
                     f"({binary_size(cache['bytes'])})")
    line = next((c["line_bytes"] for c in cache_list if c["level"] == 1), 64)
    step("4KiB", "column", line // 8 * 4096, "table lines",
         f"each row's 8-byte page-table entry in a {line}-byte cache line of its own, so that "
         "no two walks of a pass share a line")
    return sorted(steps, key=lambda found: (page_bytes[found["pages"]], found["row_bytes"]))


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


def model_of(rounds, ratios):
    """Every program of the rounds predicted from the units alone, beside its median; and the
    written-memory headline, colSum's time over rowSum's at colsum's shape on each page size,
    predicted beside the paired passes' median. A unit at the shape of anything predicted
    stops the report: it would predict itself."""
    units = units_of(rounds)
    names = [name for name in rounds[0] if name in ("colsum", "colsum_fastmath")
             or name == "rowsum" or name.startswith("colsum_") and "x" in name]
    found = clashes(units, [program_shape(name)[:2] for name in names])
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
    for pages, ratio in (("4KiB", "colsum_over_rowsum_written"),
                         ("2MiB", "colsum_over_rowsum_written_huge_pages")):
        column = predicted(units, ROWS, ROW_BYTES // 4, "column", pages, "written")
        row = predicted(units, ROWS, ROW_BYTES // 4, "row", pages, "written")
        value = column["predicted_ms"] / row["predicted_ms"]
        measured = ratios[ratio]["median"]
        headline[pages] = {"predicted": value, "measured": measured, "error": value / measured - 1,
                           "column": column, "row": row}
    return {"units": units, "programs": programs, "headline": headline}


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
                      and p["row_bytes"] & (p["row_bytes"] - 1))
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


def pages_per_pass(row_bytes, page_bytes=4096):
    """The pages a column pass over the Matrix's 4000 rows of this length touches."""
    return min(ROWS, ROWS * row_bytes / page_bytes)


def line_density(row_bytes, row_step=1):
    """The share of a column pass's loads that meet a line no earlier pass brought in, for rows
    of this many bytes visited ROW_STEP apart: four 16-byte loads share each 64-byte line, and
    as the visited rows' starts fall against the lines, a pass meets new lines in all of them
    every fourth pass (rows of whole lines), in half of them every other pass, or in a quarter
    of them every pass."""
    return math.gcd(row_step * row_bytes // 16, 4) / 4


def sweep_units(units, caches):
    """The unit walks, merged over the sweep's runs, as the model looks them up, each on both
    page sizes: each loop's cost at each row length with what it reads in the second-level
    cache, and the column loop's cheapest of those on 2 MiB pages (its core); the column loop
    at colsum's row length by the share of new lines a pass meets, against the bytes it
    touches; and the row loop streaming, against the bytes it reads, in the rows of those it
    streamed in whose own cost in the cache (its walks within half the second-level cache) is
    least, so that what the stream adds beyond the cache shows as early as it can."""
    found = {"column_l2": {}, "column_fill": {}, "row_l2": {}, "row_stream": {},
             "stream_row_bytes": {}}
    streams = {}
    # A row length streams where it has a walk within the first-level cache.
    lengths = {unit["row_bytes"] for unit in units
               if unit["walk"] == "row" and unit["bytes"] <= caches["L1"]}
    if not lengths:
        raise ValueError(f"no row walk of the sweep lies within the first-level cache "
                         f"({caches['L1']:,} B), where the row loop's stream starts")
    for unit in units:
        pages, cost = unit["pages"], unit["ns_median"]
        if unit["walk"] == "row":
            if caches["L1"] < unit["bytes"] <= caches["L2"] / 2:
                found["row_l2"][(pages, unit["row_bytes"])] = cost
            if unit["row_bytes"] in lengths:
                streams.setdefault((pages, unit["row_bytes"]), []).append((unit["bytes"], cost))
            continue
        if unit["width_bytes"] == 64:
            found["column_l2"][(pages, unit["stride_bytes"])] = cost
        if ROW_BYTES - 32 <= unit["stride_bytes"] <= ROW_BYTES:
            found["column_fill"].setdefault((pages, line_density(unit["stride_bytes"])),
                                            []).append((ROWS * unit["width_bytes"], cost))
    found["column_core"] = min(cost for (pages, _), cost in found["column_l2"].items()
                               if pages == "2MiB")

    def in_cache(walks):
        return statistics.median(cost for size, cost in walks if size <= caches["L2"] / 2)

    for (pages, row_bytes), walks in sorted(streams.items()):
        chosen = found["row_stream"].get(pages)
        if chosen is None or in_cache(walks) < in_cache(chosen):
            found["row_stream"][pages] = walks
            found["stream_row_bytes"][pages] = row_bytes
    return found


def cache_reach(fill, floor):
    """The most bytes the column loop can touch while its new lines cost no more than its loads
    of lines in the second-level cache: from the walk whose new lines are sparsest (a quarter of
    a pass's loads), the most bytes below the fewest from which every larger walk costs at
    least KNEE times its walks within `floor` bytes; None where no such rise holds to the end."""
    table = sorted(fill)
    low = statistics.median(cost for size, cost in table if size <= floor)
    reach = None
    for size, cost in reversed(table):
        if cost < KNEE * low:
            reach = size
            break
    return None if reach is None or reach == table[-1][0] else reach


def past_reach(table, touched, reach):
    """What a walk touching this many bytes costs, from the walks that touched more than the
    reach: the cost rises in a step at the reach, which no straight line below it follows."""
    return interpolated([(size, cost) for size, cost in table if size > reach], touched)


def beyond(terms, level, resident, further, further_huge):
    """Adds to the terms what a pass costs beyond its loads' cost with their lines close
    (`resident`), where what the lines' distance costs (`further`, or `further_huge` on 2 MiB
    pages) is dearer: the two overlap, so only the dearer counts. What the 2 MiB pages save of
    the difference is translation; the rest is the level the lines come from."""
    if further > resident:
        walks = max(0.0, min(further - resident, further - further_huge))
        terms["translation"] += walks
        terms[level] += further - resident - walks


def predicted_point(point, units, caches, tlb_pages, reach_bytes, row_step=1, share=None):
    """One point of the sweep predicted from the unit walks. Each loop costs at least what its
    loads cost at the point's row length with their lines in the second-level cache. A column
    pass that touches more than the cache's measured reach costs what the column walks at
    colsum's row length cost at the point's share of new lines and as many bytes touched,
    where that is dearer; below the reach its new lines cost no more than the loads around
    them. A row pass costs what the row loop costs streaming as many bytes, where that is
    dearer. On 4 KiB pages, what the 2 MiB walks save is translation, and new lines are priced
    at 4 KiB only where a column pass touches more pages than the TLB was measured to hold.
    A column pass is priced at the share of new lines its rows give, visited ROW_STEP apart,
    or at SHARE where that is told. Returns the prediction, its terms in nanoseconds an element
    and the largest of them."""
    pages, size, order = point["pages"], point["row_bytes"], point["order"]
    touched = ROWS * size
    reach = reach_bytes or caches["L3"]
    level = "L2" if touched <= caches["L2"] else "L3" if touched <= reach else "memory"
    terms = dict.fromkeys(SWEEP_TERMS, 0.0)
    resident = units[f"{order}_l2"][(pages, size)]
    resident_huge = units[f"{order}_l2"][("2MiB", size)]
    if order == "row":
        terms["core"] = resident_huge
        streams = units["row_stream"]
        further = interpolated(streams[pages], touched)
        further_huge = interpolated(streams["2MiB"], touched)
    else:
        terms["core"] = units["column_core"]
        terms["L2"] = max(0.0, resident_huge - terms["core"])
        density = line_density(size, row_step) if share is None else share
        walked = pages == "4KiB" and pages_per_pass(size) > tlb_pages
        further = further_huge = 0.0
        if touched > reach:
            fills = units["column_fill"]
            further = past_reach(fills[("4KiB" if walked else "2MiB", density)], touched, reach)
            further_huge = past_reach(fills[("2MiB", density)], touched, reach)
    terms["translation"] = max(0.0, resident - resident_huge)
    beyond(terms, level, sum(terms.values()), further, further_huge)
    return {"predicted_ns": sum(terms.values()), "terms": terms,
            "dominant": max(terms, key=terms.get)}


def met(point, predicted):
    """Whether a prediction meets a point: within SWEEP_TOLERANCE of its median over the runs,
    or between their least and greatest."""
    return (abs(predicted / point["ns_median"] - 1) <= SWEEP_TOLERANCE
            or point["ns_min"] <= predicted <= point["ns_max"])


def sweep_model(points, visiting, units, caches, tlb_pages):
    """Every point of the sweep with its prediction, and how well the predictions hold on each
    page size, by how many points they meet. Only the lengths that are not powers of two are
    judged: rows of a power of two fall on the same cache sets, which no unit walk has. The
    same count for the model with every column pass priced at one share of new lines, whatever
    its row length, tests what the share explains. The visiting-order points get their
    predictions too, at the share of new lines their order gives."""
    table = sweep_units(units, caches)
    reach = cache_reach(table["column_fill"][("2MiB", 0.25)], caches["L2"])
    judged = {}
    for point in points:
        point.update(predicted_point(point, table, caches, tlb_pages, reach))
        point["met"] = met(point, point["predicted_ns"])
        if point["row_bytes"] & (point["row_bytes"] - 1):
            judged.setdefault(point["pages"], []).append(point)
    for point in visiting:
        point.update(predicted_point({**point, "order": "column"}, table, caches, tlb_pages,
                                     reach, point["row_step"]))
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
    one_share = {}
    for share in (1.0, 0.5, 0.25):
        one_share[str(share)] = {
            pages: sum(met(point, predicted_point(point, table, caches, tlb_pages, reach,
                                                  share=share)["predicted_ns"])
                       for point in judged_points)
            for pages, judged_points in judged.items()}
    return {"cache_reach_bytes": reach, "tlb_pages": tlb_pages, "fit": fit,
            "stream_row_bytes": table["stream_row_bytes"],
            "met_at_one_share": one_share,
            "fill": {f"{pages} {density}": sorted(walks)
                     for (pages, density), walks in table["column_fill"].items()}}
