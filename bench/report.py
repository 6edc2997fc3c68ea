#!/usr/bin/python3
"""The performance report's measurements that are not Google Benchmark's, the summary of
all of them, and the report rendered from that summary alone.

  report.py programs   --programs COLSUM COLSUM_FASTMATH --rounds N --out programs.json
  report.py cachegrind --program COLSUM --runner KERNEL_RUNNER --out cachegrind.json
  report.py summarize  --bench-json B --pairs-json P --programs-json G --cachegrind-json C
                       --compiler TEXT --suite-seconds S --out summary.json
  report.py render     --summary summary.json --markdown M --plot PNG [--readme README]
"""

import argparse
import json
import os
import platform
import random
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

ELEMENTS = 4000 * 30000
READ_LIMIT = "BM_readLimit"
BENCHMARKS = ["BM_rowSum/zero", "BM_colSum/zero",
              "BM_rowSum/written", "BM_colSum/written", "BM_read16/written",
              "BM_rowSum/written_huge_pages", "BM_colSum/written_huge_pages",
              "BM_read16/written_huge_pages", READ_LIMIT, "BM_firstTouch"]
# A fixed first-level data cache, 32 KiB, 8-way, 64-byte lines: the same counts on any machine.
CACHE_GEOMETRY = ["--cache-sim=yes", "--I1=32768,8,64", "--D1=32768,8,64",
                  "--LL=8388608,16,64"]

# What each ratio of the summary means, as the report and the README say it.
RATIOS = {
    "colsum_over_rowsum_zero": "colSum's time over rowSum's, on the untouched zero-page Matrix",
    "colsum_over_rowsum_written": "colSum's time over rowSum's, on written memory, 4 KiB pages",
    "colsum_over_rowsum_written_huge_pages":
        "colSum's time over rowSum's, on written memory, 2 MiB pages",
    "colsum_written_small_over_huge_pages":
        "colSum's time on 4 KiB pages over its time on 2 MiB pages (the TLB)",
    "colsum_zero_over_written":
        "colSum's time on the zero-page Matrix over its time on written memory (the zero page)",
    "rowsum_written_over_read_limit":
        "rowSum's bandwidth on written memory (4 KiB pages) as a share of the read limit",
    "rowsum_written_over_read16":
        "rowSum's bandwidth as a share of the 16-byte read loop's, both on 4 KiB pages",
    "read16_small_over_huge_pages":
        "the 16-byte read loop's bandwidth on 4 KiB pages as a share of that on 2 MiB pages",
    "read16_over_read_limit":
        "the 16-byte read loop's bandwidth as a share of the widest loads', both on 2 MiB pages",
    "fastmath_over_plain": "colsum_fastmath's time over colsum's, whole processes",
    "colsum_d1_misses_per_element": "colSum's simulated first-level read misses per element",
    "rowsum_d1_misses_per_element": "rowSum's simulated first-level read misses per element",
}


def quartiles(samples):
    q1, median, q3 = statistics.quantiles(samples, n=4, method="inclusive")
    return {"median": median, "q1": q1, "q3": q3}


def pin():
    """One core for the whole run, where taskset is there."""
    return ["taskset", "-c", str(os.cpu_count() - 1)] if shutil.which("taskset") else []


def run_programs(args):
    """colsum and colsum_fastmath as whole processes, one of each per round in random order:
    each round's ratio is one sample."""
    plain, fastmath = args.programs
    seconds = {plain: [], fastmath: []}
    ratios = []
    for _ in range(args.rounds):
        order = [plain, fastmath]
        random.shuffle(order)
        took = {}
        for program in order:
            start = time.perf_counter()
            subprocess.run(pin() + [program], check=True, stdout=subprocess.DEVNULL)
            took[program] = time.perf_counter() - start
        for program, value in took.items():
            seconds[program].append(value)
        ratios.append(took[fastmath] / took[plain])
    result = {"rounds": args.rounds,
              "median_ms": {Path(p).name: statistics.median(s) * 1e3 for p, s in seconds.items()},
              "fastmath_over_plain": quartiles(ratios)}
    Path(args.out).write_text(json.dumps(result, indent=2) + "\n", encoding="utf-8")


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
    result = {
        "geometry": " ".join(CACHE_GEOMETRY[1:]),
        "colSum": cachegrind_counts([args.program], {"main", "colSum(int (*) [30000])"}),
        "rowSum": cachegrind_counts([args.runner, "rowSum"], {"rowSum(int (*) [30000])"}),
    }
    Path(args.out).write_text(json.dumps(result, indent=2) + "\n", encoding="utf-8")


def machine(compiler):
    model = "unknown"
    with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    thp = Path("/sys/kernel/mm/transparent_hugepage/enabled")
    return {"CPU": model, "cores": str(os.cpu_count()), "kernel": platform.release(),
            "compiler": compiler,
            "transparent huge pages": thp.read_text(encoding="utf-8").strip()
            if thp.exists() else "n/a"}


def summarize(args):
    bench = json.loads(Path(args.bench_json).read_text(encoding="utf-8"))
    pairs = json.loads(Path(args.pairs_json).read_text(encoding="utf-8"))
    programs = json.loads(Path(args.programs_json).read_text(encoding="utf-8"))
    cache = json.loads(Path(args.cachegrind_json).read_text(encoding="utf-8"))

    found = {}
    for entry in bench["benchmarks"]:
        if entry.get("run_type") == "aggregate":
            found.setdefault(entry["run_name"], {})[entry["aggregate_name"]] = entry
    missing = [name for name in BENCHMARKS if name not in found]
    if missing:
        raise SystemExit(f"benchmarks missing from the report: {missing}")
    benchmarks = {}
    for name in BENCHMARKS:
        median = found[name]["median"]
        benchmarks[name] = {"ms": median["real_time"], "gbs": median["bytes_per_second"] / 1e9,
                            "ns_per_element": median["ns_per_element"],
                            "faults_per_iteration": median["faults_per_iteration"],
                            "cv": found[name]["cv"]["real_time"],
                            "label": median.get("label", "")}

    ratios = dict(pairs["ratios"])
    ratios["fastmath_over_plain"] = programs["fastmath_over_plain"]
    for kernel in ("colSum", "rowSum"):
        exact = cache[kernel]["misses_per_element"]
        ratios[f"{kernel.lower()}_d1_misses_per_element"] = {"median": exact, "q1": exact,
                                                              "q3": exact}
    summary = {
        "ratios": ratios,
        "read_limit_benchmark": READ_LIMIT,
        "read_limit_gbs": benchmarks[READ_LIMIT]["gbs"],
        "read_limit_loads": pairs["read_limit_loads"],
        "huge_page_share": pairs["huge_page_share"],
        "pair_rounds": min(ratio["rounds"] for ratio in pairs["ratios"].values()),
        "benchmarks": benchmarks,
        "programs": programs,
        "cachegrind": cache,
        "machine": machine(args.compiler),
        "suite_seconds": args.suite_seconds,
    }
    Path(args.out).write_text(json.dumps(summary, indent=2) + "\n", encoding="utf-8")


def figure(summary, name):
    r = summary["ratios"][name]
    digits = 5 if name.endswith("_per_element") else 3
    return f"{r['median']:.{digits}f}", f"{r['q1']:.{digits}f} to {r['q3']:.{digits}f}"


def render_markdown(summary):
    b = summary["benchmarks"]
    r = {name: value["median"] for name, value in summary["ratios"].items()}
    programs = summary["programs"]
    cache = summary["cachegrind"]
    huge = summary["huge_page_share"]
    lines = ["# Performance", "",
             "Produced by `./scripts/bench` from `build/release/bench-results/summary.json`, "
             "which holds every figure below. Each ratio is the median of per-pass ratios: in "
             "one process the two sides run in turn, one pass each per round in an order drawn "
             f"at random (at least {summary['pair_rounds']} rounds each; the programs "
             f"{programs['rounds']} rounds of one run each), so that the machine's drift "
             "reaches both alike; the interquartile range of the per-pass ratios beside it.", ""]
    if huge < 0.9:
        lines += [f"**The kernel gave only {huge:.0%} of the 2 MiB-page Matrix huge pages**, so "
                  "its figures are largely 4 KiB ones.", ""]

    lines += ["## Headline ratios", "", "| ratio | what | median | interquartile range |",
              "|---|---|---:|---:|"]
    for name in ("colsum_over_rowsum_zero", "colsum_over_rowsum_written",
                 "colsum_over_rowsum_written_huge_pages", "rowsum_written_over_read_limit",
                 "fastmath_over_plain"):
        median, spread = figure(summary, name)
        lines.append(f"| `{name}` | {RATIOS[name]} | {median} | {spread} |")

    lines += ["", "## What column order costs, taken apart", "",
              "| part | measured as | figure |", "|---|---|---:|",
              f"| cache lines | simulated first-level read misses per element (cachegrind, "
              f"{cache['geometry']}): colSum {r['colsum_d1_misses_per_element']:.4f}, rowSum "
              f"{r['rowsum_d1_misses_per_element']:.4f} | "
              f"{r['colsum_d1_misses_per_element'] / r['rowsum_d1_misses_per_element']:.2f}x |",
              f"| the TLB | colSum on written memory, 4 KiB pages over 2 MiB pages | "
              f"{r['colsum_written_small_over_huge_pages']:.2f}x |",
              f"| the zero page | colSum on the untouched Matrix over written memory | "
              f"{r['colsum_zero_over_written']:.2f}x |",
              f"| page faults | first touch of 480 MB: {b['BM_firstTouch']['faults_per_iteration']:.0f}"
              f" faults | {b['BM_firstTouch']['ms']:.0f} ms |", "",
              "Down the columns every read is of a line not read before in the pass: one miss "
              "per 16-byte read, against one per 64-byte line along the rows. On written memory "
              "with 2 MiB pages, where the TLB hardly enters, colSum takes "
              f"{r['colsum_over_rowsum_written_huge_pages']:.2f}x rowSum's time for those 4x "
              "the misses, since along the rows the prefetcher hides most of them; 4 KiB pages "
              f"add a TLB miss per row step ({r['colsum_over_rowsum_written']:.2f}x). The untouched "
              "Matrix is one physical zero page mapped 117,188 times, always in cache, so there "
              f"colSum's cost is the TLB's ({r['colsum_over_rowsum_zero']:.2f}x).", "",
              f"A run of `colsum` is {b['BM_firstTouch']['ms']:.0f} ms of page faults that map "
              f"the zero page (`BM_firstTouch`), then its pass: a row-order pass over those "
              f"pages would take {b['BM_rowSum/zero']['ms']:.0f} ms, column order adds "
              f"{b['BM_colSum/zero']['ms'] - b['BM_rowSum/zero']['ms']:.0f} ms. Together "
              f"{b['BM_firstTouch']['ms'] + b['BM_colSum/zero']['ms']:.0f} ms, against a measured "
              f"median of {programs['median_ms']['colsum']:.0f} ms for the whole process."]

    lines += ["", "## The read limit", "",
              f"`{summary['read_limit_benchmark']}` reads a written Matrix-sized buffer on 2 MiB "
              f"pages with the widest loads this CPU has ({summary['read_limit_loads']}), chosen "
              f"at run time: {summary['read_limit_gbs']:.2f} GB/s. rowSum on written memory "
              f"reaches {r['rowsum_written_over_read_limit']:.0%} of it; the gap, taken apart "
              "(the three shares multiply to about the whole):", "",
              "| step | share |", "|---|---:|"]
    for name in ("rowsum_written_over_read16", "read16_small_over_huge_pages",
                 "read16_over_read_limit"):
        lines.append(f"| {RATIOS[name]} | {r[name]:.3f} |")

    lines += ["", "## Absolute figures", "",
              "Google Benchmark, medians over repetitions; these drift with the machine's load, "
              "which the ratios above do not.", "",
              "| benchmark | time (ms) | GB/s | ns/element | faults/iteration | spread | pages |",
              "|---|---:|---:|---:|---:|---:|---|"]
    for name, entry in b.items():
        lines.append(f"| `{name}` | {entry['ms']:.1f} | {entry['gbs']:.2f} | "
                     f"{entry['ns_per_element']:.3f} | {entry['faults_per_iteration']:.0f} | "
                     f"{entry['cv']:.1%} | {entry['label']} |")

    lines += ["", f"## Whole programs ({programs['rounds']} paired rounds)", "",
              "| program | median (ms) |", "|---|---:|"]
    lines += [f"| `{name}` | {ms:.1f} |" for name, ms in programs["median_ms"].items()]
    median, spread = figure(summary, "fastmath_over_plain")
    lines += ["", f"`colsum_fastmath` / `colsum`: {median} ({spread}): the fast-math start-up "
              "changes nothing that the programs measure.",
              "", f"The whole run took {summary['suite_seconds']:.0f} s.",
              "", "## Machine", "", "| | |", "|---|---|"]
    lines += [f"| {key} | {value} |" for key, value in summary["machine"].items()]
    return "\n".join(lines) + "\n"


def render_plot(summary, path):
    import matplotlib  # pylint: disable=import-outside-toplevel
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt  # pylint: disable=import-outside-toplevel

    b = summary["benchmarks"]
    r = summary["ratios"]
    fig, (run, parts) = plt.subplots(1, 2, figsize=(12, 4.4),
                                     gridspec_kw={"width_ratios": [1.2, 1]})

    # Left: where a run of colsum goes.
    faults = b["BM_firstTouch"]["ms"]
    row_pass = b["BM_rowSum/zero"]["ms"]
    column_extra = max(b["BM_colSum/zero"]["ms"] - row_pass, 0)
    segments = [("page faults mapping the zero page", faults, "#9bbb59"),
                ("a row-order pass over those pages", row_pass, "#7f9fbf"),
                ("what column order adds", column_extra, "#c0504d")]
    left = 0
    for label, width, colour in segments:
        run.barh(["colsum, taken apart"], [width], left=left, color=colour, label=label)
        run.text(left + width / 2, 0, f"{width:.0f}", ha="center", va="center", color="white")
        left += width
    measured = summary["programs"]["median_ms"]["colsum"]
    run.barh(["colsum, measured"], [measured], color="#595959")
    run.text(measured / 2, 1, f"{measured:.0f}", ha="center", va="center", color="white")
    run.set_xlabel("ms")
    run.set_title("A run of colsum")
    run.legend(loc="upper center", bbox_to_anchor=(0.5, -0.18), ncol=1, frameon=False)
    run.invert_yaxis()

    # Right: column order over row order, part by part.
    labels = ["cache lines\n(misses/element)", "written\n2 MiB pages", "written\n4 KiB pages",
              "zero pages"]
    values = [r["colsum_d1_misses_per_element"]["median"] /
              r["rowsum_d1_misses_per_element"]["median"],
              r["colsum_over_rowsum_written_huge_pages"]["median"],
              r["colsum_over_rowsum_written"]["median"],
              r["colsum_over_rowsum_zero"]["median"]]
    errors = [[0, *(r[n]["median"] - r[n]["q1"] for n in
                    ("colsum_over_rowsum_written_huge_pages", "colsum_over_rowsum_written",
                     "colsum_over_rowsum_zero"))],
              [0, *(r[n]["q3"] - r[n]["median"] for n in
                    ("colsum_over_rowsum_written_huge_pages", "colsum_over_rowsum_written",
                     "colsum_over_rowsum_zero"))]]
    bars = parts.bar(labels, values, yerr=errors, capsize=4,
                     color=["#8064a2", "#7f9fbf", "#c0504d", "#9bbb59"])
    parts.bar_label(bars, fmt="%.2f", padding=6)
    parts.axhline(1.0, color="black", linewidth=0.8)
    parts.set_ylabel("colSum / rowSum")
    parts.set_ylim(0, max(values) * 1.25)
    parts.set_title("Column order over row order")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


README_BEGIN = "<!-- performance: written by scripts/bench -->"
README_END = "<!-- performance: end -->"


def refresh_readme(readme, summary, plot, report):
    """The picture and the headline ratios between the README's two markers."""
    text = readme.read_text(encoding="utf-8")
    before, rest = text.split(README_BEGIN, 1)
    _, after = rest.split(README_END, 1)
    root = readme.parent
    rows = ["| ratio | median | interquartile range |", "|---|---:|---:|"]
    for name in ("colsum_over_rowsum_zero", "colsum_over_rowsum_written",
                 "colsum_over_rowsum_written_huge_pages", "rowsum_written_over_read_limit",
                 "fastmath_over_plain", "colsum_d1_misses_per_element",
                 "rowsum_d1_misses_per_element"):
        median, spread = figure(summary, name)
        rows.append(f"| `{name}`: {RATIOS[name]} | {median} | {spread} |")
    section = (f"![performance]({plot.relative_to(root)})\n\n" + "\n".join(rows) + "\n\n"
               f"Read limit (`{summary['read_limit_benchmark']}`, "
               f"{summary['read_limit_loads']} loads on 2 MiB pages): "
               f"{summary['read_limit_gbs']:.2f} GB/s. Full report, with the cost of column "
               f"order taken apart: [{report.relative_to(root)}]({report.relative_to(root)}).\n")
    readme.write_text(f"{before}{README_BEGIN}\n{section}{README_END}{after}", encoding="utf-8")


def render(args):
    summary = json.loads(Path(args.summary).read_text(encoding="utf-8"))
    markdown = Path(args.markdown)
    markdown.parent.mkdir(parents=True, exist_ok=True)
    markdown.write_text(render_markdown(summary), encoding="utf-8")
    render_plot(summary, Path(args.plot))
    if args.readme:
        refresh_readme(Path(args.readme), summary, Path(args.plot), markdown)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    stages = parser.add_subparsers(dest="stage", required=True)
    programs = stages.add_parser("programs")
    programs.add_argument("--programs", required=True, nargs=2)
    programs.add_argument("--rounds", type=int, default=25)
    programs.add_argument("--out", required=True)
    cache = stages.add_parser("cachegrind")
    cache.add_argument("--program", required=True)
    cache.add_argument("--runner", required=True)
    cache.add_argument("--out", required=True)
    summary = stages.add_parser("summarize")
    for option in ("--bench-json", "--pairs-json", "--programs-json", "--cachegrind-json",
                   "--compiler", "--out"):
        summary.add_argument(option, required=True)
    summary.add_argument("--suite-seconds", required=True, type=float)
    rendering = stages.add_parser("render")
    for option in ("--summary", "--markdown", "--plot"):
        rendering.add_argument(option, required=True)
    rendering.add_argument("--readme")
    args = parser.parse_args()
    {"programs": run_programs, "cachegrind": run_cachegrind, "summarize": summarize,
     "render": render}[args.stage](args)


if __name__ == "__main__":
    main()
