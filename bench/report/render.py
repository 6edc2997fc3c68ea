"""The report, rendered from the summary alone: docs/performance.md, its two pictures and the
README's section. The report's prose lives in templates/ (Jinja2), which this module feeds
plain data: the figures, the tables, and the few phrases whose wording follows the run."""

import math
import statistics
from pathlib import Path

import jinja2

from .facts import (BOOTSTRAP_RESAMPLES, HEADLINE, HUGE_PAGE_SHARE_EXPECTED, KNEE, MATRIX_BYTES,
                    LATENCY_STEP, NO_STEP, RATIOS, ROW_BYTES, ROWS, SWEEP_SHARE,
                    SWEEP_TOLERANCE, WIDE_INTERVAL, WIDEST, binary_size, read_json,
                    write_json)
from .model import step_measured, tlb_reach
from .predict import PAGE, conflict_share, tlb_sets, translated_load


def interval(ci95, digits=3):
    return f"{ci95[0]:.{digits}f} to {ci95[1]:.{digits}f}"


def half_width(figure):
    low, high = figure["ci95"]
    return max(figure["median"] - low, high - figure["median"]) / figure["median"]


def huge_page_flag(share):
    """A warning for a figure said to be on 2 MiB pages that mostly is not; empty otherwise."""
    if share is None or share >= HUGE_PAGE_SHARE_EXPECTED:
        return ""
    return f"**only {share:.0%} on 2 MiB pages**"


def ratio_table(summary, names):
    rows = ["| ratio | what | median | 95% interval | processes x rounds | quartiles |",
            "|---|---|---:|---:|---:|---:|"]
    for name in names:
        r = summary["ratios"][name]
        flag = huge_page_flag(r.get("huge_page_share"))
        rows.append(f"| `{name}` | {RATIOS[name]}{' ' + flag if flag else ''} | "
                    f"{r['median']:.3f} | {interval(r['ci95'])} (±{half_width(r):.1%}) | "
                    f"{r['processes']} x {r['rounds'] // r['processes']} | "
                    f"{r['q1']:.3f} to {r['q3']:.3f} |")
    return "\n".join(rows)


def wide_intervals(summary, names):
    """The ratios measured in several processes whose interval is wider than WIDE_INTERVAL,
    each with how its processes' medians moved in the order they ran."""
    wide = []
    for name in names:
        r = summary["ratios"][name]
        medians = r["process_medians"]
        if half_width(r) > WIDE_INTERVAL and len(medians) >= 4:
            half = len(medians) // 2
            wide.append({"name": name, "count": len(medians), "low": min(medians),
                         "high": max(medians), "first": half,
                         "first_median": statistics.median(medians[:half]),
                         "last": len(medians) - half,
                         "last_median": statistics.median(medians[half:])})
    return wide


def breakdown_table(summary):
    d = summary["breakdown"]
    lines = ["| part | ms | 95% interval |", "|---|---:|---:|"]
    lines += [f"| {name} | {part['ms']:.1f} | {interval(part['ci95'], 1)} |"
              for name, part in d["parts"].items()]
    lines += [f"| **the parts together** | **{d['parts_total_ms']:.1f}** | |",
              f"| **colsum, the whole process** | **{d['whole_ms']:.1f}** | "
              f"{interval(d['whole_ci95'], 1)} |",
              f"| parts over whole | {d['difference']:+.1%} | |"]
    return "\n".join(lines)


TEMPLATES = Path(__file__).parent / "templates"


def template(name):
    """A template of the report's prose; a figure it names that the data lacks is an error."""
    environment = jinja2.Environment(loader=jinja2.FileSystemLoader(TEMPLATES),
                                     undefined=jinja2.StrictUndefined, keep_trailing_newline=True,
                                     trim_blocks=True, autoescape=False)
    environment.filters["binary"] = binary_size
    environment.filters["thousands"] = "{:,}".format
    return environment.get_template(name)


def program_rows(name, program, measured_parts=None):
    """A program's predicted terms as the answer's table groups them, and its parts measured
    apart where there are any."""
    terms = {term: value["ms"] for term, value in program["terms"].items()}
    whole = program["predicted_ms"]
    share = lambda ms: f"{ms:.0f} ({ms / whole:.0%})"  # noqa: E731
    rows = [{"label": f"`{name}`, predicted",
             "startup": share(terms["start-up and exit"] + terms["teardown"]),
             "faults": share(terms["faults"]),
             "pass": f"{share(terms['translation'] + terms['loads'] + terms['lines'])}: "
                     f"translation {terms['translation']:.0f}, loads {terms['loads']:.0f}",
             "whole": f"{whole:.0f}"}]
    if measured_parts:
        startup, faults, mapped = (part["ms"] for part in measured_parts["parts"].values())
        rows.append({"label": f"`{name}`, measured apart", "startup": f"{startup:.0f}",
                     "faults": f"{faults:.0f}", "pass": f"{mapped:.0f}",
                     "whole": f"{measured_parts['whole_ms']:.0f}"})
    else:
        rows.append({"label": f"`{name}`, measured", "startup": "", "faults": "", "pass": "",
                     "whole": f"{program['measured_ms']:.0f}"})
    return rows


def added_shares(headline):
    """What column order adds on written memory, on each page size, as the model's terms share
    it: the column pass's lines and translation beyond the row pass's, over all it adds."""
    shares = {}
    for pages, figures in headline.items():
        column, row = figures["column"]["terms"], figures["row"]["terms"]
        total = figures["column"]["predicted_ms"] - figures["row"]["predicted_ms"]
        shares[pages] = {term: (column[term]["ms"] - row[term]["ms"]) / total
                         for term in ("lines", "translation")}
    return shares


def added_words(headline):
    return "; ".join(f"on {binary_size(pages)} pages {share['lines']:.0%} of what column order "
                     f"adds is cache lines and {share['translation']:.0%} translation"
                     for pages, share in added_shares(headline).items())


def written_cause(headline, lines_tested=(), second_level=None, met=None):
    """Which of the model's terms makes colSum dearer than rowSum on written memory, on each
    page size; from the regions-met walk MET, whether a pass on 2 MiB pages pays by the 4 KiB
    regions it meets, as translation; what the column pass does with its lines; and, from the
    sweep's pass within the cache at colsum's shape on 2 MiB pages, how much of the lines' cost
    is their distance."""
    cause = "In the model, " + added_words(headline) + "."
    regions = met and met["by_regions_alone"]
    if regions:
        cause += (" A column pass meets a new 4 KiB region at each load, 4,000 a pass, and on "
                  "this machine 2 MiB pages do not spare it that: a pass over them pays by the "
                  f"4 KiB regions its rows lie in from about {met['knee_regions']:,} on, as over "
                  "4 KiB pages past the TLB's reach, whatever its bytes (the regions-met walk, "
                  "below); row order meets a new region once in 256 loads.")
    cause += (" As for lines, a column pass uses 16 bytes of each line it fetches before it "
              "moves 120,000 bytes on, and comes back for the rest three passes later, where row "
              "order reads the same lines in the order they lie; the column-lines walks price "
              "that by the 4 KiB regions a pass meets and the bytes it covers.")
    near = next((t for t in lines_tested if t["pages"] == "2MiB" and t["row_bytes"] == ROW_BYTES),
                None)
    if near and second_level:
        cause += (" It is not the lines' distance alone: on 2 MiB pages the same pass over only "
                  "the first line of each row, 256 KiB of lines, inside the "
                  f"{binary_size(second_level)} second-level cache sysfs describes, costs "
                  f"{near['within_ns']:.2f} of the whole pass's {near['point_ns']:.2f} ns an "
                  "element (below); ")
        if regions:
            cause += "it meets as many regions."
        elif met:
            cause += ("what makes such a pass dear, the regions-met walk below does not tell: "
                      "not its 4 KiB regions alone.")
        else:
            cause += "what makes such a pass dear, these runs do not tell."
    return cause


def machine_key(summary):
    """A summary's machine as docs/machines/ names its file: vendor, family, model, stepping."""
    machine = summary["machine"]
    family, model, stepping = (part.strip() for part in
                               machine["family, model, stepping"].split(","))
    vendor = machine.get("vendor", machine["CPU"].split()[0]).lower()
    return f"{vendor}-family{family}-model{model}-stepping{stepping}"


def machine_entry(key, summary, this_run):
    """What the report compares of one machine's run, from its summary: of a summary from before
    the unit walks, what it has."""
    units = summary["model"]["units"]
    walks = "translation" in units
    programs = summary["model"]["programs"]
    family, model, stepping = summary["machine"]["family, model, stepping"].split(", ")
    return {"key": key, "cpu": summary["machine"]["CPU"], "this_run": this_run,
            "name": f"{summary['machine']['CPU']}, family {family}, model {model}, "
                    f"stepping {stepping}",
            "colsum_ms": summary["programs"]["median_ms"]["colsum"],
            "rowsum_ms": summary["programs"]["median_ms"].get("rowsum"),
            "written": {pages: summary["ratios"][name]["median"] for pages, name in
                        (("4KiB", "colsum_over_rowsum_written"),
                         ("2MiB", "colsum_over_rowsum_written_huge_pages"))},
            "fault_us": (next(p["ns"] for p in units["faults"] if p["order"] == "column") / 1e3
                         if walks else units["fault_us"]["median"]),
            "colsum_load_ns": (translated_load(units, ROWS, ROW_BYTES) if walks
                               else units["translation_ns"]["median"]),
            "within": sum(abs(p["error"]) <= SWEEP_TOLERANCE for p in programs.values()),
            "predicted": len(programs),
            "tlb_pages": (summary.get("tlb_reach", {}).get("knee") or {}).get("pages"),
            "passes": written_passes(summary["benchmarks"]),
            "source": summary.get("source"),
            "headline": summary["model"].get("headline")}


def written_passes(benchmarks):
    """The written-memory passes behind the headline, in ns an element, as Google Benchmark
    timed them in every run: rowSum, colSum on 2 MiB pages (its loads and lines), and what 4 KiB
    pages add to colSum (its translation)."""
    figure = {name: benchmarks[name]["ns_per_element"] for name in
              ("BM_rowSum/written", "BM_colSum/written", "BM_colSum/written_huge_pages")}
    return {"ratio": figure["BM_colSum/written"] / figure["BM_rowSum/written"],
            "row": figure["BM_rowSum/written"],
            "column lines": figure["BM_colSum/written_huge_pages"],
            "column translation": figure["BM_colSum/written"]
            - figure["BM_colSum/written_huge_pages"]}


APART = 1.25  # headlines closer than this differ by no more than one machine's runs do here


def headline_apart(this, other):
    """What makes another machine's headline differ from this run's, from the passes both runs
    timed. The headline is colSum's time over rowSum's, so on a logarithmic scale the difference
    is colSum's change less rowSum's, and colSum's is shared between its lines and its
    translation in the measure that each moved. Each term's share of the difference, largest
    first."""
    mine, theirs = this["passes"], other["passes"]
    column_mine = mine["column lines"] + mine["column translation"]
    column_theirs = theirs["column lines"] + theirs["column translation"]
    column_moved = math.log(column_theirs / column_mine)
    whole = column_moved - math.log(theirs["row"] / mine["row"])
    change = column_theirs - column_mine
    parts = {"rowSum": -math.log(theirs["row"] / mine["row"])}
    for name, words in (("column lines", "colSum on 2 MiB pages"),
                        ("column translation", "colSum's translation")):
        parts[words] = column_moved * ((theirs[name] - mine[name]) / change if change else 0.5)
    shares = {name: part / whole if whole else 0.0 for name, part in parts.items()}
    return {"factor": math.exp(whole), "shared": abs(whole) >= math.log(APART),
            "shares": sorted(shares.items(), key=lambda item: -abs(item[1]))}


def kept_machines(directory, summary):
    """This run and every run kept in DIRECTORY, one a machine, as the report compares them;
    this run is kept there where its machine has none."""
    directory.mkdir(parents=True, exist_ok=True)
    own = directory / f"{machine_key(summary)}.json"
    if not own.exists():
        write_json(own, summary)
    kept = [machine_entry(path.stem, read_json(path), False)
            for path in sorted(directory.glob("*.json")) if read_json(path) != summary]
    return [machine_entry(machine_key(summary), summary, True)] + kept


def machines_table(kept):
    """Every kept machine's run beside this one: headlines, the passes behind them, units, how
    well its model held."""
    lines = ["| machine | run | colsum (ms) | rowsum (ms) | colSum / rowSum, written, 4 KiB "
             "| and 2 MiB | rowSum (ns an element) | colSum on 2 MiB pages | colSum's "
             "translation (4 KiB less 2 MiB) | a fault, its unit (µs) | a load of colsum's "
             "pass (ns) | the TLB's reach (pages) | programs predicted within 15% |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for entry in kept:
        rowsum = f"{entry['rowsum_ms']:.0f}" if entry["rowsum_ms"] else "not measured"
        reach = f"{entry['tlb_pages']:,}" if entry["tlb_pages"] else "none found"
        passes = entry["passes"]
        lines.append(f"| {entry['key']} ({entry['cpu']}) | "
                     f"{'this run' if entry['this_run'] else 'kept'} | "
                     f"{entry['colsum_ms']:.0f} | {rowsum} | {entry['written']['4KiB']:.2f} | "
                     f"{entry['written']['2MiB']:.2f} | {passes['row']:.3f} | "
                     f"{passes['column lines']:.3f} | {passes['column translation']:.3f} | "
                     f"{entry['fault_us']:.2f} | {entry['colsum_load_ns']:.2f} | {reach} | "
                     f"{entry['within']} of {entry['predicted']} |")
    return "\n".join(lines)


def moved_terms(this, other):
    """Which of the headline's predicted terms moves the predicted ratio most from this run's
    to another machine's, on each page size, where both have the units to say."""
    if not (this["headline"] and other["headline"]):
        return None
    moved = {}
    for pages in ("4KiB", "2MiB"):
        def share(entry, name):
            figures = entry["headline"][pages]
            return figures["column"]["terms"][name]["ms"] / figures["row"]["predicted_ms"]

        terms = {name: share(other, name) - share(this, name)
                 for name in ("loads", "translation", "lines")}
        largest = max(terms, key=lambda name: abs(terms[name]))
        moved[pages] = {"term": largest, "by": terms[largest]}
    return moved


def machines_sentence(kept):
    """How this run compares with the other runs kept in docs/machines/."""
    others = [entry for entry in kept if not entry["this_run"]]
    if not others:
        return "`docs/machines/` keeps no other machine's run to compare with."
    def named(entry):
        if entry["key"] == kept[0]["key"]:
            return "an earlier run on this CPU"
        return entry["name"]

    said = "; ".join(f"{named(entry)}: "
                     f"colsum {entry['colsum_ms']:.0f} ms, written-memory ratio "
                     f"{entry['written']['4KiB']:.1f}x on 4 KiB pages and "
                     f"{entry['written']['2MiB']:.1f}x on 2 MiB" for entry in others)
    return f"Kept in `docs/machines/` (compared at the end of this report): {said}."


def answer_context(summary, kept=()):
    """What the report's first screen shows: colsum against row order, what each is made of,
    the written-memory ratio and its cause."""
    programs = summary["model"]["programs"]
    reach = summary["tlb_reach"]["knee"]
    reach_sentence = (f"Its second level holds about {reach['pages']:,} pages here (its *reach*, "
                      "measured below)." if reach else
                      "Its reach, the pages its second level holds, showed no clear limit in "
                      "this run (below).")
    return {
        "machine": "{}, family {}, model {}, stepping {}".format(
            summary["machine"]["CPU"], *summary["machine"]["family, model, stepping"].split(", ")),
        "rounds": summary["programs"]["rounds"],
        "colsum": {**programs["colsum"], "name": "colsum"},
        "rowsum": {**programs["rowsum"], "name": "rowsum"},
        "process_ratio": programs["colsum"]["measured_ms"] / programs["rowsum"]["measured_ms"],
        "process_ratio_predicted":
            programs["colsum"]["predicted_ms"] / programs["rowsum"]["predicted_ms"],
        "table": (program_rows("colsum", programs["colsum"], summary["breakdown"])
                  + program_rows("rowsum", programs["rowsum"])),
        "faults": round(summary["breakdown"]["faults"]),
        "fault_us": summary["breakdown"]["us_per_fault"],
        "reach_sentence": reach_sentence,
        "written": summary["model"]["headline"],
        "written_cause": written_cause(
            summary["model"]["headline"], summary["model"].get("sweep", {}).get("lines_test", ()),
            next((c["bytes"] for c in summary["machine"].get("caches", []) if c["level"] == 2),
                 None), regions_met(summary["model"].get("units", {}))),
        "machines_sentence": machines_sentence(list(kept)),
    }


def answer(summary, kept=()):
    """The report's first screen alone, as its template renders it."""
    return template("answer.md.j2").render(answer_context(summary, kept))


def programs_table(model):
    terms = list(next(iter(model["programs"].values()))["terms"])
    lines = ["| program | rows x columns | order | " + " | ".join(terms)
             + " | predicted | measured | error |",
             "|---|---:|---|" + "---:|" * (len(terms) + 3)]
    for name, program in model["programs"].items():
        cells = " | ".join(f"{program['terms'][term]['ms']:.1f}" for term in terms)
        lines.append(f"| `{name}` | {program['rows']:,} x {program['cols']:,} | "
                     f"{program['order']} | {cells} | {program['predicted_ms']:.1f} | "
                     f"{program['measured_ms']:.1f} | {program['error']:+.1%} |")
    return "\n".join(lines)


def translation_table(units):
    """The translation walks as a table: pages a pass touches by stride."""
    strides = sorted({point["stride_bytes"] for point in units["translation"]})
    cost = {(point["pages"], point["stride_bytes"]): point["ns_per_load"]
            for point in units["translation"]}
    rows = ["| pages a pass | " + " | ".join(f"{stride:,} B apart" for stride in strides) + " |",
            "|---:|" + "---:|" * len(strides)]
    for pages in sorted({point["pages"] for point in units["translation"]}):
        rows.append(f"| {pages:,} | " + " | ".join(
            f"{cost[(pages, stride)]:.2f}" if (pages, stride) in cost else "" for stride in strides)
            + " |")
    return "\n".join(rows)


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


# A stride is dear where it costs at least DEAR times as much over the stride-spread walk's
# most rows as over its fewest. A pass pays by its 4 KiB regions where the regions-met walk's
# knees, in regions, lie within KNEES_ALIKE of each other at every stride while in rows they
# do not, and its widths cost within BYTES_ALIKE of each other over the most regions.
DEAR = 1.5
KNEES_ALIKE = 1.5
BYTES_ALIKE = 1.35


def words_of(items):
    """Items as a sentence lists them: "a", "a and b", "a, b and c"."""
    return " and ".join([", ".join(items[:-1]), items[-1]] if len(items) > 1 else items)


CROWDED = 0.2  # the share of a pass's loads that walk for their sets' crowding


def dear_strides(units):
    """How many strides one line apart are dear on the zero page, and how many of those are dear
    on written memory on 2 MiB pages too; None where the units have no stride-spread walk."""
    points = units.get("stride_spread")
    if not points:
        return None
    cost = {(p["memory"], p["stride_bytes"], p["rows"]): p["ns_per_load"] for p in points}
    strides = sorted({p["stride_bytes"] for p in points})
    few, many = min(p["rows"] for p in points), max(p["rows"] for p in points)
    dear = {memory: {stride for stride in strides
                     if cost[(memory, stride, many)] >= DEAR * cost[(memory, stride, few)]}
            for memory in ("zero", "written")}
    sets = tlb_sets(units)
    # Which strides the second-level TLB's sets, as the TLB-sets walk finds them, crowd more
    # over the many rows than over the few: a walk the sets' finding never looked at.
    crowded = {stride for stride in strides if conflict_share(sets, many, stride)
               - conflict_share(sets, few, stride) >= CROWDED} if sets else None
    return {"strides": len(strides), "low": strides[0], "high": strides[-1], "few": few,
            "many": many, "factor": DEAR, "zero": len(dear["zero"]),
            "sets": sets and {"low": sets["walked_from"],
                              "found": words_of([str(bit) for bit in sets["bits"]
                                                 if bit >= sets["walked_from"]]),
                              "crowded": len(crowded),
                              "foreseen": len(crowded & dear["zero"])},
            "both": len(dear["zero"] & dear["written"]),
            "written_only": len(dear["written"] - dear["zero"]),
            "alike": 2 * len(dear["zero"] & dear["written"]) > len(dear["zero"])}


def regions_met(units):
    """The regions-met walk on 2 MiB pages: at each stride of one line a row, from how many 4 KiB
    regions (and rows) a pass costs KNEE times its fewest regions', as the TLB's reach is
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
        knees.append({"stride": stride, "rows_a_region": max(1, round(PAGE / stride)),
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
    return {"knees": knees, "narrow": narrow, "wide": wide, "most": most,
            "narrow_ns": at_most[(one_a_region, narrow)], "wide_ns": at_most[(one_a_region, wide)],
            "by_regions_alone": by_regions and bytes_alike, "knee_regions": knees[0]["regions"]}


def regions_words(met):
    """The regions-met walk in a sentence, and what it shows."""
    steps = "; ".join(
        (f"from {k['regions']:,} regions on at {k['rows_a_region']} row"
         f"{'s' if k['rows_a_region'] > 1 else ''} a region ({k['rows']:,} rows)"
         if k["regions"] else
         f"nowhere up to {met['most']:,} regions at {k['rows_a_region']} rows a region")
        for k in met["knees"])
    text = (f"on 2 MiB pages, the column loop over one line of each row costs {KNEE}x its least "
            f"{steps}; over {binary_size(met['wide'])} of each row, "
            f"{met['wide'] // met['narrow']} times the bytes, {met['wide_ns']:.2f} ns a load at "
            f"{met['most']:,} regions against {met['narrow_ns']:.2f} over one line")
    if met["by_regions_alone"]:
        return (text + ": a pass on these 2 MiB pages pays by the 4 KiB regions its rows lie in, "
                "as on 4 KiB pages past the TLB's reach, not by its rows or its bytes")
    return text + ": these runs do not tell whether a pass pays by its regions, rows or bytes"


def headline_drift(model):
    """The row stream over its largest footprint on 4 KiB pages, as the walks among the pair
    processes and among the programs measured it: how far the memory's rate moved between."""
    def widest(units):
        streams = [p for p in units["row_stream"] if p["pages"] == "4KiB"]
        return max(streams, key=lambda p: p["footprint_bytes"])
    among_pairs, among_programs = widest(model["headline_units"]), widest(model["units"])
    return (f" (this run: the row stream over {binary_size(among_pairs['footprint_bytes'])} on "
            f"4 KiB pages cost {among_pairs['ns_per_load']:.3f} ns a load among the pair "
            f"processes, {among_programs['ns_per_load']:.3f} ns among the programs)")


def headline_prediction_table(model):
    lines = ["| pages | predicted | measured | error |", "|---|---:|---:|---:|"]
    for pages, figures in model["headline"].items():
        lines.append(f"| {binary_size(pages)} | {figures['predicted']:.2f} | "
                     f"{figures['measured']:.2f} | {figures['error']:+.1%} |")
    return "\n".join(lines)


def cost_of(points, figure="ns_per_element", **where):
    """A figure (the measured cost, unless told) of the one point of the sweep's points whose
    fields are these."""
    return next(p[figure] for p in points
                if all(p[field] == value for field, value in where.items()))


def sweep_facts(summary):
    points = summary["sweep"]

    def cost(order, size):
        return cost_of(points, pages="4KiB", order=order, row_bytes=size)

    sizes = sorted({p["row_bytes"] for p in points})
    plain = [size for size in sizes if size & (size - 1)]
    short = max(size for size in plain if size <= 1440)
    shares = summary["sweep_huge_page_share"]
    return {"plain": len(plain), "shortest": plain[0], "longest": plain[-1], "short": short,
            "powers": [size for size in sizes if not size & (size - 1)], "shares": shares,
            "huge_flag": huge_page_flag(shares["2MiB"]),
            "runs": min(p["repeats"] for p in points),
            "column_long": cost("column", plain[-1]), "column_short": cost("column", short),
            "row_long": cost("row", plain[-1]), "row_short": cost("row", short)}


def knees_table(summary):
    lines = ["| limit | measured | row length | from there on | measured across it |",
             "|---|---|---:|---|---|"]
    for knee in summary["knees"]:
        lines.append(f"| {knee['knee']} | {knee['measured']} | {knee['row_bytes']:,.0f} B | "
                     f"{knee['crossing']} | {step_measured(summary['sweep'], knee)} |")
    return "\n".join(lines)


def fit_table(fit):
    lines = ["| pages | points met | share | holds |", "|---|---:|---:|---|"]
    for pages, found in fit.items():
        lines.append(f"| {binary_size(pages)} | {found['met']} of {found['judged']} | "
                     f"{found['share']:.0%} | {'yes' if found['holds'] else '**no**'} |")
    return "\n".join(lines)


def missed_table(fit):
    missed = [(pages, point) for pages, found in fit.items() for point in found["missed"]]
    if not missed:
        return ""
    lines = ["| pages | order | row length | measured (least to greatest) | predicted | "
             "dominant |", "|---|---|---:|---:|---:|---|"]
    lines += [f"| {binary_size(pages)} | {p['order']} | {p['row_bytes']:,} B | "
              f"{p['ns_median']:.3f} ns ({p['ns_min']:.3f} to {p['ns_max']:.3f}) | "
              f"{p['predicted_ns']:.3f} ns | {p['dominant']} |" for pages, p in missed]
    return "\n".join(lines)


def dominant_test(tested):
    """How often a point's dominant term held: the point is dearer than the same pass without
    what the term prices by at least half the term."""
    if not tested:
        return None
    return {"points": len(tested),
            "held": sum(t["measured_ns"] >= t["predicted_ns"] / 2 for t in tested),
            "predicted_low": min(t["predicted_ns"] for t in tested),
            "predicted_high": max(t["predicted_ns"] for t in tested),
            "measured_low": min(t["measured_ns"] for t in tested),
            "measured_high": max(t["measured_ns"] for t in tested)}


def tlb_facts(summary):
    reach = summary["tlb_reach"]
    entries = summary["machine"]["tlb"].get("4KiB", {}).get("L2")
    return {"first_pages": reach["points"][0]["pages"], "last_pages": reach["points"][-1]["pages"],
            "loads": reach["points"][0]["loads"], "knee": reach["knee"],
            "stated": f"cpuid states {entries} entries" if entries else "cpuid states no count"}


def visiting_facts(summary):
    """Column order's cost around 2,048 B rows, and the experiment that tells what a change there
    is not: the same column pass over the same rows, their loads, lines and pages,
    with the rows of each column visited 1, 2 or 4 apart, so that consecutive loads share a
    4 KiB page only where that many rows fit in one. A finding stands only where every run of
    the sweep shows it."""
    points = summary["visiting_order"]
    lengths = sorted({p["row_bytes"] for p in points})
    steps = sorted({p["row_step"] for p in points})

    def cost(pages, size, step, figure="ns_per_element"):
        return cost_of(points, figure, pages=pages, row_bytes=size, row_step=step)

    lines = ["| pages | row length | " + " | ".join(f"rows {s} apart" for s in steps) + " |",
             "|---|---:|" + "---:|" * len(steps)]
    for pages in ("4KiB", "2MiB"):
        for size in lengths:
            lines.append(f"| {binary_size(pages)} | {size:,} B | "
                         + " | ".join(f"{cost(pages, size, s):.3f} ns" for s in steps) + " |")
    changes = [high / low for pages in ("4KiB", "2MiB") for size in lengths for s in steps[1:]
               for high, low in zip(cost(pages, size, s, "runs"), cost(pages, size, 1, "runs"))]
    sweep = summary["sweep"]
    shorter = max(p["row_bytes"] for p in sweep if p["row_bytes"] < lengths[0]
                  and p["row_bytes"] & (p["row_bytes"] - 1))
    across = [{"pages": pages, "short": shorter, "long": lengths[-1],
               "short_ns": cost_of(sweep, pages=pages, order="column", row_bytes=shorter),
               "long_ns": cost_of(sweep, pages=pages, order="column", row_bytes=lengths[-1])}
              for pages in ("4KiB", "2MiB")]
    return {"table": "\n".join(lines), "across": across, "least": min(changes),
            "most": max(changes), "cheaper_in_every_run": max(changes) < 1,
            "runs": len(cost("4KiB", lengths[0], 1, "runs"))}


def zero_facts(summary):
    r = summary["ratios"]["colsum_over_rowsum_zero"]
    return {"median": r["median"], "interval": interval(r["ci95"], 2),
            "processes": r["processes"], "rounds": r["rounds"] // r["processes"],
            "mappings": -(-MATRIX_BYTES // 4096),
            "gb_per_s": summary["benchmarks"]["BM_rowSum/zero"]["gb_per_s"],
            "states": r.get("host_states")}


def by_hand_effect(found, effect):
    """What one MXCSR bit set by hand did to the subnormal loop's sum, in words: its effect
    where the sum came out zero, what the sum was where not."""
    if found["kind"] == "zero":
        return f"makes the sum 0 (it {effect})"
    return f"leaves the sum {found['kind']}, {found['sum_g']:g}"


def subnormal_facts(summary):
    """The fast-math start-up, shown on code that can see it: colsum sums integers, which
    flush-to-zero and denormals-are-zero never touch."""
    sums = summary["subnormal"]
    ratio = summary["ratios"]["subnormal_plain_over_fastmath"]
    alone = summary["subnormal_by_hand"]
    rows = [("colsum (`subnormal_plain`)", sums["plain"], None),
            ("colsum_fastmath (`subnormal_fastmath`)", sums["fastmath"], ratio),
            *((f"colsum, {bits} set by hand before the loop", sums[bits], alone[bits])
              for bits in alone)]
    lines = ["| linked as | MXCSR | sum | kind | time a step, colsum's linking over this |",
             "|---|---|---:|---|---:|"]
    for label, found, against in rows:
        time = (f"{against['median']:.3f} ({interval(against['ci95'])})" if against else "1")
        lines.append(f"| {label} | {found['mxcsr']} | {found['sum_g']:g} (`{found['sum']}`) | "
                     f"{found['kind']} | {time} |")
    return {"table": "\n".join(lines), "rounds": ratio["processes"],
            "fz_effect": by_hand_effect(sums["FZ"], "flushes each subnormal result"),
            "daz_effect": by_hand_effect(sums["DAZ"], "reads the subnormal term as zero"),
            "alone": {bits: figure["median"] for bits, figure in alone.items()}}


def fastmath_facts(summary):
    fast = summary["ratios"]["fastmath_over_plain"]
    low, high = fast["ci95"]
    return {"median": fast["median"], "interval": interval(fast["ci95"]),
            "includes_one": low <= 1 <= high, "margin": max(1 - low, high - 1)}


def cachegrind_facts(summary):
    cache = summary["cachegrind"]
    lines = ["| kernel | first-level read misses | per element |", "|---|---:|---:|"]
    for kernel in ("colSum", "rowSum"):
        lines.append(f"| {kernel} | {cache[kernel]['misses']:,} | "
                     f"{cache[kernel]['misses_per_element']:.5f} |")
    return {"geometry": cache["geometry"], "table": "\n".join(lines)}


def absolute_table(summary):
    lines = ["| benchmark | time (ms) | GB/s | ns/element | faults/iteration | spread | pages |",
             "|---|---:|---:|---:|---:|---:|---|"]
    for name, entry in summary["benchmarks"].items():
        flag = (huge_page_flag(entry.get("huge_page_share"))
                if "huge" in name or name == WIDEST else "")
        if name == "BM_firstTouch":
            rate = f"{entry['us_per_fault']:.2f} µs/fault | |"
        else:
            rate = f"{entry['gb_per_s']:.2f} | {entry['ns_per_element']:.3f} |"
        lines.append(f"| `{name}` | {entry['ms']:.1f} | {rate} "
                     f"{entry['faults_per_iteration']:.0f} | {entry['cv']:.1%} | "
                     f"{entry['label']}{' ' + flag if flag else ''} |")
    return "\n".join(lines)


def machine_table(machine):
    lines = ["| | |", "|---|---|"]
    for key in ("CPU", "family, model, stepping", "cores", "pinned core", "kernel", "compiler",
                "transparent huge pages"):
        lines.append(f"| {key} | {machine[key]} |")
    lines.append("| caches | " + ", ".join(f"L{c['level']} {binary_size(c['bytes'])} "
                                           f"{c['ways']}-way" for c in machine["caches"]) + " |")
    tlb = ", ".join(f"{binary_size(pages)}: "
                    + ", ".join(f"{level} {count}" for level, count in levels.items())
                    for pages, levels in machine["tlb"].items() if pages != "source")
    lines.append(f"| data TLB entries | {tlb or 'not stated'} ({machine['tlb']['source']}) |")
    return "\n".join(lines)


def report_context(summary, kept=()):
    """Everything docs/performance.md shows, as plain data for its template."""
    b = summary["benchmarks"]
    model = summary["model"]
    units = model["units"]
    faults = {point["order"]: point["ns"] for point in units["faults"]}
    swept = {p["order"]: p["ns_median"] for p in summary["sweep"]
             if p["pages"] == "4KiB" and p["row_bytes"] == ROW_BYTES}
    met = regions_met(units)
    kept = list(kept)
    for other in kept[1:]:
        other["moved"] = moved_terms(kept[0], other)
        other["apart"] = headline_apart(kept[0], other)
    return {
        **answer_context(summary, kept),
        "matrix_bytes": MATRIX_BYTES, "resamples": BOOTSTRAP_RESAMPLES, "rows": ROWS,
        "headline_table": ratio_table(summary, HEADLINE),
        "wide": wide_intervals(summary, HEADLINE), "wide_interval": WIDE_INTERVAL,
        "huge_shares": summary["pairs_huge_page_share"],
        "huge_flag": huge_page_flag(summary["pairs_huge_page_share"]["2MiB"]),
        "one_figure": {"paired": summary["ratios"]["colsum_over_rowsum_written"]["median"],
                       "library": b["BM_colSum/written"]["ns_per_element"]
                       / b["BM_rowSum/written"]["ns_per_element"],
                       "swept": swept["column"] / swept["row"]},
        "breakdown_table": breakdown_table(summary), "breakdown": summary["breakdown"],
        "first_touch_us": b["BM_firstTouch"]["us_per_fault"],
        "programs_table": programs_table(model),
        "units": {"empty_ms": units["empty_process_ms"],
                  "column_fault_us": faults["column"] / 1e3,
                  "address_fault_us": faults["address"] / 1e3, "teardown_ns": faults["teardown"]},
        "translation_table": translation_table(units), "stride_spread": stride_spread(units),
        "dear": dear_strides(units), "regions_met": met,
        "regions_words": regions_words(met) if met else None,
        "priced_low": [f"`{name}`" for name, program in model["programs"].items()
                       if program["error"] < -SWEEP_TOLERANCE],
        "headline_prediction_table": headline_prediction_table(model),
        "headline_drift": headline_drift(model),
        "sweep": sweep_facts(summary), "knees_table": knees_table(summary), "no_step": NO_STEP,
        "tolerance": SWEEP_TOLERANCE, "holds_share": SWEEP_SHARE,
        "fit_table": fit_table(model["sweep"]["fit"]),
        "missed_table": missed_table(model["sweep"]["fit"]),
        "translation_test": dominant_test(model["sweep"]["translation_test"]),
        "lines_test": dominant_test(model["sweep"].get("lines_test")),
        "cache_reach": model["cache_reach"], "latency_step": LATENCY_STEP,
        "last_level_bytes": summary["machine"]["caches"][-1]["bytes"],
        "tlb": tlb_facts(summary), "knee_factor": KNEE,
        "visiting": visiting_facts(summary), "zero": zero_facts(summary),
        "other_ratios_table": ratio_table(summary, [name for name in summary["ratios"]
                                                    if name not in HEADLINE]),
        "widest_name": WIDEST, "widest_loads": summary["widest_loads"],
        "fastmath": fastmath_facts(summary), "subnormal": subnormal_facts(summary),
        "cachegrind": cachegrind_facts(summary),
        "repetitions": b["BM_rowSum/zero"]["repetitions"],
        "absolute_table": absolute_table(summary),
        "library_build": summary["benchmark_library_build"],
        "whole_programs_table": "\n".join(
            ["| program | median CPU time (ms) |", "|---|---:|"]
            + [f"| `{name}` | {ms:.1f} |"
               for name, ms in summary["programs"]["median_ms"].items()]),
        "suite_seconds": summary["suite_seconds"], "stages": summary.get("stages", []),
        "machine_table": machine_table(summary["machine"]),
        "virtual": summary["machine"]["virtual machine"],
        "kept": kept, "machines_table": machines_table(kept), "apart_floor": APART,
    }


def render_markdown(summary, kept=()):
    """docs/performance.md, from its template."""
    return template("performance.md.j2").render(report_context(summary, kept)).rstrip("\n") + "\n"


def pyplot():
    """matplotlib's pyplot, drawing to files: imported here, so that the stages that measure
    and the report's checks run without matplotlib."""
    import matplotlib  # pylint: disable=import-outside-toplevel
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt  # pylint: disable=import-outside-toplevel
    return plt


# One colour a term, the same in both panels of the picture.
TERM_COLOURS = {"start-up and exit": "#595959", "faults": "#9bbb59", "translation": "#c0504d",
                "loads": "#7f9fbf", "lines": "#8064a2", "measured, not taken apart": "#bfbfbf"}


def stacked_bar(panel, label, parts, unit, widest):
    """One horizontal bar of named parts, each labelled with its figure where it is wide
    enough, against the panel's WIDEST bar, to hold it."""
    left = 0.0
    total = sum(parts.values())
    for name, value in parts.items():
        panel.barh([label], [value], left=left, color=TERM_COLOURS[name], label=name)
        if value > 0.08 * widest:
            panel.text(left + value / 2, label, f"{value:.0f}", ha="center", va="center",
                       color="white", fontsize=9)
        left += value
    panel.text(left, label, f" {total:.0f} {unit}", va="center", fontsize=9)


def render_plot(summary, path):
    """The report's answer in one picture: colsum and rowsum as whole processes, and colSum and
    rowSum on written memory, each predicted by term beside what was measured."""
    plt = pyplot()
    programs = summary["model"]["programs"]
    d = summary["breakdown"]
    fig, (whole, written) = plt.subplots(1, 2, figsize=(14, 4.8))

    def grouped(terms):
        return {"start-up and exit": terms["start-up and exit"]["ms"] + terms["teardown"]["ms"],
                "faults": terms["faults"]["ms"], "translation": terms["translation"]["ms"],
                "loads": terms["loads"]["ms"] + terms["lines"]["ms"]}

    startup, faults, mapped = (part["ms"] for part in d["parts"].values())
    bars = [("colsum, predicted", grouped(programs["colsum"]["terms"])),
            ("colsum, measured apart", {"start-up and exit": startup, "faults": faults,
                                        "measured, not taken apart": mapped}),
            ("rowsum, predicted", grouped(programs["rowsum"]["terms"])),
            ("rowsum, measured", {"measured, not taken apart": programs["rowsum"]["measured_ms"]})]
    widest = max(sum(parts.values()) for _, parts in bars)
    for label, parts in bars:
        stacked_bar(whole, label, parts, "ms", widest)
    whole.invert_yaxis()
    whole.set_xlabel("CPU time of the whole process (ms)")
    whole.set_title("Untouched Matrix, whole processes: colsum / rowsum = "
                    f"{programs['colsum']['measured_ms'] / programs['rowsum']['measured_ms']:.2f}",
                    fontsize=11)

    headline = summary["model"]["headline"]["4KiB"]
    column_ms, row_ms = summary["ratios"]["colsum_over_rowsum_written"]["sides_ms"]
    per_pass = {name: {term: value["ms"] for term, value in side["terms"].items()}
                for name, side in (("colSum", headline["column"]), ("rowSum", headline["row"]))}
    bars = [("colSum, predicted", per_pass["colSum"]),
            ("colSum, measured", {"measured, not taken apart": column_ms}),
            ("rowSum, predicted", per_pass["rowSum"]),
            ("rowSum, measured", {"measured, not taken apart": row_ms})]
    widest = max(sum(parts.values()) for _, parts in bars)
    for label, parts in bars:
        stacked_bar(written, label, parts, "ms", widest)
    written.invert_yaxis()
    written.set_xlabel("time of one pass (ms; measured: the paired passes' medians)")
    written.set_title(f"Written Matrix, 4 KiB pages: colSum / rowSum = {headline['measured']:.2f} "
                      "(paired passes)", fontsize=11)
    handles = {}
    for panel in (whole, written):
        for handle, label in zip(*panel.get_legend_handles_labels()):
            handles.setdefault(label, handle)
    fig.legend(handles.values(), handles.keys(), loc="lower center", ncol=len(handles),
               frameon=False)
    fig.tight_layout(rect=(0, 0.08, 1, 1))
    fig.savefig(path, dpi=110)
    plt.close(fig)


def render_sweep_plot(summary, path):
    """How the cost of each order grows with the row length: measured (the runs' median, their
    range shaded) and predicted, a panel a page size, on a logarithmic row length."""
    plt = pyplot()

    points = summary["sweep"]
    fig, panels = plt.subplots(1, 2, figsize=(12, 5.2), sharey=True)
    colours = {"column": "#c0504d", "row": "#7f9fbf"}
    for panel, pages in zip(panels, ("4KiB", "2MiB")):
        for order, colour in colours.items():
            line = sorted((p["row_bytes"], p["ns_per_element"], p["ns_min"], p["ns_max"],
                           p["predicted_ns"]) for p in points
                          if p["pages"] == pages and p["order"] == order
                          and p["row_bytes"] & (p["row_bytes"] - 1))
            sizes, medians, lows, highs, predicted = zip(*line)
            panel.fill_between(sizes, lows, highs, color=colour, alpha=0.2, linewidth=0)
            panel.plot(sizes, medians, marker="o", markersize=3, color=colour,
                       label=f"{order} order, measured")
            panel.plot(sizes, predicted, linestyle="--", linewidth=1, color=colour,
                       label=f"{order} order, predicted")
        panel.axvline(ROW_BYTES, color="#999999", linewidth=0.8)
        panel.text(ROW_BYTES, 0.98, "colsum's rows ", ha="right", va="top", fontsize=8,
                   color="#555555", transform=panel.get_xaxis_transform())
        panel.set_xscale("log")
        panel.set_xlabel("length of each of the 4000 rows (bytes)")
        panel.set_title(f"written Matrix, {binary_size(pages)} pages")
    panels[0].set_ylabel("time per element (ns)")
    panels[0].set_ylim(bottom=0)
    handles, labels = panels[0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=4, frameon=False)
    fig.suptitle("How the cost of each order grows with the row length (shaded: the runs' range)")
    fig.tight_layout(rect=(0, 0.07, 1, 1))
    fig.savefig(path, dpi=110)
    plt.close(fig)


README_BEGIN = "<!-- performance: written by scripts/bench -->"


README_END = "<!-- performance: end -->"


def readme_section(summary, plot, sweep_plot, report):
    """The README's Performance section, from its template."""
    programs = summary["model"]["programs"]
    rows = ["| ratio | median | 95% interval |", "|---|---:|---:|"]
    for name in HEADLINE:
        r = summary["ratios"][name]
        rows.append(f"| `{name}`: {RATIOS[name]} | {r['median']:.3f} | {interval(r['ci95'])} |")
    return template("readme.md.j2").render({
        "colsum": programs["colsum"], "rowsum": programs["rowsum"],
        "written": summary["model"]["headline"],
        "added": added_words(summary["model"]["headline"]),
        "within": sum(abs(p["error"]) <= SWEEP_TOLERANCE for p in programs.values()),
        "predicted": len(programs), "tolerance": SWEEP_TOLERANCE,
        "headline_table": "\n".join(rows), "fit": summary["model"]["sweep"]["fit"],
        "plot": plot, "sweep_plot": sweep_plot, "report": report})


def refresh_readme(readme, summary, plots, report):
    """The picture, the headline ratios and the breakdown between the README's two markers."""
    text = readme.read_text(encoding="utf-8")
    before, rest = text.split(README_BEGIN, 1)
    _, after = rest.split(README_END, 1)
    root = readme.parent
    section = readme_section(summary, *(plot.relative_to(root) for plot in plots),
                             report.relative_to(root))
    readme.write_text(f"{before}{README_BEGIN}\n{section}{README_END}{after}", encoding="utf-8")


def render(args):
    summary = read_json(args.summary)
    markdown = Path(args.markdown)
    markdown.parent.mkdir(parents=True, exist_ok=True)
    kept = kept_machines(Path(args.machines), summary) if args.machines else []
    markdown.write_text(render_markdown(summary, kept), encoding="utf-8")
    render_plot(summary, Path(args.plot))
    render_sweep_plot(summary, Path(args.sweep_plot))
    if args.readme:
        refresh_readme(Path(args.readme), summary, (Path(args.plot), Path(args.sweep_plot)),
                       markdown)
