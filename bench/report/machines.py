"""The machines whose runs docs/machines/ keeps, one entry a CPU, and how another machine's run
compares with this one.

An entry is compact: the machine, the programs measured and predicted, the headline and the
passes behind it, the knees, the sweep's measured points, and the three sets of units the model
prices the programs, the headline and the sweep from (without the walk that prices nothing), not
the whole summary; a walk's points are kept as a table, its fields named once. Each carries
SCHEMA, its layout's version; `upgrade` brings an older entry, or a whole summary kept before
entries were compact, to this layout. The summary stage reads the kept entries and stores the
comparison in its findings; the `keep` stage, after rendering, writes this run's entry where its
machine has none, or as another run of it where asked; the `check` stage prices every entry
again with today's code.
"""

import json
import math
from pathlib import Path

from .facts import ROW_BYTES, ROWS, WRITTEN_HEADLINE, read_json
from .findings import programs_within
from .predict import translated_load

SCHEMA = 3
# The units an entry keeps: all the model prices from. The stride-spread walk prices nothing.
KEPT_UNITS = ("translation", "address_walk", "faults", "column_lines", "row_stream", "row_ends",
              "latency", "regions_met", "tlb_sets", "empty_process_ms")
SIGNIFICANT = 5  # digits a kept figure keeps
# The unit sets an entry keeps, by the summary's names: the programs', the headline's, the sweep's.
UNIT_SETS = ("units", "headline_units", "sweep_units")
# What an entry keeps of a sweep point: what was measured, not what this code predicted of it.
SWEEP_FIELDS = ("order", "pages", "row_bytes", "ns_median", "ns_min", "ns_max")


def identity(machine):
    """A machine's vendor, family, model and stepping, from the summary's machine: its own
    fields, or, in a summary from before them, the three read off the line that joined them."""
    vendor = machine.get("vendor", machine["CPU"].split()[0]).lower()
    if "identity" in machine:
        return {"vendor": vendor, **machine["identity"]}
    family, model, stepping = (int(part) for part in
                               machine["family, model, stepping"].split(","))
    return {"vendor": vendor, "family": family, "model": model, "stepping": stepping}


def key_of(machine):
    """A machine as docs/machines/ names its file: vendor, family, model, stepping."""
    found = identity(machine)
    return (f"{found['vendor']}-family{found['family']}-model{found['model']}"
            f"-stepping{found['stepping']}")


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


def paired_sides(ratios):
    """The headline's two passes on each page size, as the paired passes timed them: each
    side's median pass in ms; None for a summary from before the sides were kept."""
    found = {}
    for pages, name in WRITTEN_HEADLINE.items():
        if "sides_ms" not in ratios[name]:
            return None
        column, row = ratios[name]["sides_ms"]
        found[pages] = {"column_ms": column, "row_ms": row}
    return found


def rounded(value):
    """VALUE with every float kept to SIGNIFICANT digits, so that an entry stays small."""
    if isinstance(value, float):
        return float(f"{value:.{SIGNIFICANT}g}")
    if isinstance(value, dict):
        return {key: rounded(item) for key, item in value.items()}
    if isinstance(value, list):
        return [rounded(item) for item in value]
    return value


def kept_units(units):
    """The walks of a set of units that the model prices from, or None for a set from before
    the unit walks."""
    if not units or "translation" not in units:
        return None
    return {name: units[name] for name in KEPT_UNITS if name in units}


def entry_of(summary, source=None):
    """The entry docs/machines/ keeps of a run, from its summary."""
    model = summary["model"]
    units = model["units"]
    walks = "translation" in units
    programs = summary["model"]["programs"]
    return rounded({
        "schema": SCHEMA, "key": key_of(summary["machine"]),
        "identity": identity(summary["machine"]), "machine": summary["machine"],
        "source": source or summary.get("source"),
        "programs": {name: {field: program[field] for field in
                            ("rows", "cols", "order", "measured_ms", "predicted_ms", "error")
                            if field in program}
                     for name, program in programs.items()},
        "median_ms": summary["programs"]["median_ms"],
        "written": {pages: summary["ratios"][name]["median"]
                    for pages, name in WRITTEN_HEADLINE.items()},
        "fault_us": (next(p["ns"] for p in units["faults"] if p["order"] == "column") / 1e3
                     if walks else units["fault_us"]["median"]),
        "colsum_load_ns": (translated_load(units, ROWS, ROW_BYTES) if walks
                           else units["translation_ns"]["median"]),
        "tlb_pages": (summary.get("tlb_reach", {}).get("knee") or {}).get("pages"),
        "knees": summary.get("knees", []),
        # What the bench took to its summary, and each stage: the five minutes it keeps to.
        "bench_seconds": summary.get("suite_seconds"), "stages": summary.get("stages"),
        "passes": written_passes(summary["benchmarks"]),
        "sides": paired_sides(summary["ratios"]),
        "headline": summary["model"].get("headline"),
        "sweep": ([{field: point[field] for field in SWEEP_FIELDS} for point in summary["sweep"]]
                  if walks and summary.get("sweep") else None),
        **{name: kept_units(model.get(name)) for name in UNIT_SETS},
    })


def packed(points):
    """A walk's points as a table: their fields named once, then a row of values a point."""
    fields = list(points[0]) if points else []
    if any(list(point) != fields for point in points):
        raise ValueError(f"a walk whose points differ in their fields: {fields}")
    return {"fields": fields, "rows": [[point[field] for field in fields] for point in points]}


def unpacked(table):
    return [dict(zip(table["fields"], row)) for row in table["rows"]]


def upgrade(kept):
    """An entry of docs/machines/ in this layout, its walks as lists of points, from one as
    the folder keeps it, or from one of an older layout: version 2, which kept the programs'
    units only; or a whole summary, kept before entries were compact and versioned. One of those
    was transcribed by hand from a rendered report, with only the figures it showed; its source
    says so, and its entry."""
    if kept.get("schema") == SCHEMA:
        walks = [name for name in (*UNIT_SETS, "sweep") if kept.get(name)]
        return {**kept, **{name: (unpacked(kept[name]) if name == "sweep" else
                                  {walk: unpacked(points) if isinstance(points, dict) else points
                                   for walk, points in kept[name].items()})
                           for name in walks}}
    if kept.get("schema") == 2:
        return {**kept, "schema": SCHEMA, "sides": None, "sweep": None, "headline_units": None,
                "sweep_units": None}
    entry = entry_of(kept)
    if "transcribed" in (kept.get("source") or ""):
        entry["made_by_hand"] = True
    return entry


def described(entry, this_run):
    """What the report compares of one kept entry."""
    identity_of = entry["identity"]
    programs = entry["programs"]
    return {"key": entry["key"], "cpu": entry["machine"]["CPU"], "this_run": this_run,
            "name": f"{entry['machine']['CPU']}, family {identity_of['family']}, model "
                    f"{identity_of['model']}, stepping {identity_of['stepping']}",
            "colsum_ms": entry["median_ms"]["colsum"],
            "rowsum_ms": entry["median_ms"].get("rowsum"),
            "written": entry["written"], "fault_us": entry["fault_us"],
            "colsum_load_ns": entry["colsum_load_ns"],
            "within": programs_within(programs),
            "predicted": len(programs), "tlb_pages": entry["tlb_pages"],
            "passes": entry["passes"], "sides": entry.get("sides"), "source": entry["source"],
            "bench_seconds": entry.get("bench_seconds"),
            "headline": entry["headline"] is not None}


def same_cpu_spread(entries):
    """How far apart two runs of one CPU's written-memory headline (4 KiB pages) lie among
    ENTRIES: the largest quotient of two runs of one CPU, and the CPU and runs it comes from;
    None where no CPU has two runs."""
    by_cpu = {}
    for entry in entries:
        by_cpu.setdefault(entry["key"], []).append(entry["written"]["4KiB"])
    spreads = [(max(runs) / min(runs), key, len(runs)) for key, runs in by_cpu.items()
               if len(runs) > 1]
    if not spreads:
        return None
    factor, key, runs = max(spreads)
    return {"factor": factor, "key": key, "runs": runs}


# The passes behind the headline, as the paired passes timed them, each named by the unit walk
# the model prices it from; rowSum's divides the headline.
PASS_UNITS = (("colSum on 2 MiB pages", "the column-lines walks"),
              ("what 4 KiB pages add to colSum", "the column-lines walks on 4 KiB pages"),
              ("rowSum", "the row stream"))


def headline_apart(this, other, spread):
    """What makes another run's headline (colSum's time over rowSum's on written memory, 4 KiB
    pages, the paired passes' median) differ from this run's: its factor; and, only where that
    factor lies beyond SPREAD (what two runs of one CPU differ by) and both runs kept their
    paired passes' sides, the factor shared among the passes multiplicatively. The headline is
    colSum's pass on 2 MiB pages, times what 4 KiB pages add to it, over rowSum's pass; each
    pass's change takes its part of the headline's factor in the measure of its logarithm, so
    that the parts multiply to the whole, largest first."""
    factor = other["written"]["4KiB"] / this["written"]["4KiB"]
    beyond = spread is not None and max(factor, 1 / factor) > spread["factor"]
    found = {"factor": factor, "beyond": beyond, "spread": spread, "parts": None}
    if not (beyond and this.get("sides") and other.get("sides")):
        return found

    def passes(entry):
        sides = entry["sides"]
        return (sides["2MiB"]["column_ms"],
                sides["4KiB"]["column_ms"] / sides["2MiB"]["column_ms"],
                1 / sides["4KiB"]["row_ms"])

    moved = [math.log(theirs / mine) for mine, theirs in zip(passes(this), passes(other))]
    whole = sum(moved)
    if whole == 0:
        return found
    parts = [{"pass": name, "unit": unit, "factor": factor ** (log / whole)}
             for (name, unit), log in zip(PASS_UNITS, moved)]
    found["parts"] = sorted(parts, key=lambda part: -abs(math.log(part["factor"])))
    return found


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


def same_run(entry, other):
    """Whether two entries are one run: the same CPU, programs and headline."""
    return all(entry[field] == other[field] for field in ("key", "median_ms", "written"))


def compared(summary, entries):
    """This run beside every kept entry of another machine or another run, in the order the
    report shows them: this run first; and what two runs of one CPU differ by among them."""
    this = entry_of(summary)
    others = [entry for entry in entries if not same_run(entry, this)]
    spread = same_cpu_spread([this, *others])
    found = [described(this, True)]
    for entry in others:
        other = described(entry, False)
        other["same_cpu"] = entry["key"] == this["key"]
        other["apart"] = headline_apart(this, entry, spread)
        other["moved"] = moved_terms(this, entry)
        found.append(other)
    return found


def entry_text(entry):
    """An entry as docs/machines/ keeps it: a field a line, and each walk a table of a point a
    line, so that it stays small and two runs' entries compare line by line."""
    def compact(value):
        return json.dumps(value, ensure_ascii=False, separators=(", ", ": "))

    def table(points, indent):
        rows = packed(points)
        return (f'{{"fields": {compact(rows["fields"])}, "rows": [\n'
                + ",\n".join(f"{indent} {compact(row)}" for row in rows["rows"])
                + f"\n{indent}]}}")

    lines = []
    for key, value in entry.items():
        if key in UNIT_SETS and value:
            walks = [f"  {compact(walk)}: "
                     + (table(points, "  ") if isinstance(points, list) else compact(points))
                     for walk, points in value.items()]
            lines.append(f" {compact(key)}: {{\n" + ",\n".join(walks) + "\n }")
        elif key == "sweep" and value:
            lines.append(f" {compact(key)}: {table(value, '')}")
        else:
            lines.append(f" {compact(key)}: {compact(value)}")
    return "{\n" + ",\n".join(lines) + "\n}\n"


def kept_entries(directory):
    """Every entry kept in DIRECTORY, upgraded to this layout, each with the name of its file."""
    def run_order(path):
        key, _, run = path.stem.partition("-run")
        return key, int(run or 1)

    return [{**upgrade(read_json(path)), "file": path.name}
            for path in sorted(Path(directory).glob("*.json"), key=run_order)]


def keep(args):
    """The `keep` stage: this run's entry in the folder, where its machine has none, or with
    --another-run as the next run of its machine (KEY-run2.json, ...); and, with --upgrade,
    every older entry there rewritten in this layout."""
    directory = args.machines
    directory.mkdir(parents=True, exist_ok=True)
    if args.upgrade:
        for path in sorted(directory.glob("*.json")):
            path.write_text(entry_text(upgrade(read_json(path))), encoding="utf-8")
    if args.summary:
        entry = entry_of(read_json(args.summary), args.source)
        own = directory / f"{entry['key']}.json"
        run = 2
        while args.another_run and own.exists():
            own = directory / f"{entry['key']}-run{run}.json"
            run += 1
        if not own.exists():
            own.write_text(entry_text(entry), encoding="utf-8")
            print(f"kept this run's machine as {own}")
