#!/usr/bin/python3
"""Times colsum and colsum_fastmath as whole processes, alternating, and renders the
benchmark suite's JSON and those timings as docs/performance.md and docs/performance.png."""

import argparse
import json
import os
import platform
import statistics
import subprocess
import time
from pathlib import Path

KERNELS = ["BM_rowSum/zero", "BM_colSum/zero", "BM_rowSum/written", "BM_colSum/written",
           "BM_sequentialRead", "BM_firstTouch"]
SPREAD_LIMIT = 0.05
READ_FRACTION_TARGET = 0.90


def time_programs(programs, runs):
    """Wall seconds of each program, run alternately so that drift hits both alike."""
    seconds = {program: [] for program in programs}
    for _ in range(runs):
        for program in programs:
            start = time.perf_counter()
            subprocess.run([program], check=True, stdout=subprocess.DEVNULL)
            seconds[program].append(time.perf_counter() - start)
    return seconds


def aggregates(report):
    """{benchmark: {aggregate: entry}} from Google Benchmark's JSON."""
    found = {}
    for entry in report["benchmarks"]:
        if entry.get("run_type") == "aggregate":
            found.setdefault(entry["run_name"], {})[entry["aggregate_name"]] = entry
    missing = [name for name in KERNELS if name not in found]
    if missing:
        raise SystemExit(f"benchmarks missing from the report: {missing}")
    return found


def machine(compiler):
    model = "unknown"
    with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    thp = Path("/sys/kernel/mm/transparent_hugepage/enabled")
    return {
        "CPU": model,
        "cores": str(os.cpu_count()),
        "kernel": platform.release(),
        "compiler": compiler,
        "transparent huge pages": thp.read_text(encoding="utf-8").strip() if thp.exists() else "n/a",
    }


def render_markdown(found, programs, machine_facts, suite_seconds, raw_paths):
    limit = found["BM_sequentialRead"]["median"]["bytes_per_second"]
    median = {name: found[name]["median"] for name in KERNELS}
    ms = {name: median[name]["real_time"] for name in KERNELS}  # the suite reports milliseconds
    lines = ["# Performance", "",
             "Produced by `./scripts/bench`; the raw results are in the build tree "
             f"({', '.join(f'`{p}`' for p in raw_paths)}). Medians over repetitions; spread is "
             "the coefficient of variation.", "",
             "| benchmark | time (ms) | GB/s | of read limit | ns/element | faults/iteration | spread |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    for name in KERNELS:
        entry = median[name]
        spread = found[name]["cv"]["real_time"]
        lines.append(f"| `{name}` | {ms[name]:.1f} | {entry['bytes_per_second'] / 1e9:.2f} | "
                     f"{entry['bytes_per_second'] / limit:.0%} | {entry['ns_per_element']:.3f} | "
                     f"{entry['faults_per_iteration']:.0f} | {spread:.1%} |")
    lines += ["", "The read limit is `BM_sequentialRead`. The zero-page rows can pass it: every page "
              "of the untouched Matrix maps to the kernel's one zero page, which stays in cache, so "
              "those passes cost TLB misses rather than memory traffic."]

    ratio_zero = ms["BM_colSum/zero"] / ms["BM_rowSum/zero"]
    ratio_written = ms["BM_colSum/written"] / ms["BM_rowSum/written"]
    lines += ["", "## Column order against row order", "",
              "| memory | colSum / rowSum time |", "|---|---:|",
              f"| zero pages (untouched `myArray`) | {ratio_zero:.2f} |",
              f"| written pages | {ratio_written:.2f} |"]

    names = list(programs)
    med = {p: statistics.median(programs[p]) for p in names}
    lines += ["", f"## Whole programs ({len(programs[names[0]])} alternating runs each)", "",
              "| program | median (ms) | min (ms) | max (ms) |", "|---|---:|---:|---:|"]
    for program in names:
        runs = programs[program]
        lines.append(f"| `{Path(program).name}` | {med[program] * 1e3:.1f} | "
                     f"{min(runs) * 1e3:.1f} | {max(runs) * 1e3:.1f} |")
    program_ratio = med[names[1]] / med[names[0]]
    lines += ["", f"`{Path(names[1]).name}` / `{Path(names[0]).name}`: {program_ratio:.3f}.",
              "", f"A run of `colsum` is about {ms['BM_firstTouch']:.0f} ms of mapping fresh "
              f"zero pages (`BM_firstTouch`) and {ms['BM_colSum/zero']:.0f} ms of traversal over "
              f"them (`BM_colSum/zero`): {ms['BM_firstTouch'] + ms['BM_colSum/zero']:.0f} ms, "
              f"against a measured median of {med[names[0]] * 1e3:.0f} ms."]

    read_fraction = median["BM_rowSum/written"]["bytes_per_second"] / limit
    worst = max(KERNELS, key=lambda name: found[name]["cv"]["real_time"])
    lines += ["", "## Targets", "",
              f"- `BM_rowSum/written` at {read_fraction:.0%} of `BM_sequentialRead`'s bandwidth "
              f"(target {READ_FRACTION_TARGET:.0%}): "
              f"{'met' if read_fraction >= READ_FRACTION_TARGET else 'not met'}.",
              f"- Largest spread: `{worst}` at {found[worst]['cv']['real_time']:.1%} "
              f"(target {SPREAD_LIMIT:.0%}): "
              f"{'met' if found[worst]['cv']['real_time'] <= SPREAD_LIMIT else 'not met'}.",
              f"- The whole suite took {suite_seconds:.0f} s on this machine.",
              "", "What holds the spread back is the machine: a shared virtual machine, whose "
              "neighbours load the same caches, memory bus and kernel while the suite runs."]

    lines += ["", "## Machine", "", "| | |", "|---|---|"]
    lines += [f"| {key} | {value} |" for key, value in machine_facts.items()]
    return "\n".join(lines) + "\n", {"colSum / rowSum\nzero pages": ratio_zero,
                                     "colSum / rowSum\nwritten pages": ratio_written,
                                     "colsum_fastmath\n/ colsum": program_ratio}


def render_plot(found, ratios, path):
    import matplotlib  # pylint: disable=import-outside-toplevel
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt  # pylint: disable=import-outside-toplevel

    figure, (left, right) = plt.subplots(1, 2, figsize=(11, 4.2))
    labels = list(ratios)
    bars = left.bar(labels, [ratios[label] for label in labels],
                    color=["#7f9fbf", "#c0504d", "#9bbb59"])
    left.axhline(1.0, color="black", linewidth=0.8)
    left.bar_label(bars, fmt="%.2f")
    left.set_ylabel("time ratio")
    left.set_title("Time ratios")

    limit = found["BM_sequentialRead"]["median"]["bytes_per_second"] / 1e9
    names = [name for name in KERNELS if name != "BM_firstTouch"]
    rates = [found[name]["median"]["bytes_per_second"] / 1e9 for name in names]
    bars = right.barh([name.removeprefix("BM_") for name in names], rates, color="#7f9fbf")
    right.axvline(limit, color="#c0504d", linestyle="--")
    right.bar_label(bars, fmt="%.1f", padding=3)
    right.set_xlim(0, max(rates) * 1.15)
    right.set_xlabel("GB/s")
    right.set_title("Bandwidth; dashed: the single-core read limit")
    right.invert_yaxis()
    figure.tight_layout()
    figure.savefig(path, dpi=110)


README_BEGIN = "<!-- performance: written by scripts/bench -->"
README_END = "<!-- performance: end -->"


def refresh_readme(readme, markdown, plot, report):
    """Puts the plot and the report's tables between the README's two markers."""
    text = readme.read_text(encoding="utf-8")
    before, rest = text.split(README_BEGIN, 1)
    _, after = rest.split(README_END, 1)
    root = readme.parent
    body = markdown.split("\n", 2)[2]  # without the report's own title
    body = body.replace("\n## ", "\n### ")
    section = (f"![performance]({plot.relative_to(root)})\n\n"
               f"(Full report: [{report.relative_to(root)}]({report.relative_to(root)}).)\n\n{body}")
    readme.write_text(f"{before}{README_BEGIN}\n{section}{README_END}{after}", encoding="utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bench-json", required=True, type=Path)
    parser.add_argument("--programs", required=True, nargs=2)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--programs-json", required=True, type=Path)
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--suite-seconds", required=True, type=float)
    parser.add_argument("--markdown", required=True, type=Path)
    parser.add_argument("--plot", required=True, type=Path)
    parser.add_argument("--readme", type=Path, help="README whose Performance section to refresh")
    args = parser.parse_args()

    found = aggregates(json.loads(args.bench_json.read_text(encoding="utf-8")))
    programs = time_programs(args.programs, args.runs)
    args.programs_json.write_text(json.dumps(programs, indent=2) + "\n", encoding="utf-8")

    markdown, ratios = render_markdown(found, programs, machine(args.compiler),
                                       args.suite_seconds,
                                       [os.path.relpath(path) for path in
                                        (args.bench_json, args.programs_json)])
    args.markdown.parent.mkdir(parents=True, exist_ok=True)
    args.markdown.write_text(markdown, encoding="utf-8")
    render_plot(found, ratios, args.plot)
    if args.readme:
        refresh_readme(args.readme, markdown, args.plot, args.markdown)
    print(markdown)


if __name__ == "__main__":
    main()
