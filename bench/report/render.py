"""The report, rendered from the summary alone: docs/performance.md, its two pictures and the
README's section. Prose lives here and nowhere else."""

import statistics
from pathlib import Path

import jinja2

from .facts import (BOOTSTRAP_RESAMPLES, HEADLINE, HUGE_PAGE_SHARE_EXPECTED, KNEE, MATRIX_BYTES,
                    LATENCY_STEP, NO_STEP, RATIOS, ROW_BYTES, ROWS, SWEEP_SHARE,
                    SWEEP_TOLERANCE, WIDE_INTERVAL, WIDEST, binary_size, read_json,
                    write_json)
from .model import step_measured
from .predict import translated_load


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


def ratio_rows(summary, names):
    rows = ["| ratio | what | median | 95% interval | processes x rounds | quartiles |",
            "|---|---|---:|---:|---:|---:|"]
    for name in names:
        r = summary["ratios"][name]
        flag = huge_page_flag(r.get("huge_page_share"))
        rows.append(f"| `{name}` | {RATIOS[name]}{' ' + flag if flag else ''} | "
                    f"{r['median']:.3f} | {interval(r['ci95'])} (±{half_width(r):.1%}) | "
                    f"{r['processes']} x {r['rounds'] // r['processes']} | "
                    f"{r['q1']:.3f} to {r['q3']:.3f} |")
    return rows


def wide_interval_lines(summary, names):
    """The ratios measured in several processes whose interval is wider than WIDE_INTERVAL,
    each with how its processes' medians moved in the order they ran."""
    wide = []
    for name in names:
        r = summary["ratios"][name]
        medians = r["process_medians"]
        if half_width(r) > WIDE_INTERVAL and len(medians) >= 4:
            half = len(medians) // 2
            wide.append(f"`{name}` (its {len(medians)} processes' medians {min(medians):.3f} to "
                        f"{max(medians):.3f}; the first {half} to run "
                        f"{statistics.median(medians[:half]):.3f}, the last "
                        f"{len(medians) - half} {statistics.median(medians[half:]):.3f})")
    if not wide:
        return []
    return ["", f"Wider than ±{WIDE_INTERVAL:.0%}: " + ", ".join(wide) + ". Where the first "
            "processes and the last differ, the host's state moved during the run; the "
            "interval shows that rather than hide it."]


def breakdown_lines(summary):
    d = summary["breakdown"]
    lines = ["| part | ms | 95% interval |", "|---|---:|---:|"]
    lines += [f"| {name} | {part['ms']:.1f} | {interval(part['ci95'], 1)} |"
              for name, part in d["parts"].items()]
    lines += [f"| **the parts together** | **{d['parts_total_ms']:.1f}** | |",
              f"| **colsum, the whole process** | **{d['whole_ms']:.1f}** | "
              f"{interval(d['whole_ci95'], 1)} |",
              f"| parts over whole | {d['difference']:+.1%} | |"]
    touch = summary["benchmarks"]["BM_firstTouch"]
    lines += ["", f"From {d['rounds']} rounds; each round runs `colsum` and "
              "`colsum_phases` (colsum's own object, its `main` weak, driving the same two "
              "passes) as whole processes, in random order, timed in CPU time (user and "
              "system, from `wait4` for a process, the thread's clock inside it). The whole is "
              "colsum's median; each part is its median share of the colsum process of the "
              "same round, times that median, so that a host whose speed changes between "
              "rounds cannot make the parts add up to something no round measured. Start-up and "
              "exit is what a `colsum_phases` process spent beyond its two passes; the faults "
              "are what its first column pass over the untouched Matrix spent beyond its "
              f"second: {d['faults']:,.0f} faults, {d['fault_system_ms']:.0f} ms of the first "
              f"pass in the kernel, {d['us_per_fault']:.2f} µs a fault. `BM_firstTouch`, which "
              "takes the same faults with one read a page in address order, pays "
              f"{touch['us_per_fault']:.2f} µs a fault. The parts add up to "
              f"{d['parts_total_ms']:.1f} ms against {d['whole_ms']:.1f} ms measured for "
              f"`colsum` in the same rounds ({d['difference']:+.1%})."]
    return lines


TEMPLATES = Path(__file__).parent / "templates"


def template(name):
    """A template of the report's prose; a figure it names that the data lacks is an error."""
    environment = jinja2.Environment(loader=jinja2.FileSystemLoader(TEMPLATES),
                                     undefined=jinja2.StrictUndefined, keep_trailing_newline=True,
                                     trim_blocks=True, autoescape=False)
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


def written_cause(headline):
    """Which of the model's terms makes colSum dearer than rowSum on written memory, on each
    page size: the terms of the column pass beyond the row pass's."""
    said = []
    for pages, figures in headline.items():
        column = figures["column"]["terms"]
        row = figures["row"]["terms"]
        extra = {term: column[term]["ms"] - row[term]["ms"] for term in ("translation", "lines")}
        total = figures["column"]["predicted_ms"] - figures["row"]["predicted_ms"]
        said.append(f"on {binary_size(pages)} pages {extra['lines'] / total:.0%} of what column "
                    f"order adds is cache lines and {extra['translation'] / total:.0%} "
                    "translation")
    return ("In the model, " + "; ".join(said) + ": a column pass uses 16 bytes of each line "
            "it fetches before it moves 120,000 bytes on, and comes back for the rest three "
            "passes later; the unit walks measure what that costs by how many bytes a walk "
            "reads, and row order reads the same lines in the order they lie.")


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
    return {"key": key, "cpu": summary["machine"]["CPU"], "this_run": this_run,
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
            "headline": summary["model"].get("headline")}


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


def machines_lines(kept):
    """Every kept machine's run beside this one: headlines, units, how well its model held,
    and which of the headline's terms makes two machines' headlines differ, where both have
    the units to say."""
    lines = ["| machine | run | colsum (ms) | rowsum (ms) | colSum / rowSum, written, 4 KiB "
             "| and 2 MiB | a fault, its unit (µs) | a load of colsum's pass (ns) | programs predicted "
             "within 15% |", "|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    for entry in kept:
        rowsum = f"{entry['rowsum_ms']:.0f}" if entry["rowsum_ms"] else "not measured"
        lines.append(f"| {entry['key']} ({entry['cpu']}) | "
                     f"{'this run' if entry['this_run'] else 'kept'} | "
                     f"{entry['colsum_ms']:.0f} | {rowsum} | {entry['written']['4KiB']:.2f} | "
                     f"{entry['written']['2MiB']:.2f} | {entry['fault_us']:.2f} | "
                     f"{entry['colsum_load_ns']:.2f} | {entry['within']} of "
                     f"{entry['predicted']} |")
    this = kept[0]
    for other in kept[1:]:
        if not other["headline"]:
            lines += ["", f"{other['key']}'s run comes from before the unit walks: it has the "
                      "old units (a load of colsum's pass is its mapped pass over its loads, a "
                      "fault its first pass over its faults), and no terms of the headline to "
                      "tell which of them makes its headline "
                      f"({other['written']['4KiB']:.2f} on 4 KiB pages) differ from this run's "
                      f"({this['written']['4KiB']:.2f})."]
            continue
        said = []
        for pages in ("4KiB", "2MiB"):
            terms = {name: other["headline"][pages]["column"]["terms"][name]["ms"]
                     / other["headline"][pages]["row"]["predicted_ms"]
                     - this["headline"][pages]["column"]["terms"][name]["ms"]
                     / this["headline"][pages]["row"]["predicted_ms"]
                     for name in ("loads", "translation", "lines")}
            largest = max(terms, key=lambda name: abs(terms[name]))
            said.append(f"on {binary_size(pages)} pages {largest} ({terms[largest]:+.1f} of the "
                        "predicted ratio)")
        lines += ["", f"Against {other['key']}, the term that moves the predicted headline most: "
                  + "; ".join(said) + "."]
    return lines


def machines_sentence(kept):
    """How this run compares with the other runs kept in docs/machines/."""
    others = [entry for entry in kept if not entry["this_run"]]
    if not others:
        return "`docs/machines/` keeps no other machine's run to compare with."
    def named(entry):
        return "an earlier run on this CPU" if entry["key"] == kept[0]["key"] else entry["key"]

    said = "; ".join(f"{named(entry)}: "
                     f"colsum {entry['colsum_ms']:.0f} ms, written-memory ratio "
                     f"{entry['written']['4KiB']:.1f}x on 4 KiB pages and "
                     f"{entry['written']['2MiB']:.1f}x on 2 MiB" for entry in others)
    return f"Kept in `docs/machines/` (compared at the end of this report): {said}."


def answer(summary, others=()):
    """The report's first screen, from its template: colsum against row order, what each is
    made of, the written-memory ratio and its cause."""
    programs = summary["model"]["programs"]
    reach = summary["tlb_reach"]["knee"]
    reach_sentence = (f"Its second level holds about {reach['pages']:,} pages here (its *reach*, "
                      "measured below)." if reach else
                      "Its reach, the pages its second level holds, showed no clear limit in "
                      "this run (below).")
    context = {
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
        "written_cause": written_cause(summary["model"]["headline"]),
        "machines_sentence": machines_sentence(others),
    }
    return template("answer.md.j2").render(context)


def model_lines(summary):
    """The programs predicted from the unit walks alone, beside their measured times, and the
    written-memory headline likewise."""
    model = summary["model"]
    units = model["units"]
    terms = list(next(iter(model["programs"].values()))["terms"])
    lines = ["", "### Predicted from units that measured none of them", "",
             "Each program below is predicted from the unit walks alone (`bench/unit_walks.cpp`, "
             "run in the same rounds as the programs), each a walk of one mechanism at shapes "
             "no program has (the report refuses a unit at a program's shape). "
             "`colsum_ROWSxCOLS` is colsum's source with only the Matrix's counts changed, "
             "`rowsum` colsum's source with `main` calling rowSum; all are built as colsum is. "
             "Ask for any other shape with `python3 -m report predict` (see HACKING.md).", "",
             "| program | rows x columns | order | " + " | ".join(terms)
             + " | predicted | measured | error |",
             "|---|---:|---|" + "---:|" * (len(terms) + 3)]
    for name, program in model["programs"].items():
        cells = " | ".join(f"{program['terms'][term]['ms']:.1f}" for term in terms)
        lines.append(f"| `{name}` | {program['rows']:,} x {program['cols']:,} | "
                     f"{program['order']} | {cells} | {program['predicted_ms']:.1f} | "
                     f"{program['measured_ms']:.1f} | {program['error']:+.1%} |")
    faults = {point["order"]: point["ns"] for point in units["faults"]}
    lines += ["", "The units: the empty process on colsum's object "
              f"{units['empty_process_ms']:.2f} ms; a fault {faults['column'] / 1e3:.2f} µs in "
              f"column order, {faults['address'] / 1e3:.2f} µs in address order; the teardown "
              f"of a zero-page mapping {faults['teardown']:.0f} ns. A column load over the zero "
              "page costs by how many pages a pass touches and how far apart they lie:", "",
              translation_table(units), "",
              "On written memory the headline, colSum's time over rowSum's at colsum's shape, "
              "predicted from the column-lines and row-stream walks (and on 4 KiB pages the "
              "translation walks) beside the paired passes:", "",
              "| pages | predicted | measured | error |", "|---|---:|---:|---:|"]
    for pages, figures in model["headline"].items():
        lines.append(f"| {binary_size(pages)} | {figures['predicted']:.2f} | "
                     f"{figures['measured']:.2f} | {figures['error']:+.1%} |")
    return lines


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


def cost_of(points, figure="ns_per_element", **where):
    """A figure (the measured cost, unless told) of the one point of the sweep's points whose
    fields are these."""
    return next(p[figure] for p in points
                if all(p[field] == value for field, value in where.items()))


def sweep_lines(summary):
    points = summary["sweep"]
    shares = summary["sweep_huge_page_share"]
    m = summary["machine"]
    tlb = m["tlb"]

    def cost(pages, order, size):
        return cost_of(points, pages=pages, order=order, row_bytes=size)

    sizes = sorted({p["row_bytes"] for p in points})
    plain = [s for s in sizes if s & (s - 1)]
    powers = [s for s in sizes if not s & (s - 1)]
    short = max(s for s in plain if s <= 1440)
    growth = cost('4KiB', 'column', plain[-1]) / cost('4KiB', 'column', short)
    lines = ["![how the cost grows](performance-sweep.png)", "",
             f"colsum's two loops, compiled as in the programs with the row length a constant, "
             f"over Matrices of {ROWS} rows whose rows are {len(plain)} lengths from "
             f"{plain[0]:,} B to {plain[-1]:,} B (none a power of two) and {len(powers)} powers "
             f"of two ({', '.join(f'{s:,}' for s in powers)} B, drawn apart); written memory, "
             f"on 4 KiB pages ({shares['4KiB']:.0%} of them 2 MiB) and on 2 MiB pages "
             f"({shares['2MiB']:.0%}"
             f"{', ' + huge_page_flag(shares['2MiB']) if huge_page_flag(shares['2MiB']) else ''}"
             "); the fastest of three to seven passes a point, after one to warm up, since the "
             "host's interruptions only ever add time, in each of "
             f"{min(p['repeats'] for p in points)} independent runs (processes, the points in an "
             "order drawn afresh for each); a point's figure is the median of its runs, and the "
             "picture shows their least to greatest as a band. "
             f"On 4 KiB pages a column-order element costs {cost('4KiB', 'column', plain[-1]):.2f}"
             f" ns at {plain[-1]:,} B rows against {cost('4KiB', 'column', short):.2f} ns at "
             f"{short:,} B ({growth:.1f}x"
             f"); in row order {cost('4KiB', 'row', plain[-1]):.2f} ns against "
             f"{cost('4KiB', 'row', short):.2f} ns.", "",
             "Where this machine's limits, as measured, fall along the row lengths, and what "
             "the sweep measured across each, as the cost of the nearest length above over the "
             "nearest below (in each run where there are several):", "",
             "| limit | measured | row length | from there on | measured across it |",
             "|---|---|---:|---|---|"]
    for knee in summary["knees"]:
        lines.append(f"| {knee['knee']} | {knee['measured']} | {knee['row_bytes']:,.0f} B | "
                     f"{knee['crossing']} | {step_measured(points, knee)} |")
    lines += ["", f"A change under {NO_STEP}x is marked as none. Power-of-two rows are drawn "
              "apart because they may cost more in column order than their neighbours; that "
              "every row's piece of a column then falls on the same few cache sets is a guess, "
              "which no experiment here tests. So is anything about the host's part of a page "
              "walk on this virtual machine, which the guest cannot measure apart from its own."]
    return lines


def sweep_model_lines(summary):
    """How each point of the sweep is predicted from the units, how well that holds, the
    points it misses, and the test the sweep holds of its translation term."""
    model = summary["model"]["sweep"]
    reach = summary["model"]["cache_reach"]
    lines = ["", "### Each point predicted", "",
             "Every point is predicted with the same function and the same unit walks as the "
             "programs above (`python3 -m report predict --memory written`), none of them at a "
             "point's shape: a row pass from the row loop's stream over as many bytes; a column "
             "pass from the column-lines walks, by the rows a pass meets and the bytes it "
             "covers, and on 4 KiB pages the translation walks besides. A point's terms are "
             "its loads (their cost with lines and pages close), its lines (what the lines' "
             "distance adds) and its translation; the largest is its *dominant term*. "
             f"A point is met where its prediction is within {SWEEP_TOLERANCE:.0%} of its "
             "median or between its runs' least and greatest; the powers of two are drawn but "
             f"not judged. The model holds on a page size where at least {SWEEP_SHARE:.0%} of "
             "its points are met.", "",
             "| pages | points met | share | holds |", "|---|---:|---:|---|"]
    for pages, fit in model["fit"].items():
        lines.append(f"| {binary_size(pages)} | {fit['met']} of {fit['judged']} | "
                     f"{fit['share']:.0%} | {'yes' if fit['holds'] else '**no**'} |")
    missed = [(pages, point) for pages, fit in model["fit"].items() for point in fit["missed"]]
    if missed:
        lines += ["", "The points the model misses (where a point's runs differ by half or "
                  "more, the machine moved under it):", "",
                  "| pages | order | row length | measured (least to greatest) | predicted | "
                  "dominant |", "|---|---|---:|---:|---:|---|"]
        lines += [f"| {binary_size(pages)} | {p['order']} | {p['row_bytes']:,} B | "
                  f"{p['ns_median']:.3f} ns ({p['ns_min']:.3f} to {p['ns_max']:.3f}) | "
                  f"{p['predicted_ns']:.3f} ns | {p['dominant']} |" for pages, p in missed]
    tested = model["translation_test"]
    if tested:
        held = [t for t in tested if t["measured_ns"] >= t["predicted_ns"] / 2]
        lines += ["", f"Translation is the dominant term at {len(tested)} of the 4 KiB points; "
                  "the same point on 2 MiB pages, where translation hits, is cheaper by at "
                  f"least half the predicted translation at {len(held)} of them (predicted "
                  f"{min(t['predicted_ns'] for t in tested):.2f} to "
                  f"{max(t['predicted_ns'] for t in tested):.2f} ns an element; measured "
                  f"{min(t['measured_ns'] for t in tested):.2f} to "
                  f"{max(t['measured_ns'] for t in tested):.2f})."]
    if reach["bytes"]:
        lines += ["", "The last-level cache's reach, measured by a pointer chase (one pointer a "
                  "line in an order drawn at random, on 2 MiB pages): a load costs "
                  f"{reach['low_ns']:.1f} ns from the second-level cache, "
                  f"{reach['above_ns']:.0f} ns from {binary_size(reach['above_bytes'])} on, and "
                  f"{reach['top_ns']:.0f} ns over {binary_size(reach['top_bytes'])}: the reach "
                  f"is {binary_size(reach['bytes'])}, against the "
                  f"{binary_size(summary['machine']['caches'][-1]['bytes'])} last-level cache "
                  "sysfs describes. Why this guest gets less of the cache than sysfs says (the "
                  "host's other guests, or the cache's slices) is not tested here."]
    else:
        lines += ["", "No reach of the last-level cache is measured: the pointer chase's largest "
                  "footprint costs "
                  f"{reach['top_ns']:.0f} ns a load, less than {LATENCY_STEP}x the second-level "
                  f"cache's {reach['low_ns']:.1f} ns, so the table above assumes none, and the "
                  "model prices lines by the column walks' own footprints alone."]
    return lines


def reach_lines(summary):
    reach = summary["tlb_reach"]
    knee = reach["knee"]
    points = reach["points"]
    entries = summary["machine"]["tlb"].get("4KiB", {}).get("L2")
    stated = f"cpuid states {entries} entries" if entries else "cpuid states no count"
    lines = ["", "The second-level TLB's reach, measured: one 16-byte load a page, 4,160 B apart, "
             f"over {points[0]['pages']:,} to {points[-1]['pages']:,} pages of written memory on "
             "4 KiB pages, pass after pass; the fastest of five passes of "
             f"{points[0]['loads']:,} loads. "]
    if knee:
        lines[-1] += (f"A load costs {knee['low_ns']:.2f} ns while the pages are few, and at "
                      f"least {KNEE}x that from {knee['pages']:,} pages on "
                      f"({knee['ns_at_knee']:.2f} ns there, {knee['top_ns']:.2f} ns at "
                      f"{knee['top_pages']:,}): the measured reach, beside which {stated}, and "
                      "the limit the table above places.")
    else:
        lines[-1] += (f"No rise of {KNEE}x held from any count to the end of the range, so no "
                      f"reach is measured ({stated}), and the table above places none.")
    return lines


def visiting_lines(summary):
    """Column order's cost around 2,048 B rows, and the experiment that tells what a change there
    is not: the same column pass over the same rows, their loads, lines and pages,
    with the rows of each column visited 1, 2 or 4 apart, so that consecutive loads share a
    4 KiB page only where that many rows fit in one."""
    points = summary["visiting_order"]
    lengths = sorted({p["row_bytes"] for p in points})
    steps = sorted({p["row_step"] for p in points})

    def cost(pages, size, step):
        return cost_of(points, pages=pages, row_bytes=size, row_step=step)

    def runs(pages, size, step):
        return cost_of(points, "runs", pages=pages, row_bytes=size, row_step=step)

    lines = ["| pages | row length | " + " | ".join(f"rows {s} apart" for s in steps) + " |",
             "|---|---:|" + "---:|" * len(steps)]
    for pages in ("4KiB", "2MiB"):
        for size in lengths:
            lines.append(f"| {binary_size(pages)} | {size:,} B | "
                         + " | ".join(f"{cost(pages, size, s):.3f} ns" for s in steps) + " |")
    cases = [(pages, size, s) for pages in ("4KiB", "2MiB") for size in lengths for s in steps
             if s > 1]
    # Each case's change in each run of the sweep: a finding stands only where every run shows it.
    wider = [[high / low for high, low in zip(runs(*case), runs(*case[:2], 1))]
             for case in cases]
    every = [change for changes in wider for change in changes]
    count = len(wider[0])
    if max(every) < 1:
        finding = (f"In each of the sweep's {count} runs, visiting the rows further apart made "
                   f"every point cheaper ({min(every):.2f}x to {max(every):.2f}x the cost of "
                   "rows visited in turn), where a prefetcher that learns a stride from loads "
                   "within one 4 KiB page would lose it and make them dearer: the rise is not "
                   "the prefetchers losing the column's stride.")
    else:
        finding = ("Visiting the rows further apart did not make every point cheaper in every "
                   f"run ({min(every):.2f}x to {max(every):.2f}x the cost of rows visited in "
                   "turn): these runs cannot rule out the prefetchers.")
    sweep = summary["sweep"]

    def column(pages, size):
        return cost_of(sweep, pages=pages, order="column", row_bytes=size)

    shorter = max(p["row_bytes"] for p in sweep if p["row_bytes"] < lengths[0]
                  and p["row_bytes"] & (p["row_bytes"] - 1))
    across = "; ".join(
        f"on {binary_size(pages)} pages {column(pages, shorter):.2f} ns at {shorter:,} B rows, "
        f"{column(pages, lengths[-1]):.2f} ns at {lengths[-1]:,} B "
        f"({column(pages, lengths[-1]) / column(pages, shorter):.2f}x)"
        for pages in ("4KiB", "2MiB"))
    return ["", f"Column order around 2,048 B rows, where a 4 KiB page stops holding two rows: "
            f"{across}. An experiment on what a change there is not: "
            "the same column pass over the same rows, with the same 16-byte loads of the same "
            "lines and pages, the rows of each column visited 1, 2 or 4 apart (0, 2, 4, ..., "
            "then 1, 3, 5, ... for 2), so that consecutive loads share a 4 KiB page only where "
            "that many rows fit in one; ns per element, the fastest pass:", ""] + lines + [
            "", finding]


def zero_page_lines(summary):
    r = summary["ratios"]["colsum_over_rowsum_zero"]
    b = summary["benchmarks"]
    lines = [f"`colsum_over_rowsum_zero` is {r['median']:.2f} (95% interval "
             f"{interval(r['ci95'], 2)}, {r['processes']} processes x "
             f"{r['rounds'] // r['processes']} rounds). It is not in the headline: its "
             "denominator, rowSum over the untouched Matrix, reads one physical zero page "
             f"mapped {-(-MATRIX_BYTES // 4096):,} times, so it runs from the first-level cache "
             f"({b['BM_rowSum/zero']['gb_per_s']:.1f} GB/s) and measures the core, not memory."]
    states = r.get("host_states")
    if states:
        described_states = "; ".join(
            f"{s['share']:.0%} of rounds with rowSum at {s['denominator_ms']:.1f} ms, the ratio "
            f"{s['median']:.2f}" for s in states)
        lines.append(f"Its rounds fall into two host states: {described_states}. The "
                     "share of rounds in each state decides the median, and it moves from run to "
                     "run.")
    else:
        lines.append("Its rounds this run fell into one group: no second host state showed.")
    return [" ".join(lines)]


def by_hand_effect(found, effect):
    """What one MXCSR bit set by hand did to the subnormal loop's sum, in words: its effect
    where the sum came out zero, what the sum was where not."""
    if found["kind"] == "zero":
        return f"makes the sum 0 (it {effect})"
    return f"leaves the sum {found['kind']}, {found['sum_g']:g}"


def subnormal_lines(summary):
    """The fast-math start-up, shown on code that can see it: colsum sums integers, which
    flush-to-zero and denormals-are-zero never touch."""
    sums = summary["subnormal"]
    ratio = summary["ratios"]["subnormal_plain_over_fastmath"]
    lines = [
        "colsum cannot show what its start-up does: it sums integers, and flush-to-zero (FZ) "
        "and denormals-are-zero (DAZ) act on floats alone. `bench/subnormal_sum.cpp` can: a "
        "float loop, `sum = sum / 2 + term` with a term of FLT_MIN / 8, so that every operand "
        "and result is subnormal (below the smallest normal float), compiled without fast-math "
        "in a unit of its own and linked into two programs, one as colsum is linked and one as "
        "colsum_fastmath is, so that only the start-up's MXCSR tells them apart.", "",
        "| linked as | MXCSR | sum | kind | time a step, colsum's linking over this |",
        "|---|---|---:|---|---:|",
        f"| colsum (`subnormal_plain`) | {sums['plain']['mxcsr']} | {sums['plain']['sum_g']:g} "
        f"(`{sums['plain']['sum']}`) | {sums['plain']['kind']} | 1 |",
        f"| colsum_fastmath (`subnormal_fastmath`) | {sums['fastmath']['mxcsr']} | "
        f"{sums['fastmath']['sum_g']:g} (`{sums['fastmath']['sum']}`) | "
        f"{sums['fastmath']['kind']} | {ratio['median']:.3f} ({interval(ratio['ci95'])}) |"]
    for bits, by_hand in summary["subnormal_by_hand"].items():
        found = sums[bits]
        lines.append(f"| colsum, {bits} set by hand before the loop | {found['mxcsr']} | "
                     f"{found['sum_g']:g} (`{found['sum']}`) | {found['kind']} | "
                     f"{by_hand['median']:.3f} ({interval(by_hand['ci95'])}) |")
    alone = summary["subnormal_by_hand"]
    lines += ["", "MXCSR is the SSE unit's control and status register; FZ (bit 15) makes a "
              "float result below the smallest normal float zero, DAZ (bit 6) reads such an "
              "operand as zero. The start-up sets both for the whole process, so they reach "
              "every function in it, not only the code compiled with fast-math. Set by hand, "
              f"FZ alone {by_hand_effect(sums['FZ'], 'flushes each subnormal result')} and DAZ "
              f"alone {by_hand_effect(sums['DAZ'], 'reads the subnormal term as zero')}. "
              "The times a step "
              f"({ratio['processes']} rounds, one process of each a round) are the price this "
              f"CPU puts on subnormal arithmetic in this loop: {alone['FZ']['median']:.2f}x "
              f"saved by FZ alone, {alone['DAZ']['median']:.2f}x by DAZ alone, "
              f"{alone['FZ+DAZ']['median']:.2f}x by both."]
    return lines


def one_figure_lines(summary):
    """Which figure the report gives for column order's cost, and what the other two ways of
    timing the same loops put it at."""
    b = summary["benchmarks"]
    swept = {p["order"]: p["ns_median"] for p in summary["sweep"]
             if p["pages"] == "4KiB" and p["row_bytes"] == ROW_BYTES}
    paired = summary["ratios"]["colsum_over_rowsum_written"]["median"]
    library = b["BM_colSum/written"]["ns_per_element"] / b["BM_rowSum/written"]["ns_per_element"]
    return ("**One figure for one comparison.** Column order's cost on written memory is the "
            f"paired passes' ratio above ({paired:.2f} on 4 KiB pages), and only that. The same "
            "loops are timed two other ways below, for other questions: Google Benchmark times "
            "each loop on its own, many passes in a row (its ns an element give "
            f"{library:.2f}), and the sweep takes a point's fastest pass (at colsum's rows, "
            f"{swept['column'] / swept['row']:.2f}). Those quotients are not the ratio, and "
            "this run does not measure why they differ from it.")


def render_markdown(summary, others=()):
    b = summary["benchmarks"]
    r = summary["ratios"]
    m = summary["machine"]
    cache = summary["cachegrind"]
    reps = b["BM_rowSum/zero"]["repetitions"]
    lines = [answer(summary, others), "## How these figures were made", "",
             "Produced by `./scripts/bench` from `build/release/bench-results/summary.json`, "
             "which holds every figure below. Units: times in milliseconds; rates in decimal "
             "gigabytes a second (1 GB/s = 10^9 bytes/s; Google Benchmark's own console prints "
             "binary prefixes, G/s = 2^30 bytes/s, which this report does not use); the Matrix "
             f"is {MATRIX_BYTES:,} bytes, {MATRIX_BYTES / 1e6:.0f} MB "
             f"({MATRIX_BYTES / 2**20:.1f} MiB).", "",
             "**What an interval means.** Each ratio comes from paired passes: in one process "
             "the two sides run in turn, one pass each per round in an order drawn at random, "
             "so that the machine's drift reaches both alike, and a round's ratio is one "
             "sample. Several processes each run every ratio, because processes differ more "
             "from each other than rounds within one do. The figure is the median of all "
             "samples, and its 95% interval comes from a bootstrap that resamples processes, "
             "then rounds within each drawn process "
             f"({BOOTSTRAP_RESAMPLES} resamples): it says how well this run pins the median "
             "down on the machine as it was during the run. It is an interval for this run's "
             "median, not a prediction for a repeat's: a repeat draws new processes, whose "
             "levels differ as this run's did, so its median can fall outside even on a "
             "machine that did not change; two runs agree where their intervals overlap. A "
             "shared host can also change its state between runs minutes apart, most of all in "
             "the ratios of memory bandwidths; the interval cannot see what did not vary "
             "within the run. The "
             "quartiles beside it say how single rounds vary, which is another thing. For the "
             "whole programs a round is one fresh process of each.", "",
             "## What column order costs on memory", ""]
    lines += ratio_rows(summary, HEADLINE)
    lines += wide_interval_lines(summary, HEADLINE)
    shares = summary["pairs_huge_page_share"]
    flag = huge_page_flag(shares["2MiB"])
    lines += ["", "Huge pages, as the kernel reports them for each process's Matrices: the "
              f"2 MiB-page Matrix got at least {shares['2MiB']:.1%} of its memory on 2 MiB "
              f"pages in every process{' (' + flag + ')' if flag else ''}, the 4 KiB-page "
              f"Matrix at most {shares['4KiB']:.1%}."]
    lines += ["", one_figure_lines(summary)]
    lines += ["", "## A run of colsum, taken apart", "", "![a run taken apart](performance.png)",
              ""]
    lines += breakdown_lines(summary)
    lines += model_lines(summary)
    lines += ["", "## How the cost grows with the row length", ""]
    lines += sweep_lines(summary)
    lines += sweep_model_lines(summary)
    lines += reach_lines(summary)
    lines += visiting_lines(summary)
    lines += ["", "## The zero-page ratio", ""]
    lines += zero_page_lines(summary)
    lines += ["", "## The other ratios", ""]
    lines += ratio_rows(summary, [name for name in r if name not in HEADLINE])
    lines += ["", f"The widest loads (`{WIDEST}`, {summary['widest_loads']}, chosen at run "
              "time) are one core's best read rate through one loop at one moment, not the "
              "memory's limit; rowSum's share of it comes apart into the last three rows, "
              "which multiply to about the whole."]
    fast = r["fastmath_over_plain"]
    low, high = fast["ci95"]
    if low <= 1 <= high:
        verdict = (f"the interval includes 1, so the fast-math start-up makes no difference "
                   f"that this run can tell; it would have shown one larger than "
                   f"{max(1 - low, high - 1):.1%}")
    else:
        verdict = (f"the interval excludes 1: colsum_fastmath took {fast['median'] - 1:+.1%} "
                   "against colsum in this run")
    lines += ["", f"`fastmath_over_plain` is {fast['median']:.3f}, 95% interval "
              f"{interval(fast['ci95'])}: {verdict}."]
    lines += ["", "## What the fast-math start-up changes", ""]
    lines += subnormal_lines(summary)

    lines += ["", "## Simulated cache misses", "",
              f"Under cachegrind, with a cache of its own geometry ({cache['geometry']}): a "
              "model, not this CPU, chosen so that the counts are the same on any machine. The "
              "count still shows the order, because it depends only on how many bytes of each "
              "line a pass uses before moving on: column order reads 16 bytes of a line and "
              "goes to the next row, 4000 lines later, so by the time it comes back the line "
              "has left any first-level cache of this size.", "",
              "| kernel | first-level read misses | per element |", "|---|---:|---:|"]
    for kernel in ("colSum", "rowSum"):
        lines.append(f"| {kernel} | {cache[kernel]['misses']:,} | "
                     f"{cache[kernel]['misses_per_element']:.5f} |")

    lines += ["", "## Absolute figures", "",
              f"Google Benchmark, the median of {reps} repetitions, interleaved at random; "
              f"\"spread\" is the coefficient of variation of those {reps} repetitions' times "
              "(standard deviation over mean). These drift with the machine's load, which the "
              "paired ratios above do not. `BM_firstTouch` is priced per fault, not per "
              "byte.", "",
              "| benchmark | time (ms) | GB/s | ns/element | faults/iteration | spread | pages |",
              "|---|---:|---:|---:|---:|---:|---|"]
    for name, entry in b.items():
        flag = huge_page_flag(entry.get("huge_page_share")) if "huge" in name or name == WIDEST \
            else ""
        if name == "BM_firstTouch":
            rate = f"{entry['us_per_fault']:.2f} µs/fault | |"
        else:
            rate = f"{entry['gb_per_s']:.2f} | {entry['ns_per_element']:.3f} |"
        lines.append(f"| `{name}` | {entry['ms']:.1f} | {rate} "
                     f"{entry['faults_per_iteration']:.0f} | {entry['cv']:.1%} | "
                     f"{entry['label']}{' ' + flag if flag else ''} |")
    lines += ["", "Debian's Google Benchmark library prints \"Library was built as DEBUG. "
              "Timings may be affected.\" (this run: "
              f"`{summary['benchmark_library_build']}`): the library itself is built without "
              "NDEBUG. What it times is this project's Release code, and what the library adds "
              "is a few checks per iteration of passes that take milliseconds; the paired "
              "ratios, the breakdown and the sweep do not go through its timing at all.", ""]

    lines += [f"## Whole programs ({summary['programs']['rounds']} rounds)", "",
              "| program | median CPU time (ms) |", "|---|---:|"]
    lines += [f"| `{name}` | {ms:.1f} |" for name, ms in summary["programs"]["median_ms"].items()]
    stages = "; ".join(f"{stage['name']} {stage['seconds']:.0f} s"
                       for stage in summary.get("stages", []))
    lines += ["", f"The whole run took {summary['suite_seconds']:.0f} s"
              + (f": {stages}; then the summary and this report." if stages else "."),
              "", "## Machine", "",
              "| | |", "|---|---|"]
    for key in ("CPU", "family, model, stepping", "cores", "pinned core", "kernel", "compiler",
                "transparent huge pages"):
        lines.append(f"| {key} | {m[key]} |")
    lines.append("| caches | " + ", ".join(
        f"L{c['level']} {binary_size(c['bytes'])} {c['ways']}-way" for c in m["caches"]) + " |")
    tlb = ", ".join(f"{binary_size(pages)}: "
                    + ", ".join(f"{level} {count}" for level, count in levels.items())
                    for pages, levels in m["tlb"].items() if pages != "source")
    lines.append(f"| data TLB entries | {tlb or 'not stated'} ({m['tlb']['source']}) |")
    lines += ["", ("These figures come from a virtual machine (the CPU sets the hypervisor "
                   "flag) on a shared host, whose other guests' work may reach its caches, memory "
                   "and timings: every ratio is paired and carries an interval for that."
                   if m["virtual machine"] else
                   "The CPU does not set the hypervisor flag: this is not a virtual machine.")]
    if others:
        lines += ["", "## Machines", "", "What column order costs on each machine whose run "
                  "`docs/machines/` keeps (one a CPU, by vendor, family, model and stepping), "
                  "beside this run:", ""] + machines_lines(others)
    return "\n".join(lines) + "\n"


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
    programs = summary["model"]["programs"]
    colsum, rowsum = programs["colsum"], programs["rowsum"]
    headline = summary["model"]["headline"]
    rows = ["| ratio | median | 95% interval |", "|---|---:|---:|"]
    for name in HEADLINE:
        r = summary["ratios"][name]
        rows.append(f"| `{name}`: {RATIOS[name]} | {r['median']:.3f} | {interval(r['ci95'])} |")
    fits = summary["model"]["programs"].values()
    within = sum(abs(program["error"]) <= SWEEP_TOLERANCE for program in fits)
    return (f"**`colsum` takes {colsum['measured_ms']:.0f} ms of CPU time; `rowsum`, the same "
            f"program summing row by row, {rowsum['measured_ms']:.0f} ms: column order costs "
            f"{colsum['measured_ms'] / rowsum['measured_ms']:.2f} times as long** on the machine "
            "of the last `./scripts/bench`. Both take the same page faults, mapping each page "
            "of the untouched Matrix to the kernel's zero page; the difference is address "
            "translation, a page walk for most of the column pass's loads, which touch 4,000 "
            "pages a pass, more than the TLB holds. On written memory colSum takes "
            f"{headline['4KiB']['measured']:.1f} times as long as rowSum on 4 KiB pages and "
            f"{headline['2MiB']['measured']:.1f} on 2 MiB pages, mostly for its cache lines. "
            f"The model predicts {within} of its {len(fits)} programs within "
            f"{SWEEP_TOLERANCE:.0%} from unit walks that measured none of them.\n\n"
            f"![performance]({plot})\n\n" + "\n".join(rows) + "\n\n"
            f"![how the cost grows]({sweep_plot})\n\n"
            "The sweep's points predicted from unit walks measured beside them: "
            + ", ".join(f"{fit['met']} of {fit['judged']} met on {binary_size(pages)} pages"
                        for pages, fit in summary["model"]["sweep"]["fit"].items())
            + f" (within {SWEEP_TOLERANCE:.0%} of the median, or inside the runs' range).\n\n"
            "The full report, which answers how much and why on its first screen, then every "
            f"interval, the model, the sweep and the machine: [{report}]({report}).\n")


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
