#!/usr/bin/python3
"""check_report_pipeline.py BIN_DIR README WORK: every stage of ./scripts/bench, each as briefly
as it runs (one sweep, one repeat of a benchmark, two rounds), on this machine, and their real
output through `python3 -m report summarize`, and published as ./scripts/bench publishes it
(scripts/publish.sh), into a tree in WORK. Fails where a stage fails, where the run is not kept
among that tree's machines,
where a unit walk's least is above its median, or where the summary lacks a unit the programs
are predicted from, a predicted program, the headline's prediction, a sweep point's
prediction, or the knees it looks for (the TLB's reach and the last-level cache's), or the
report does not say what it found of each (whether the TLB holds huge pages whole among them),
where a unit walk's shape is not what it states (its strides, its loads, its lines, its
windows),
uses a term before it defines it, or its first screen does not show colsum and rowsum as the
summary has them. No time is judged."""

import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from report.machines import SWEEP_FIELDS
from report.model import headline_ratios, sweep_model
from report.predict import largest_power_of_two, walks_lacking

bin_dir, readme, work = (Path(arg) for arg in sys.argv[1:4])
work.mkdir(parents=True, exist_ok=True)
tree = work / "tree"
shutil.rmtree(tree, ignore_errors=True)
(tree / "docs" / "machines").mkdir(parents=True)
bench = bin_dir / "bench"
report = [sys.executable, "-m", "report"]
env = {**os.environ, "PYTHONPATH": str(Path(__file__).parent), "PYTHONDONTWRITEBYTECODE": "1"}
scripts = Path(__file__).parent.parent / "scripts"
# The walks among the pair processes and the sweep's runs leave out what ./scripts/bench has
# them leave out.
written_pass_walks = subprocess.run(
    ["bash", "-c", 'source "$1" && printf "%s\\n" "${written_pass_walks[@]}"', "-",
     scripts / "pairs.sh"], capture_output=True, text=True, check=True).stdout.split()


def stage(*command):
    """Runs one stage; its own message is the failure's."""
    done = subprocess.run([str(part) for part in command], env=env, capture_output=True,
                          text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"{' '.join(str(part) for part in command[:3])} failed ({done.returncode}):\n"
                 f"{done.stdout[-2000:]}{done.stderr[-2000:]}")


stage(bench / "traversal_bench", "--benchmark_min_time=0.001", "--benchmark_repetitions=2",
      f"--benchmark_out={work / 'traversal_bench.json'}", "--benchmark_out_format=json")
stage(bench / "traversal_pairs", "--seconds-per-ratio", "0", "--max-rounds", "2",
      "--out", work / "pairs-1.json")
stage(bench / "unit_walks", "--repeats", "1", *written_pass_walks,
      "--out", work / "units-pairs-1.json")
stage(*report, "programs", "--programs", bin_dir / "colsum", bin_dir / "colsum_fastmath",
      "--phases", bench / "colsum_phases",
      "--subnormal", bench / "subnormal_plain", bench / "subnormal_fastmath",
      "--units", bench / "unit_process", "--unit-walks", bench / "unit_walks",
      "--predicted", *(bench / "predicted-programs.txt").read_text(encoding="utf-8").split(),
      "--rounds", "3", "--fewest-rounds", "2", "--seconds", "0", "--out", work / "programs.json")
stage(bench / "sweep", "--seconds-per-point", "0", "--seed", "1", "--out", work / "sweep-1.json")
stage(bench / "unit_walks", "--repeats", "1", *written_pass_walks,
      "--out", work / "units-sweep-1.json")
stage(*report, "cachegrind", "--program", bin_dir / "colsum",
      "--runner", bin_dir / "tests" / "colsum_kernel_runner", "--out", work / "cachegrind.json")
stage(*report, "summarize", "--bench-json", work / "traversal_bench.json",
      "--pairs-json", work / "pairs-1.json", "--pair-unit-walks", work / "units-pairs-1.json",
      "--programs-json", work / "programs.json",
      "--cachegrind-json", work / "cachegrind.json", "--sweep-json", work / "sweep-1.json",
      "--sweep-unit-walks", work / "units-sweep-1.json",
      "--compiler", "the build's", "--pinned-core", "0", "--suite-seconds", "1",
      "--stage-start", "building", "0", "--stage-start", "measuring", "1",
      "--machines", tree / "docs" / "machines", "--out", work / "summary.json")
# Published as ./scripts/bench publishes a run, into a tree of the README and a docs/machines/
# that has seen no machine: the run must be kept there.
readme_copy = tree / "README.md"
readme_copy.write_text(readme.read_text(encoding="utf-8"), encoding="utf-8")
publish = scripts / "publish.sh"
stage("bash", "-c", 'source "$1" && report=("${@:4}") && publish_run "$2" "$3" && [[ $kept ]]',
      "-", publish, tree, work / "summary.json", *report)
markdown = tree / "docs" / "performance.md"

summary = json.loads((work / "summary.json").read_text(encoding="utf-8"))
text = markdown.read_text(encoding="utf-8")
faults = []
model = summary["model"]
units = model["units"]
# Each set of units holds every walk its passes are priced from, each point a measured cost.
written_walks = ("translation", "column_lines", "row_stream")
for unit_set, memory, walks in (("units", "zero", ("translation", "address_walk", "row_stream")),
                                ("headline_units", "written", written_walks),
                                ("sweep_units", "written", written_walks)):
    found = model[unit_set]
    lacking = walks_lacking(found, memory) + [
        walk for walk in walks
        if not found.get(walk) or not all(isinstance(p["ns_per_load"], float) for p in found[walk])]
    if lacking:
        faults.append(f"the {unit_set} lack the walks {lacking}")
# A point's least is its fastest batch of calls, which its repeat's mean never undercuts.
programs_walks = json.loads((work / "programs.json").read_text(encoding="utf-8"))["rounds"][0]
for walk, points in [*json.loads((work / "units-sweep-1.json").read_text(encoding="utf-8")).items(),
                     *programs_walks["unit_walks"].items()]:
    cost = "ns" if walk == "faults" else "ns_per_load"
    above = [point for point in points if point["least_" + cost] > point[cost] * (1 + 1e-9)]
    if above:
        faults.append(f"the {walk} walk's least is above its median at {above[0]}")
# The programs' rounds stop where the time given them is spent, never below the fewest.
if summary["programs"]["rounds"] != 2:
    faults.append(f"the programs ran {summary['programs']['rounds']} rounds where 0 seconds "
                  "and 2 rounds at the fewest were asked")
# The walks' shapes, as their points state them: strides of whole lines, and past whole pages
# but where a pass is to meet one line of the zero page; a column walk's time counted by its
# 16-byte loads; the TLB-sets walk's loads each on a line of its own; the column-lines
# walks' windows past the last-level cache (as the sweep read it) wherever their footprint is.
walked = json.loads((work / "units-sweep-1.json").read_text(encoding="utf-8"))
strides = {(p["spacing_pages"], p["stride_bytes"]) for p in walked["translation"]}
if any(stride % 64 or (stride % 4096 == 0) != (spacing == 32) for spacing, stride in strides):
    faults.append(f"the translation walks' strides are not a whole number of lines, past whole "
                  f"pages but at 32 pages: {sorted(strides)}")
for walk, rows in (("translation", "pages"), ("column_lines", "rows"), ("regions_met", "rows")):
    miscounted = [p for p in walked.get(walk, []) if p["loads_a_call"] != p[rows] * p["width_bytes"] // 16]
    if miscounted:
        faults.append(f"the {walk} walk counts other than its 16-byte loads: {miscounted[0]}")
shared = [p for p in walked["tlb_sets"] if p["lines"] != min(p["pages"], 64)]
if shared:
    faults.append(f"the TLB-sets walk's loads share lines of a page: {shared[0]}")
last_level = max(summary["machine"]["caches"], key=lambda cache: cache["level"])["bytes"]
near = [p for p in walked["column_lines"]
        if p["footprint_bytes"] > last_level and p["width_bytes"] * p["rows"] <= last_level]
if near:
    faults.append(f"a column-lines window of the last-level cache's {last_level} B or less, "
                  f"whose lines stay near: {near[0]}")
# The column-lines walks' strides: odd numbers of lines by footprint and by rows, every power
# of two from a load to a page by stride past the last-level cache; by rows on both page sizes.
lines_walked = walked["column_lines"]
powers = {largest_power_of_two(p["stride_bytes"]) for p in lines_walked
          if p["curve"] == "stride" and p["footprint_bytes"] > last_level}
if powers != {16, 32, 128, 256, 512, 1024, 2048, 4096}:
    faults.append(f"the column-lines walk by stride walks the powers {sorted(powers)}")
even = [p for p in lines_walked if p["curve"] != "stride" and p["stride_bytes"] % 128 != 64]
if even:
    faults.append(f"a column-lines walk at other than an odd number of lines: {even[0]}")
by_rows = {pages: sorted(p["rows"] for p in lines_walked
                         if p["curve"] == "rows" and p["pages"] == pages)
           for pages in ("4KiB", "2MiB")}
if by_rows["4KiB"] != by_rows["2MiB"] or not by_rows["2MiB"]:
    faults.append(f"the column-lines walk by rows walks {by_rows} rows on each page size")
if sorted(point["order"] for point in units.get("faults", [])) != ["address", "column", "teardown"]:
    faults.append(f"the summary's fault units are {units.get('faults')}")
predicted = ["colsum", "colsum_fastmath"] + [
    Path(line).name for line in (bench / "predicted-programs.txt").read_text().split()]
if sorted(model["programs"]) != sorted(predicted):
    faults.append(f"the model predicts {sorted(model['programs'])}, not {sorted(predicted)}")
if sorted(model["headline"]) != ["2MiB", "4KiB"]:
    faults.append(f"the headline is predicted on {sorted(model['headline'])}")
# Each term a learner may not know is defined, in italics, where the report first uses it: the
# terms are those the templates set in italics.
templates = Path(__file__).parent / "report" / "templates"
terms = dict.fromkeys(term for name in ("answer.md.j2", "performance.md.j2")
                      for term in re.findall(r"(?<![*\w])\*([^*\n{}]+?)\*(?![*\w])",
                                             (templates / name).read_text(encoding="utf-8")))
if len(terms) < 10:
    faults.append(f"the templates define only these terms in italics: {list(terms)}")
for term in terms:
    if text.find(term) != text.find(f"*{term}") + 1:
        faults.append(f"the report uses \"{term}\" before it defines it")
opening = "\n".join(text.splitlines()[:25])
for name in ("colsum", "rowsum"):
    if f"{model['programs'][name]['measured_ms']:.0f} ms" not in opening:
        faults.append(f"the report's first 25 lines do not give {name}'s measured time")
if not all(isinstance(point.get("predicted_ns"), float) for point in summary["sweep"]):
    faults.append("a point of the sweep has no prediction")
# Each prediction comes from the walks of its own minutes: the sweep's from those between its
# runs, the headline's from those among the paired passes (each run here walked apart).
repriced = [{key: point[key] for key in SWEEP_FIELDS} for point in summary["sweep"]]
sweep_model(repriced, model["sweep_units"])
if [p["predicted_ns"] for p in repriced] != [p["predicted_ns"] for p in summary["sweep"]]:
    faults.append("the sweep is not priced from the walks between its runs")
for pages, ratio in headline_ratios(model["headline_units"]).items():
    if model["headline"][pages]["predicted"] != ratio:
        faults.append(f"the headline on {pages} pages is not priced from the paired passes' walks")
knee = summary["tlb_reach"].get("knee", "missing")
if knee == "missing":
    faults.append("the summary has no entry for the TLB's reach")
elif (knee is None) != ("so no reach is measured" in text):
    faults.append(f"the report does not say what was found of the TLB's reach ({knee})")
reach = model.get("cache_reach", {}).get("bytes", "missing")
if reach == "missing":
    faults.append("the summary has no entry for the last-level cache's reach")
elif (reach is None) != ("No reach of the last-level cache is measured" in text):
    faults.append(f"the report does not say what was found of the last-level cache's reach "
                  f"({reach})")
# The walks by footprint span the last-level cache's measured reach: some within, some past it.
if isinstance(reach, int):
    for walk, walked_in in (("column_lines", model["headline_units"]), ("row_stream", units)):
        sizes = [p["footprint_bytes"] for p in walked_in[walk]]
        if not min(sizes) < reach < max(sizes):
            faults.append(f"the {walk} walks' footprints {sorted(set(sizes))} do not span the "
                          f"last-level cache's reach, {reach} B")
# The huge-pages walk reads the same lines at every point, by regions over one count of huge
# pages and by huge pages at one count of regions; the report says which way this TLB holds them.
huge = units.get("huge_pages", [])
if len({p["lines"] for p in huge}) != 1 or min(
        len({p["regions"] for p in huge if p["huge_pages"] == 16}),
        len({p["huge_pages"] for p in huge if p["regions"] == 4096})) < 3:
    faults.append(f"the huge-pages walk is not two curves over the same lines: {huge}")
for said, walk in (("cost by its stride's largest power of two too", "the walk by stride"),
                   ("4 KiB pages add to a written column pass is",
                    "the walk by rows on 4 KiB pages")):
    if said not in text:
        faults.append(f"the report does not show {walk}")
if ("holds its huge pages in 4 KiB pieces" in text) == ("holds a huge page whole" in text):
    faults.append("the report does not say whether this TLB holds huge pages whole")
for picture in ("performance.png", "performance-sweep.png"):
    if (tree / "docs" / picture).stat().st_size == 0:
        faults.append(f"{picture} is empty")
if readme_copy.read_text(encoding="utf-8") == readme.read_text(encoding="utf-8"):
    faults.append("the README's Performance section was not rendered")
kept = list((tree / "docs" / "machines").glob("*.json"))
if len(kept) != 1:
    faults.append(f"the run was not kept among the machines: "
                  f"{sorted(path.name for path in (tree / 'docs' / 'machines').iterdir())}")
elif (took := {field: json.loads(kept[0].read_text(encoding="utf-8")).get(field)
               for field in ("bench_seconds", "stages")}) != {
        "bench_seconds": summary["suite_seconds"], "stages": summary["stages"]}:
    faults.append(f"the kept run does not keep what the bench took: {took}")
print(f"{len(summary['sweep'])} sweep points, {len(units['translation'])} translation walks, "
      f"TLB reach {knee}, last-level cache reach {reach}, through summarize and render")
if faults:
    sys.exit("\n".join(faults))
