"""The report as text: docs/performance.md and the README's section, formatted from one summary.

Every figure and verdict comes from the summary, its measurements and its "findings"
(report.findings), or from a named constant of report.facts; this module computes none, and
the templates in templates/ (Jinja2) do no arithmetic. It opens no file but the summary, the
README and what it writes. The pictures are report.pictures'.
"""

from pathlib import Path

import jinja2

from .facts import (BOOTSTRAP_RESAMPLES, HEADLINE, LATENCY_STEP, MATRIX_BYTES, NO_STEP,
                    RATIOS, RISE_FACTOR, ROWS, SWEEP_SHARE, SWEEP_TOLERANCE, WALKED_NS,
                    WIDE_INTERVAL,
                    WIDEST, binary_size, read_json)
from .pictures import render_plot, render_sweep_plot

TEMPLATES = Path(__file__).parent / "templates"
README_BEGIN = "<!-- performance: written by scripts/bench -->"
README_END = "<!-- performance: end -->"


def template(name):
    """A template of the report's prose; a figure it names that the data lacks is an error."""
    environment = jinja2.Environment(loader=jinja2.FileSystemLoader(TEMPLATES),
                                     undefined=jinja2.StrictUndefined, keep_trailing_newline=True,
                                     trim_blocks=True, autoescape=False)
    environment.filters["binary"] = binary_size
    environment.filters["thousands"] = "{:,}".format
    environment.filters["percent"] = lambda share, digits=0: f"{share:.{digits}%}"
    environment.filters["signed_percent"] = lambda share, digits=1: f"{share:+.{digits}%}"
    environment.filters["mb"] = lambda count: f"{count / 1e6:.0f}"
    environment.filters["mib"] = lambda count: f"{count / 2**20:.1f}"
    return environment.get_template(name)


def interval(ci95, digits=3):
    return f"{ci95[0]:.{digits}f} to {ci95[1]:.{digits}f}"


def huge_page_flag(share, short):
    """A warning for a figure said to be on 2 MiB pages that mostly is not; empty otherwise."""
    return f"**only {share:.0%} on 2 MiB pages**" if short else ""


def words_of(items):
    """Items as a sentence lists them: "a", "a and b", "a, b and c"."""
    return " and ".join([", ".join(items[:-1]), items[-1]] if len(items) > 1 else items)


def ratio_table(summary, names):
    rows = ["| ratio | what | median | 95% interval | processes x rounds | quartiles |",
            "|---|---|---:|---:|---:|---:|"]
    for name in names:
        r = summary["ratios"][name]
        found = summary["findings"]["ratios"][name]
        flag = huge_page_flag(r.get("huge_page_share"), found["short_of_huge_pages"])
        rows.append(f"| `{name}` | {RATIOS[name]}{' ' + flag if flag else ''} | "
                    f"{r['median']:.3f} | {interval(r['ci95'])} (±{found['half_width']:.1%}) | "
                    f"{r['processes']} x {found['rounds_a_process']} | "
                    f"{r['q1']:.3f} to {r['q3']:.3f} |")
    return "\n".join(rows)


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


def program_rows(name, parts):
    """A program's row of the opening's table, predicted, and measured whole or apart."""
    predicted, measured = parts["predicted"], parts["measured"]
    share = lambda group: f"{group['ms']:.0f} ({group['share']:.0%})"  # noqa: E731
    rows = [{"label": f"`{name}`, predicted", "startup": share(predicted["startup"]),
             "faults": share(predicted["faults"]),
             "pass": f"{share(predicted['pass'])}: translation {predicted['translation_ms']:.0f}, "
                     f"loads {predicted['loads_ms']:.0f}",
             "whole": f"{predicted['whole_ms']:.0f}"}]
    if "pass_ms" in measured:
        rows.append({"label": f"`{name}`, measured apart", "startup": f"{measured['startup_ms']:.0f}",
                     "faults": f"{measured['faults_ms']:.0f}", "pass": f"{measured['pass_ms']:.0f}",
                     "whole": f"{measured['whole_ms']:.0f}"})
    else:
        rows.append({"label": f"`{name}`, measured", "startup": "", "faults": "", "pass": "",
                     "whole": f"{measured['whole_ms']:.0f}"})
    return rows


def added_words(added):
    """What column order adds, term by term, on each page size: the shares add to 100%, and a
    negative one is a term the row pass pays more for."""
    def term(shares, name, words):
        more = " (row order pays more for them)" if name in shares["row_pays_more"] else ""
        return f"{shares[name]:.0%} {words}{more}"

    return "; ".join(f"of what column order adds on {binary_size(pages)} pages, "
                     f"{term(shares, 'lines', 'is cache lines')}, "
                     f"{term(shares, 'translation', 'translation')} and "
                     f"{term(shares, 'loads', 'the loads themselves')}"
                     for pages, shares in added.items())


def written_cause(opening, met):
    """Which of the model's terms makes colSum dearer than rowSum on written memory, on each
    page size; whether a pass on 2 MiB pages pays by the 4 KiB regions it meets, as
    translation; what the column pass does with its lines; and how much of the lines' cost is
    their distance, from the sweep's pass within the cache at colsum's shape."""
    cause = "In the model, " + added_words(opening["added"]) + "."
    regions = met and met["by_regions_alone"]
    if regions:
        cause += (" A column pass meets a new 4 KiB region at each load, 4,000 a pass, and on "
                  "this machine 2 MiB pages do not spare it that: a pass over them pays by the "
                  f"4 KiB regions its rows lie in from about {met['knee_regions']:,} on, as over "
                  "4 KiB pages past the TLB's reach, whatever its bytes (the regions-met walk, "
                  "below: a unit walk of a column pass over one line a row on 2 MiB pages, by "
                  "the regions it meets); row order meets a new region once in 256 loads.")
    cause += (" As for lines, a column pass uses 16 bytes of each line it fetches before it "
              "moves 120,000 bytes on, and comes back for the rest three passes later, where row "
              "order reads the same lines in the order they lie; the unit walks of column "
              "passes over written memory (the column-lines walks, below) price that by the "
              "4 KiB regions a pass meets and the bytes it covers.")
    near, second_level = opening["lines_within_cache"], opening["second_level_bytes"]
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


def machine_name(machine):
    return "{}, family {}, model {}, stepping {}".format(
        machine["CPU"], *machine["family, model, stepping"].split(", "))


def machines_sentence(by_cpu):
    """How this run compares with the other runs kept in docs/machines/, CPU by CPU."""
    if not by_cpu:
        return "`docs/machines/` keeps no other machine's run to compare with."

    def spanned(figures, form):
        low, high = (form.format(figure) for figure in figures)
        return low if low == high else f"{low} to {high}"

    def named(cpu):
        if cpu["this_cpu"]:
            return (f"{cpu['runs']} earlier runs on this CPU" if cpu["runs"] > 1
                    else "an earlier run on this CPU")
        return cpu["name"] + (f", {cpu['runs']} runs" if cpu["runs"] > 1 else "")

    said = "; ".join(
        named(cpu) + f": colsum {spanned(cpu['colsum_ms'], '{:.0f}')} ms, written-memory ratio "
        f"{spanned(cpu['written_4KiB'], '{:.1f}x')} on 4 KiB pages and "
        f"{spanned(cpu['written_2MiB'], '{:.1f}x')} on 2 MiB" for cpu in by_cpu)
    return f"Kept in `docs/machines/` (compared at the end of this report): {said}."


def answer_context(summary):
    """What the report's first screen shows: colsum against row order, what each is made of,
    the written-memory ratio and its cause."""
    found = summary["findings"]
    opening = found["opening"]
    programs = summary["model"]["programs"]
    reach = summary["tlb_reach"]["knee"]
    reach_sentence = (f"Its second level holds about {reach['pages']:,} pages here (its *reach*, "
                      "measured below)." if reach else
                      "Its reach, the pages its second level holds, showed no clear limit in "
                      "this run (below).")
    return {
        "machine": machine_name(summary["machine"]),
        "rounds": summary["programs"]["rounds"],
        "colsum": programs["colsum"], "rowsum": programs["rowsum"],
        "process_ratio": opening["process_ratio"],
        "process_ratio_predicted": opening["process_ratio_predicted"],
        "table": program_rows("colsum", opening["colsum"]) + program_rows("rowsum",
                                                                          opening["rowsum"]),
        "faults": opening["faults"],
        "fault_us": summary["breakdown"]["us_per_fault"],
        "breakdown": summary["breakdown"],
        "predicted_faults_ms": {name: opening[name]["predicted"]["faults"]["ms"]
                                for name in ("colsum", "rowsum")},
        "reach_sentence": reach_sentence,
        "written": summary["model"]["headline"],
        "written_cause": written_cause(opening, found["regions_met"]),
        "machines_sentence": machines_sentence(found["machines_by_cpu"]),
        "held": found.get("huge_pages_held"),
    }


def answer(summary):
    """The report's first screen alone, as its template renders it."""
    return template("answer.md.j2").render(answer_context(summary))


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


STRIDE_POWER_NAMES = {16: "16 B, a quarter of a line", 32: "32 B, half a line",
                      64: "64 B, an odd number of lines"}


def stride_powers_table(found):
    """The column-lines walk by stride as a table: ns a load by a stride's largest power of two,
    a column a footprint."""
    heads = [f"over {target / (1 << 20):,.0f} MiB"
             + (" (within the last-level cache)" if in_cache else "")
             for target, in_cache in zip(found["footprints"], found["in_cache"])]
    rows = ["| a stride's largest power of two | " + " | ".join(heads) + " |",
            "|---|" + "---:|" * len(heads)]
    for entry in found["by_power"]:
        name = STRIDE_POWER_NAMES.get(entry["power"], binary_size(entry["power"]))
        rows.append(f"| {name} | " + " | ".join("" if ns is None else f"{ns:.2f}"
                                                for ns in entry["ns"]) + " |")
    return "\n".join(rows)


def written_page_walks_table(found):
    """What 4 KiB pages add to the column-lines walk by rows, beside the zero-page walks."""
    rows = ["| rows, a page each | stride | 4 KiB pages add | the zero-page walks price |",
            "|---:|---:|---:|---:|"]
    rows += [f"| {entry['rows']:,} | {entry['stride']:,} B | {entry['added_ns']:.2f} | "
             f"{entry['zero_page_ns']:.2f} |" for entry in found["rows"]]
    return "\n".join(rows)


def regions_words(met):
    """The regions-met walk in a sentence, and what it shows."""
    steps = "; ".join(
        (f"from {k['regions']:,} regions on at {k['rows_a_region']} row"
         f"{'s' if k['rows_a_region'] > 1 else ''} a region ({k['rows']:,} rows)"
         if k["regions"] else
         f"nowhere up to {met['most']:,} regions at {k['rows_a_region']} rows a region")
        for k in met["knees"])
    text = (f"on 2 MiB pages, the column loop over one line of each row costs {RISE_FACTOR}x its "
            f"least {steps}; over {binary_size(met['wide'])} of each row, "
            f"{met['width_factor']} times the bytes, {met['wide_ns']:.2f} ns a load at "
            f"{met['most']:,} regions against {met['narrow_ns']:.2f} over one line")
    if met["by_regions_alone"]:
        return (text + ": a pass on these 2 MiB pages pays by the 4 KiB regions its rows lie in, "
                "as on 4 KiB pages past the TLB's reach, not by its rows or its bytes")
    return text + ": these runs do not tell whether a pass pays by its regions, rows or bytes"


def costly_words(costly):
    """The costly strides' findings, with the TLB's set bits as a sentence lists them."""
    if not costly:
        return None
    sets = costly["sets"] and {**costly["sets"],
                               "found": words_of([str(bit) for bit in costly["sets"]["bits"]])}
    return {**costly, "sets": sets}


def headline_prediction_table(model):
    lines = ["| pages | predicted | measured | error |", "|---|---:|---:|---:|"]
    for pages, figures in model["headline"].items():
        lines.append(f"| {binary_size(pages)} | {figures['predicted']:.2f} | "
                     f"{figures['measured']:.2f} | {figures['error']:+.1%} |")
    return "\n".join(lines)


def knees_table(summary):
    lines = ["| limit | measured | row length | from there on | measured across it |",
             "|---|---|---:|---|---|"]
    for knee, measured in zip(summary["knees"], summary["findings"]["knees_measured"]):
        lines.append(f"| {knee['knee']} | {knee['measured']} | {knee['row_bytes']:,.0f} B | "
                     f"{knee['crossing']} | {measured} |")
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


def tlb_context(summary):
    reach = summary["tlb_reach"]
    entries = summary["machine"]["tlb"].get("4KiB", {}).get("L2")
    return {"first_pages": reach["points"][0]["pages"], "last_pages": reach["points"][-1]["pages"],
            "loads": reach["points"][0]["loads"], "knee": reach["knee"],
            "stated": f"cpuid states {entries} entries" if entries else "cpuid states no count"}


def visiting_table(summary):
    """The column pass with its rows visited 1, 2 and 4 apart, ns an element."""
    found = summary["findings"]["visiting"]
    cost = {(p["pages"], p["row_bytes"], p["row_step"]): p["ns_per_element"]
            for p in summary["visiting_order"]}
    lines = ["| pages | row length | " + " | ".join(f"rows {s} apart" for s in found["steps"])
             + " |", "|---|---:|" + "---:|" * len(found["steps"])]
    for pages in ("4KiB", "2MiB"):
        for size in found["lengths"]:
            lines.append(f"| {binary_size(pages)} | {size:,} B | "
                         + " | ".join(f"{cost[(pages, size, s)]:.3f} ns" for s in found["steps"])
                         + " |")
    return {**found, "table": "\n".join(lines)}


def by_hand_effect(found, effect):
    """What one MXCSR bit set by hand did to the subnormal loop's sum, in words: its effect
    where the sum came out zero, what the sum was where not."""
    if found["kind"] == "zero":
        return f"makes the sum 0 (it {effect})"
    return f"leaves the sum {found['kind']}, {found['sum_g']:g}"


def subnormal_context(summary):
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


def cachegrind_context(summary):
    cache = summary["cachegrind"]
    lines = ["| kernel | first-level read misses | per element |", "|---|---:|---:|"]
    for kernel in ("colSum", "rowSum"):
        lines.append(f"| {kernel} | {cache[kernel]['misses']:,} | "
                     f"{cache[kernel]['misses_per_element']:.5f} |")
    return {"geometry": cache["geometry"], "table": "\n".join(lines)}


def absolute_table(summary):
    short = summary["findings"]["benchmarks_short_of_huge_pages"]
    lines = ["| benchmark | time (ms) | GB/s | ns/element | faults/iteration | spread | pages |",
             "|---|---:|---:|---:|---:|---:|---|"]
    for name, entry in summary["benchmarks"].items():
        flag = (huge_page_flag(entry.get("huge_page_share"), short[name])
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


def machines_table(kept):
    """Every kept machine's run beside this one: headlines, the passes behind them, units, how
    well its model held."""
    lines = ["| machine | run | colsum (ms) | rowsum (ms) | colSum / rowSum, written, 4 KiB "
             "| and 2 MiB | rowSum's pass, 4 KiB (ms) | colSum's pass, 2 MiB (ms) | what 4 KiB "
             "pages add to colSum | a fault, its unit (µs) | a load of colsum's pass (ns) | "
             "the TLB's reach (pages) | programs predicted within 15% | the bench, to its "
             "summary (s) |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for entry in kept:
        rowsum = f"{entry['rowsum_ms']:.0f}" if entry["rowsum_ms"] else "not measured"
        reach = f"{entry['tlb_pages']:,}" if entry["tlb_pages"] else "none found"
        took = f"{entry['bench_seconds']:.0f}" if entry.get("bench_seconds") else "not kept"
        sides = entry["sides"]
        passes = (f"{sides['4KiB']['row_ms']:.1f} | {sides['2MiB']['column_ms']:.0f} | "
                  f"{sides['4KiB']['column_ms'] / sides['2MiB']['column_ms']:.2f}x"
                  if sides else "not kept | not kept | not kept")
        lines.append(f"| {entry['key']} ({entry['cpu']}) | "
                     f"{'this run' if entry['this_run'] else 'kept'} | "
                     f"{entry['colsum_ms']:.0f} | {rowsum} | {entry['written']['4KiB']:.2f} | "
                     f"{entry['written']['2MiB']:.2f} | {passes} | "
                     f"{entry['fault_us']:.2f} | {entry['colsum_load_ns']:.2f} | {reach} | "
                     f"{entry['within']} of {entry['predicted']} | {took} |")
    return "\n".join(lines)


def report_context(summary):
    """Everything docs/performance.md shows, as plain data for its template."""
    b = summary["benchmarks"]
    model = summary["model"]
    found = summary["findings"]
    met = found["regions_met"]
    drift = found["headline_drift"]
    zero = summary["ratios"]["colsum_over_rowsum_zero"]
    fast = summary["ratios"]["fastmath_over_plain"]
    shares = summary["pairs_huge_page_share"]
    return {
        **answer_context(summary),
        "matrix_bytes": MATRIX_BYTES, "resamples": BOOTSTRAP_RESAMPLES, "rows": ROWS,
        "headline_table": ratio_table(summary, HEADLINE),
        "wide": found["wide_intervals"], "wide_interval": WIDE_INTERVAL,
        "huge_shares": shares,
        "huge_flag": huge_page_flag(shares["2MiB"], found["pairs_short_of_huge_pages"]),
        "one_figure": {"paired": summary["ratios"]["colsum_over_rowsum_written"]["median"],
                       **found["one_figure"]},
        "breakdown_table": breakdown_table(summary), "breakdown": summary["breakdown"],
        "first_touch_us": b["BM_firstTouch"]["us_per_fault"],
        "programs_table": programs_table(model),
        "units": {"empty_ms": model["units"]["empty_process_ms"], **found["fault_units"]},
        "translation_table": translation_table(model["units"]),
        "stride_spread": found["stride_spread"],
        "costly": costly_words(found["costly_strides"]), "regions_met": met,
        "regions_words": regions_words(met) if met else None,
        "held": found.get("huge_pages_held"),
        "stride_powers": found.get("stride_powers"),
        "stride_powers_table": (stride_powers_table(found["stride_powers"])
                                if found.get("stride_powers") else None),
        "written_page_walks": found.get("written_page_walks"), "walked_ns": WALKED_NS,
        "written_page_walks_table": (written_page_walks_table(found["written_page_walks"])
                                     if found.get("written_page_walks") else None),
        "priced_low": [f"`{name}`" for name in found["opening"]["priced_low"]],
        "headline_prediction_table": headline_prediction_table(model),
        "headline_drift": (f" (this run: the row stream over "
                           f"{binary_size(drift['footprint_bytes'])} on 4 KiB pages cost "
                           f"{drift['among_pairs_ns']:.3f} ns a load among the pair processes, "
                           f"{drift['among_programs_ns']:.3f} ns among the programs)"),
        "sweep": {**found["sweep"], "shares": summary["sweep_huge_page_share"],
                  "huge_flag": huge_page_flag(summary["sweep_huge_page_share"]["2MiB"],
                                              found["sweep"]["short_of_huge_pages"])},
        "knees_table": knees_table(summary), "no_step": NO_STEP,
        "tolerance": SWEEP_TOLERANCE, "holds_share": SWEEP_SHARE,
        "fit_table": fit_table(model["sweep"]["fit"]),
        "missed_table": missed_table(model["sweep"]["fit"]),
        "translation_test": found["translation_test"], "lines_test": found["lines_test"],
        "cache_reach": model["cache_reach"], "latency_step": LATENCY_STEP,
        "last_level_bytes": summary["machine"]["caches"][-1]["bytes"],
        "tlb": tlb_context(summary), "rise_factor": RISE_FACTOR,
        "visiting": visiting_table(summary),
        "zero": {"median": zero["median"], "interval": interval(zero["ci95"], 2),
                 "processes": zero["processes"],
                 "rounds": found["ratios"]["colsum_over_rowsum_zero"]["rounds_a_process"],
                 "mappings": found["zero_mappings"],
                 "gb_per_s": b["BM_rowSum/zero"]["gb_per_s"], "states": zero.get("host_states")},
        "other_ratios_table": ratio_table(summary, [name for name in summary["ratios"]
                                                    if name not in HEADLINE]),
        "widest_name": WIDEST, "widest_loads": summary["widest_loads"],
        "fastmath": {"median": fast["median"], "interval": interval(fast["ci95"]),
                     **found["fastmath"]},
        "subnormal": subnormal_context(summary), "cachegrind": cachegrind_context(summary),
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
        "counters": summary["machine"].get("hardware counters"),
        "limits": found.get("limits"),
        "kept": found["machines"], "machines_table": machines_table(found["machines"]),
    }


def render_markdown(summary):
    """docs/performance.md, from its template."""
    return template("performance.md.j2").render(report_context(summary)).rstrip("\n") + "\n"


def readme_section(summary, plot, sweep_plot, report):
    """The README's Performance section, from its template."""
    programs = summary["model"]["programs"]
    opening = summary["findings"]["opening"]
    rows = ["| ratio | median | 95% interval |", "|---|---:|---:|"]
    for name in HEADLINE:
        r = summary["ratios"][name]
        rows.append(f"| `{name}`: {RATIOS[name]} | {r['median']:.3f} | {interval(r['ci95'])} |")
    return template("readme.md.j2").render({
        "colsum": programs["colsum"], "rowsum": programs["rowsum"],
        "process_ratio": opening["process_ratio"],
        "written": summary["model"]["headline"], "added": added_words(opening["added"]),
        "within": opening["within"], "predicted": opening["predicted"],
        "tolerance": SWEEP_TOLERANCE, "headline_table": "\n".join(rows),
        "fit": summary["model"]["sweep"]["fit"],
        "plot": plot, "sweep_plot": sweep_plot, "report": report})


def with_readme_section(text, section):
    """TEXT, a README, with SECTION between its two markers."""
    before, rest = text.split(README_BEGIN, 1)
    _, after = rest.split(README_END, 1)
    return f"{before}{README_BEGIN}\n{section}{README_END}{after}"


def render(args):
    """The render stage: the report, its pictures and the README's section, from one summary.
    With --out DIR they are DIR/performance.md, its pictures beside it and
    DIR/readme-section.md; otherwise where --markdown, --plot and --sweep-plot say, with the
    section written into --readme."""
    summary = read_json(args.summary)
    if args.out:
        out = Path(args.out)
        markdown, plot, sweep_plot = (out / "performance.md", out / "performance.png",
                                      out / "performance-sweep.png")
    else:
        markdown, plot, sweep_plot = Path(args.markdown), Path(args.plot), Path(args.sweep_plot)
    markdown.parent.mkdir(parents=True, exist_ok=True)
    markdown.write_text(render_markdown(summary), encoding="utf-8")
    render_plot(summary, plot)
    render_sweep_plot(summary, sweep_plot)
    if args.out:
        section = readme_section(summary, Path("docs") / plot.name, Path("docs") / sweep_plot.name,
                                 Path("docs") / markdown.name)
        (Path(args.out) / "readme-section.md").write_text(section, encoding="utf-8")
    elif args.readme:
        readme = Path(args.readme)
        root = readme.parent
        section = readme_section(summary, plot.relative_to(root), sweep_plot.relative_to(root),
                                 markdown.relative_to(root))
        readme.write_text(with_readme_section(readme.read_text(encoding="utf-8"), section),
                          encoding="utf-8")
