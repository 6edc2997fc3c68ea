"""What the report finds in a summary: every figure and verdict it states that is not a raw
measurement.

The summary stage stores these under the summary's "findings", so that the report, its
pictures and ./scripts/run only format what is there. Each function here takes the summary (or
a part of it) and returns plain data: numbers, lists, booleans and the names of things, never
prose.
"""

import statistics

from .facts import (HEADLINE, HUGE_PAGE_SHARE_EXPECTED, MATRIX_BYTES, PAGE_BYTES, RISE_FACTOR, ROW_BYTES,
                    SWEEP_TOLERANCE, WALKED_NS, WIDE_INTERVAL, is_power_of_two)
from .model import step_measured, tlb_reach
from .predict import (LINE, conflict_share, core_load, huge_page_lines, largest_power_of_two,
                      rows_on_both_page_sizes, tlb_sets, translated_load)

# A stride is costly where it costs at least COSTLY times as much over the stride-spread walk's
# most rows as over its fewest. A pass pays by its 4 KiB regions where the regions-met walk's
# knees, in regions, lie within KNEES_ALIKE of each other at every stride while in rows they
# do not, and its widths cost within BYTES_ALIKE of each other over the most regions.
COSTLY = 1.5
KNEES_ALIKE = 1.5
BYTES_ALIKE = 1.35
CROWDED = 0.2  # the share of a pass's loads that walk for their sets' crowding


def half_width(figure):
    """The wider half of a figure's 95% interval, as a share of its median."""
    low, high = figure["ci95"]
    return max(figure["median"] - low, high - figure["median"]) / figure["median"]


def short_of_huge_pages(share):
    """Whether a figure said to be on 2 MiB pages got less of them than expected."""
    return share is not None and share < HUGE_PAGE_SHARE_EXPECTED


def ratio_findings(ratios):
    """Each ratio's interval as a share of its median, and whether it is short of huge pages."""
    return {name: {"half_width": half_width(r),
                   "rounds_a_process": r["rounds"] // r["processes"],
                   "short_of_huge_pages": short_of_huge_pages(r.get("huge_page_share"))}
            for name, r in ratios.items()}


def wide_intervals(ratios, names):
    """The ratios measured in several processes whose interval is wider than WIDE_INTERVAL,
    each with how its processes' medians moved in the order they ran."""
    wide = []
    for name in names:
        r = ratios[name]
        medians = r["process_medians"]
        if half_width(r) > WIDE_INTERVAL and len(medians) >= 4:
            half = len(medians) // 2
            wide.append({"name": name, "count": len(medians), "low": min(medians),
                         "high": max(medians), "first": half,
                         "first_median": statistics.median(medians[:half]),
                         "last": len(medians) - half,
                         "last_median": statistics.median(medians[half:])})
    return wide


def programs_within(programs):
    """How many of the predicted programs the model prices within SWEEP_TOLERANCE."""
    return sum(abs(p["error"]) <= SWEEP_TOLERANCE for p in programs.values())


def program_parts(program, measured_parts=None):
    """A program's predicted terms as the opening's table groups them, each with its share of
    the whole, and its parts measured apart where there are any."""
    terms = {term: value["ms"] for term, value in program["terms"].items()}
    whole = program["predicted_ms"]
    groups = {"startup": terms["start-up and exit"] + terms["teardown"],
              "faults": terms["faults"],
              "pass": terms["translation"] + terms["loads"] + terms["lines"]}
    predicted = {"whole_ms": whole, "translation_ms": terms["translation"],
                 "loads_ms": terms["loads"], "lines_ms": terms["lines"],
                 "loads_and_lines_ms": terms["loads"] + terms["lines"],
                 **{group: {"ms": ms, "share": ms / whole} for group, ms in groups.items()}}
    if not measured_parts:
        return {"predicted": predicted, "measured": {"whole_ms": program["measured_ms"]}}
    startup, faults, mapped = (part["ms"] for part in measured_parts["parts"].values())
    return {"predicted": predicted,
            "measured": {"startup_ms": startup, "faults_ms": faults, "pass_ms": mapped,
                         "whole_ms": measured_parts["whole_ms"]}}


def added_shares(headline):
    """What column order adds on written memory, on each page size, as the model's terms share
    it: each term of the column pass beyond the row pass's, over all it adds, so that the
    shares add to one; and the terms for which the row pass pays more (a negative share)."""
    shares = {}
    for pages, figures in headline.items():
        column, row = figures["column"]["terms"], figures["row"]["terms"]
        total = figures["column"]["predicted_ms"] - figures["row"]["predicted_ms"]
        terms = {term: (column[term]["ms"] - row[term]["ms"]) / total
                 for term in ("lines", "translation", "loads")}
        shares[pages] = {**terms, "row_pays_more": [term for term, share in terms.items()
                                                    if share < 0]}
    return shares


def opening(summary):
    """What the report's first screen shows: colsum beside rowsum, each taken apart, and the
    written-memory headline with what the model says makes it."""
    programs = summary["model"]["programs"]
    lines_tested = summary["model"].get("sweep", {}).get("lines_test", ())
    near = next((t for t in lines_tested if t["pages"] == "2MiB" and t["row_bytes"] == ROW_BYTES),
                None)
    return {"process_ratio": programs["colsum"]["measured_ms"] / programs["rowsum"]["measured_ms"],
            "process_ratio_predicted":
                programs["colsum"]["predicted_ms"] / programs["rowsum"]["predicted_ms"],
            "colsum": program_parts(programs["colsum"], summary["breakdown"]),
            "rowsum": program_parts(programs["rowsum"]),
            "faults": round(summary["breakdown"]["faults"]),
            "added": added_shares(summary["model"]["headline"]),
            "lines_within_cache": near,
            "second_level_bytes": next((c["bytes"] for c in summary["machine"].get("caches", [])
                                        if c["level"] == 2), None),
            "within": programs_within(programs),
            "predicted": len(programs),
            "priced_low": [name for name, program in programs.items()
                           if program["error"] < -SWEEP_TOLERANCE]}


def stride_spread(units):
    """The widest gap between the two strides walked at one spacing: the ratio, and where."""
    by_spacing = {}
    for point in units["translation"]:
        by_spacing.setdefault((point["spacing_pages"], point["pages"]), []).append(
            point["ns_per_load"])
    (spacing, pages), costs = max(((key, costs) for key, costs in by_spacing.items()
                                   if len(costs) > 1),
                                  key=lambda item: max(item[1]) / min(item[1]))
    return {"ratio": max(costs) / min(costs), "spacing": spacing, "pages": pages}


def costly_strides(units):
    """How many strides one line apart are costly on the zero page, and how many of those are
    costly on written memory on 2 MiB pages too; None where the units have no stride-spread
    walk."""
    points = units.get("stride_spread")
    if not points:
        return None
    cost = {(p["memory"], p["stride_bytes"], p["rows"]): p["ns_per_load"] for p in points}
    strides = sorted({p["stride_bytes"] for p in points})
    few, many = min(p["rows"] for p in points), max(p["rows"] for p in points)
    costly = {memory: {stride for stride in strides
                       if cost[(memory, stride, many)] >= COSTLY * cost[(memory, stride, few)]}
              for memory in ("zero", "written")}
    sets = tlb_sets(units)
    # Which strides the second-level TLB's sets, as the TLB-sets walk finds them, crowd more
    # over the many rows than over the few: a walk the sets' finding never looked at.
    crowded = {stride for stride in strides if conflict_share(sets, many, stride)
               - conflict_share(sets, few, stride) >= CROWDED} if sets else None
    return {"strides": len(strides), "low": strides[0], "high": strides[-1], "few": few,
            "many": many, "factor": COSTLY, "zero": len(costly["zero"]),
            "not_zero": len(strides) - len(costly["zero"]),
            "sets": sets and {"low": sets["walked_from"],
                              "bits": [bit for bit in sets["bits"] if bit >= sets["walked_from"]],
                              "crowded": len(crowded),
                              "foreseen": len(crowded & costly["zero"])},
            "both": len(costly["zero"] & costly["written"]),
            "written_only": len(costly["written"] - costly["zero"]),
            "alike": 2 * len(costly["zero"] & costly["written"]) > len(costly["zero"])}


def regions_met(units):
    """The regions-met walk on 2 MiB pages: at each stride of one line a row, from how many 4 KiB
    regions (and rows) a pass costs RISE_FACTOR times its fewest regions', as the TLB's reach is
    found; what 32 times the bytes a row costs beside one line over the most regions; and
    whether the pass pays by its regions, not its rows or bytes. None where the units have no
    such walk."""
    points = units.get("regions_met")
    if not points:
        return None
    narrow = min(p["width_bytes"] for p in points)
    wide = max(p["width_bytes"] for p in points)
    most = max(p["regions"] for p in points)
    knees = []
    for stride in sorted({p["stride_bytes"] for p in points if p["width_bytes"] == narrow},
                         reverse=True):
        curve = sorted((p for p in points
                        if p["stride_bytes"] == stride and p["width_bytes"] == narrow),
                       key=lambda p: p["regions"])
        knee = tlb_reach([{"pages": p["regions"], "ns_per_load": p["ns_per_load"]}
                          for p in curve])
        rows = {p["regions"]: p["rows"] for p in curve}
        knees.append({"stride": stride, "rows_a_region": max(1, round(PAGE_BYTES / stride)),
                      "regions": knee["pages"] if knee else None,
                      "rows": rows[knee["pages"]] if knee else None})
    at_most = {(p["stride_bytes"], p["width_bytes"]): p["ns_per_load"] for p in points
               if p["regions"] == most}
    one_a_region = knees[0]["stride"]
    found = [k for k in knees if k["regions"]]

    def spread(key):
        return max(k[key] for k in found) / min(k[key] for k in found)

    by_regions = (len(found) == len(knees) > 1 and spread("regions") <= KNEES_ALIKE
                  and spread("rows") > KNEES_ALIKE)
    bytes_ratio = at_most[(one_a_region, wide)] / at_most[(one_a_region, narrow)]
    bytes_alike = 1 / BYTES_ALIKE <= bytes_ratio <= BYTES_ALIKE
    return {"knees": knees, "narrow": narrow, "wide": wide, "width_factor": wide // narrow,
            "most": most, "narrow_ns": at_most[(one_a_region, narrow)],
            "wide_ns": at_most[(one_a_region, wide)],
            "by_regions_alone": by_regions and bytes_alike, "knee_regions": knees[0]["regions"]}


def huge_pages_held(units):
    """Whether this machine's TLB holds a 2 MiB page whole or in 4 KiB pieces, from the
    huge-pages walk: over its fewest huge pages, the same lines at every point, a load of its
    most 4 KiB regions against one of its fewest. Held whole, they cost alike: what the walk
    adds by regions is translation, and a few huge pages take a few entries; where they cost
    RISE_FACTOR times as much or more, the TLB holds the huge pages' 4 KiB pieces, as where a
    hypervisor backs the guest's memory in 4 KiB pages. With the walk at its most regions by
    huge pages. None where the units have no such walk."""
    points = units.get("huge_pages")
    if not points:
        return None

    def curve_at(field):
        """The value of FIELD that the most points share: the walk's curve holds it fixed."""
        counts = [p[field] for p in points]
        return max(set(counts), key=counts.count)

    fewest = curve_at("huge_pages")
    by_regions = sorted((p["regions"], p["ns_per_load"]) for p in points
                        if p["huge_pages"] == fewest)
    most = curve_at("regions")
    by_huge_pages = sorted((p["huge_pages"], p["ns_per_load"]) for p in points
                           if p["regions"] == most)
    rise = by_regions[-1][1] / by_regions[0][1]
    return {"huge_pages": fewest, "lines": points[0]["lines"],
            "fewest_regions": by_regions[0][0], "fewest_ns": by_regions[0][1],
            "most_regions": by_regions[-1][0], "most_ns": by_regions[-1][1], "rise": rise,
            "splintered": rise >= RISE_FACTOR, "regions": most, "by_huge_pages": by_huge_pages}


def stride_powers(units, last_level_bytes):
    """What a column load over written 2 MiB pages costs by its stride's largest power of two,
    from the column-lines walk by stride, over the largest footprint it walks (lines from
    memory) and the largest within the last-level cache; a stride of odd lines from the
    footprint walk at each. None where the units have no such walk."""
    walked = huge_page_lines(units, "stride")
    if not walked or "target_footprint_bytes" not in walked[0]:
        return None
    targets = sorted({p["target_footprint_bytes"] for p in walked})
    within = [target for target in targets if target <= last_level_bytes]
    shown = ([within[-1]] if within else []) + [targets[-1]]
    odd_points = {p["target_footprint_bytes"]: p for p in huge_page_lines(units, "footprint")}
    odd = {target: point["ns_per_load"] for target, point in odd_points.items()}
    cost = {(largest_power_of_two(p["stride_bytes"]), p["target_footprint_bytes"]):
            p["ns_per_load"] for p in walked}
    cost.update({(LINE, target): odd[target] for target in shown})
    powers = sorted({power for power, _ in cost})
    return {"rows": walked[0]["rows"],
            "footprints": [odd_points[target]["footprint_bytes"] for target in shown],
            "in_cache": [target <= last_level_bytes for target in shown],
            "by_power": [{"power": power, "ns": [cost.get((power, target)) for target in shown]}
                         for power in powers]}


def written_page_walks(units):
    """What 4 KiB pages add to a column load over written memory, from the column-lines walks
    by rows on either page size, beside what the zero-page walks price a load at as many pages
    as far apart: where the two differ, a page walk and a line's fetch overlap. None where the
    units have no such walk."""
    by_rows = rows_on_both_page_sizes(units)
    if not by_rows:
        return None
    core = core_load(units)
    found = [{"rows": rows, "stride": sides["2MiB"]["stride_bytes"],
              "added_ns": sides["4KiB"]["ns_per_load"] - sides["2MiB"]["ns_per_load"],
              "zero_page_ns": translated_load(units, rows, sides["2MiB"]["stride_bytes"]) - core}
             for rows, sides in by_rows.items()]
    walked = [entry for entry in found if entry["zero_page_ns"] >= WALKED_NS]
    return {"rows": found, "walked": len(walked),
            "footprint_bytes": max(point["footprint_bytes"] for sides in by_rows.values()
                                   for point in sides.values()),
            "hidden": [entry["rows"] for entry in walked
                       if entry["added_ns"] < entry["zero_page_ns"]],
            "dearer": [entry["rows"] for entry in walked
                       if entry["added_ns"] > entry["zero_page_ns"]]}


def limits(summary):
    """What could make the report's figures wrong, as this run shows it: how far the host
    drifted within the run (colsum's fastest and slowest round; the written headline's first
    and last process), what cpuid states of the TLB beside the reach measured, and how many of
    the sweep's points the model misses on each page size. Each None where the run lacks it."""
    rounds = summary["programs"].get("range_ms", {}).get("colsum")
    medians = summary["ratios"]["colsum_over_rowsum_written"]["process_medians"]
    knee = summary["tlb_reach"]["knee"]
    fit = summary["model"]["sweep"]["fit"]
    return {"colsum_rounds_ms": rounds,
            "colsum_rounds_spread": rounds[1] / rounds[0] - 1 if rounds else None,
            "headline_processes": {"count": len(medians), "first": medians[0],
                                   "last": medians[-1], "least": min(medians),
                                   "most": max(medians)},
            "tlb_stated": summary["machine"]["tlb"].get("4KiB", {}).get("L2"),
            "tlb_measured": knee["pages"] if knee else None,
            "sweep_missed": {pages: figures["judged"] - figures["met"]
                             for pages, figures in fit.items()},
            "sweep_judged": {pages: figures["judged"] for pages, figures in fit.items()}}


def headline_drift(model):
    """The row stream over its largest footprint on 4 KiB pages, as the walks among the pair
    processes and among the programs measured it: how far the memory's rate moved between."""
    def widest(units):
        streams = [p for p in units["row_stream"] if p["pages"] == "4KiB"]
        return max(streams, key=lambda p: p["footprint_bytes"])
    among_pairs, among_programs = widest(model["headline_units"]), widest(model["units"])
    return {"footprint_bytes": among_pairs["footprint_bytes"],
            "among_pairs_ns": among_pairs["ns_per_load"],
            "among_programs_ns": among_programs["ns_per_load"]}


def cost_of(points, figure="ns_per_element", **where):
    """A figure (the measured cost, unless told) of the one point of the sweep's points whose
    fields are these."""
    return next(p[figure] for p in points
                if all(p[field] == value for field, value in where.items()))


def sweep_findings(summary):
    """The sweep's lengths, and what a column and a row element cost at its longest rows and
    at the longest of its short ones."""
    points = summary["sweep"]

    def cost(order, size):
        return cost_of(points, pages="4KiB", order=order, row_bytes=size)

    sizes = sorted({p["row_bytes"] for p in points})
    plain = [size for size in sizes if not is_power_of_two(size)]
    short = max(size for size in plain if size <= 1440)
    shares = summary["sweep_huge_page_share"]
    return {"plain": len(plain), "shortest": plain[0], "longest": plain[-1], "short": short,
            "powers": [size for size in sizes if is_power_of_two(size)],
            "short_of_huge_pages": short_of_huge_pages(shares["2MiB"]),
            "runs": min(p["repeats"] for p in points),
            "column_long": cost("column", plain[-1]), "column_short": cost("column", short),
            "column_growth": cost("column", plain[-1]) / cost("column", short),
            "row_long": cost("row", plain[-1]), "row_short": cost("row", short)}


def dominant_test(tested):
    """How often a point's dominant term held: the point is dearer than the same pass without
    what the term prices by at least half the term."""
    if not tested:
        return None
    held = sum(t["measured_ns"] >= t["predicted_ns"] / 2 for t in tested)
    return {"points": len(tested), "held": held, "held_by_most": 2 * held >= len(tested),
            "predicted_low": min(t["predicted_ns"] for t in tested),
            "predicted_high": max(t["predicted_ns"] for t in tested),
            "measured_low": min(t["measured_ns"] for t in tested),
            "measured_high": max(t["measured_ns"] for t in tested)}


def visiting(summary):
    """Column order's cost around 2,048 B rows, and the experiment that tells what a change there
    is not: the same column pass over the same rows, their loads, lines and pages, with the rows
    of each column visited 1, 2 or 4 apart, so that consecutive loads share a 4 KiB page only
    where that many rows fit in one. A finding stands only where every run of the sweep shows
    it."""
    points = summary["visiting_order"]
    lengths = sorted({p["row_bytes"] for p in points})
    steps = sorted({p["row_step"] for p in points})

    def cost(pages, size, step, figure="ns_per_element"):
        return cost_of(points, figure, pages=pages, row_bytes=size, row_step=step)

    changes = [high / low for pages in ("4KiB", "2MiB") for size in lengths for s in steps[1:]
               for high, low in zip(cost(pages, size, s, "runs"), cost(pages, size, 1, "runs"))]
    sweep = summary["sweep"]
    shorter = max(p["row_bytes"] for p in sweep if p["row_bytes"] < lengths[0]
                  and not is_power_of_two(p["row_bytes"]))
    across = []
    for pages in ("4KiB", "2MiB"):
        short_ns = cost_of(sweep, pages=pages, order="column", row_bytes=shorter)
        long_ns = cost_of(sweep, pages=pages, order="column", row_bytes=lengths[-1])
        across.append({"pages": pages, "short": shorter, "long": lengths[-1],
                       "short_ns": short_ns, "long_ns": long_ns, "growth": long_ns / short_ns})
    return {"lengths": lengths, "steps": steps, "across": across, "least": min(changes),
            "most": max(changes), "cheaper_in_every_run": max(changes) < 1,
            "runs": len(cost("4KiB", lengths[0], 1, "runs"))}


def fault_units(units):
    """The fault walk's units in the report's units: µs a fault, ns a teardown."""
    faults = {point["order"]: point["ns"] for point in units["faults"]}
    return {"column_fault_us": faults["column"] / 1e3, "address_fault_us": faults["address"] / 1e3,
            "teardown_ns": faults["teardown"]}


def kept_by_cpu(kept):
    """The kept runs of other machines and earlier runs, CPU by CPU in the order first met:
    how many runs, and the least and greatest of each figure the report's opening shows."""
    cpus = {}
    for entry in kept[1:]:
        cpus.setdefault(entry["key"], []).append(entry)
    return [{"name": runs[0]["name"], "this_cpu": key == kept[0]["key"], "runs": len(runs),
             **{figure: [min(pick(run) for run in runs), max(pick(run) for run in runs)]
                for figure, pick in (("colsum_ms", lambda run: run["colsum_ms"]),
                                     ("written_4KiB", lambda run: run["written"]["4KiB"]),
                                     ("written_2MiB", lambda run: run["written"]["2MiB"]))}}
            for key, runs in cpus.items()]


def findings(summary, machines=None):
    """Everything the report states of SUMMARY that is not a raw measurement; MACHINES, where
    given, is the comparison with other machines' kept runs (report.machines)."""
    model = summary["model"]
    units = model["units"]
    # What prices a written pass: the walks among the paired passes, where the programs' rounds
    # leave the column lines out (a summary from before that has them in both).
    written_units = model.get("headline_units") or units
    benchmarks = summary["benchmarks"]
    ratios = summary["ratios"]
    swept = {p["order"]: p["ns_median"] for p in summary["sweep"]
             if p["pages"] == "4KiB" and p["row_bytes"] == ROW_BYTES}
    fast = ratios["fastmath_over_plain"]
    low, high = fast["ci95"]
    return {
        "opening": opening(summary),
        "ratios": ratio_findings(ratios),
        "wide_intervals": wide_intervals(ratios, HEADLINE),
        "pairs_short_of_huge_pages":
            short_of_huge_pages(summary["pairs_huge_page_share"]["2MiB"]),
        "one_figure": {"library": benchmarks["BM_colSum/written"]["ns_per_element"]
                       / benchmarks["BM_rowSum/written"]["ns_per_element"],
                       "swept": swept["column"] / swept["row"]},
        "benchmarks_short_of_huge_pages": {
            name: short_of_huge_pages(entry.get("huge_page_share"))
            for name, entry in benchmarks.items()},
        "fault_units": fault_units(units),
        "stride_spread": stride_spread(units),
        "costly_strides": costly_strides(units),
        "regions_met": regions_met(units),
        "huge_pages_held": huge_pages_held(units),
        "stride_powers": stride_powers(written_units,
                                       summary["machine"]["caches"][-1]["bytes"]),
        "written_page_walks": written_page_walks(written_units),
        "limits": limits(summary),
        "headline_drift": headline_drift(model),
        "sweep": sweep_findings(summary),
        "knees_measured": [step_measured(summary["sweep"], knee) for knee in summary["knees"]],
        "translation_test": dominant_test(model["sweep"]["translation_test"]),
        "lines_test": dominant_test(model["sweep"].get("lines_test")),
        "visiting": visiting(summary),
        "zero_mappings": -(-MATRIX_BYTES // PAGE_BYTES),
        "fastmath": {"includes_one": low <= 1 <= high, "margin": max(1 - low, high - 1),
                     "change": fast["median"] - 1},
        "machines": machines or [],
        "machines_by_cpu": kept_by_cpu(machines) if machines else [],
    }
