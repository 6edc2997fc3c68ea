"""The summary of every stage's output, and the machine it ran on."""

import os
import platform
import statistics
from pathlib import Path

from .facts import BENCHMARKS, ON_HUGE_PAGES, SET_BY_HAND, read_json, write_json
from .findings import findings
from .machines import compared, kept_entries
from .model import (breakdown_of, cache_reach_of, measured_knees, model_of, sweep_model,
                    tlb_reach)
from .predict import median_units
from .stats import described, host_states, merged_runs
from .tlb import data_tlb


def cpu_facts():
    facts = {}
    with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
        for line in cpuinfo:
            if not line.strip():
                break
            key, _, value = line.partition(":")
            facts[key.strip()] = value.strip()
    return facts


def machine(args, cache_list, tlb, cpuid):
    cpu = cpu_facts()
    thp = Path("/sys/kernel/mm/transparent_hugepage/enabled")
    virtual = "hypervisor" in cpu.get("flags", "").split()
    return {
        "CPU": cpu.get("model name", "unknown"),
        "vendor": {"AuthenticAMD": "amd", "GenuineIntel": "intel"}.get(
            cpu.get("vendor_id", ""), cpu.get("vendor_id", "unknown").lower()),
        "family, model, stepping": f"{cpu.get('cpu family', '?')}, {cpu.get('model', '?')}, "
                                   f"{cpu.get('stepping', '?')}",
        "identity": {field: int(cpu[key]) if cpu.get(key, "").isdigit() else None
                     for field, key in (("family", "cpu family"), ("model", "model"),
                                        ("stepping", "stepping"))},
        "virtual machine": virtual,
        # A core PMU is an event source named cpu (cpu_core and cpu_atom on hybrid parts).
        "hardware counters": any(Path("/sys/bus/event_source/devices").glob("cpu*")),
        "cores": os.cpu_count(), "pinned core": args.pinned_core,
        "kernel": platform.release(), "compiler": args.compiler,
        "transparent huge pages": thp.read_text(encoding="utf-8").strip() if thp.exists()
        else "n/a",
        "caches": cache_list, "tlb": tlb, "cpuid": cpuid,
    }


def benchmarks_of(bench):
    found = {}
    for entry in bench["benchmarks"]:
        if entry.get("run_type") == "aggregate":
            found.setdefault(entry["run_name"], {})[entry["aggregate_name"]] = entry
    missing = [name for name in BENCHMARKS if name not in found]
    if missing:
        raise SystemExit(f"benchmarks missing from the report: {missing}")
    result = {}
    for name in BENCHMARKS:
        median = found[name]["median"]
        entry = {"ms": median["real_time"], "gb_per_s": median["bytes_per_second"] / 1e9,
                 "ns_per_element": median["ns_per_element"],
                 "faults_per_iteration": median["faults_per_iteration"],
                 "cv": found[name]["cv"]["real_time"],
                 "repetitions": median["repetitions"], "label": median.get("label", "")}
        if "huge_page_share" in median:
            entry["huge_page_share"] = median["huge_page_share"]
        result[name] = entry
    touch = result["BM_firstTouch"]
    touch["us_per_fault"] = touch["ms"] * 1e3 / touch["faults_per_iteration"]
    return result


def pair_ratios(pair_files):
    """Each ratio over the processes of the paired passes: one group of rounds a process."""
    processes = [read_json(path) for path in pair_files]
    ratios = {}
    for name in processes[0]["ratios"]:
        groups, numerators, denominators = [], [], []
        for process in processes:
            sides = process["ratios"][name]
            times = list(zip(sides["numerator_seconds"], sides["denominator_seconds"]))
            groups.append([d / n if sides["bandwidth"] else n / d for n, d in times])
            numerators += sides["numerator_seconds"]
            denominators += sides["denominator_seconds"]
        ratios[name] = described(groups)
        # Each side's median pass, so that a picture of the two sides shows this ratio's passes.
        ratios[name]["sides_ms"] = [statistics.median(numerators) * 1e3,
                                    statistics.median(denominators) * 1e3]
        if name in ON_HUGE_PAGES:
            ratios[name]["huge_page_share"] = min(p["huge_page_share"] for p in processes)
        if name == "colsum_over_rowsum_zero":
            ratios[name]["host_states"] = host_states(
                [n / d for n, d in zip(numerators, denominators)], denominators)
    shares = {"4KiB": max(p["small_page_huge_share"] for p in processes),
              "2MiB": min(p["huge_page_share"] for p in processes)}
    return ratios, processes[0]["widest_loads"], shares


def summarize(args):
    bench = read_json(args.bench_json)
    programs = read_json(args.programs_json)
    sweeps = [read_json(path) for path in args.sweep_json]
    # The TLB as cpuid states it: decoded from the registers, or as a sweep from before they
    # were kept decoded it.
    tlb = data_tlb(sweeps[0]["cpuid"]) if "cpuid" in sweeps[0] else sweeps[0]["tlb"]
    sweep = {"tlb": tlb,
             "huge_page_share": {pages: min(run["huge_page_share"][pages] for run in sweeps)
                                 for pages in sweeps[0]["huge_page_share"]},
             **{name: merged_runs([run[name] for run in sweeps], value)
                for name, value in (("points", "ns_per_element"), ("visiting", "ns_per_element"),
                                    ("within_cache", "ns_per_element"),
                                    ("tlb_reach", "ns_per_load"))}}
    knee = tlb_reach(sweep["tlb_reach"])
    ratios, widest_loads, pair_shares = pair_ratios(args.pairs_json)
    rounds = programs["rounds"]
    model = model_of(rounds, ratios, [read_json(path) for path in args.pair_unit_walks])
    sweep_units = median_units([read_json(path) for path in args.sweep_unit_walks])
    swept = sweep_model(sweep["points"], sweep_units, sweep["within_cache"])
    # The caches as the sweep read them off sysfs, and their sizes by level ("L2").
    cache_list = sweeps[0]["caches"]
    if isinstance(cache_list, dict):  # a sweep from before it described each cache whole
        cache_list = [{"level": int(name[1:]), "bytes": size, "ways": 0, "line_bytes": 0}
                      for name, size in cache_list.items()]
    cache_bytes = {f"L{cache['level']}": cache["bytes"] for cache in cache_list}
    cache_reach = cache_reach_of(model["units"]["latency"], cache_bytes)
    ratios["fastmath_over_plain"] = described(
        [[run["colsum_fastmath"] / run["colsum"]] for run in rounds])
    ratios["subnormal_plain_over_fastmath"] = described(
        [[run["subnormal_plain"]["ns_per_step"] / run["subnormal_fastmath"]["ns_per_step"]]
         for run in rounds])
    benchmarks = benchmarks_of(bench)
    summary = {
        "ratios": ratios,
        "breakdown": breakdown_of(rounds),
        "model": {**model, "sweep_units": sweep_units, "sweep": swept,
                  "cache_reach": cache_reach},
        "programs": {"rounds": len(rounds),
                     "median_ms": {name: statistics.median(run[name] for run in rounds)
                                   for name in ("colsum", "colsum_fastmath", "rowsum")},
                     "range_ms": {name: [min(run[name] for run in rounds),
                                         max(run[name] for run in rounds)]
                                  for name in ("colsum", "colsum_fastmath", "rowsum")}},
        "subnormal": {startup: {key: rounds[0][f"subnormal_{startup}"][key]
                                for key in ("sum", "sum_g", "kind", "mxcsr")}
                      for startup in ("plain", "fastmath", *SET_BY_HAND)},
        "subnormal_by_hand": {bits: described(
            [[run["subnormal_plain"]["ns_per_step"] / run[f"subnormal_{bits}"]["ns_per_step"]]
             for run in rounds]) for bits in SET_BY_HAND},
        "widest_loads": widest_loads,
        "pairs_huge_page_share": pair_shares,
        "benchmarks": benchmarks,
        "benchmark_library_build": bench["context"].get("library_build_type", "unknown"),
        "cachegrind": read_json(args.cachegrind_json),
        "sweep": sweep["points"],
        "visiting_order": sweep["visiting"],
        "sweep_huge_page_share": sweep["huge_page_share"],
        "tlb_reach": {"points": sweep["tlb_reach"], "knee": knee},
        "machine": machine(args, cache_list, sweep["tlb"], sweeps[0].get("cpuid")),
        "knees": measured_knees(knee, cache_reach, cache_bytes),
        "suite_seconds": args.suite_seconds,
        "stages": [{"name": name, "seconds": float(end) - float(began)} for (name, began), (_, end)
                   in zip(args.stage_starts, args.stage_starts[1:])],
    }
    write_json(args.out, with_findings(summary, args.machines))


def with_findings(summary, machines=None):
    """SUMMARY with its findings computed by this code, compared, where MACHINES names the
    folder of the machines' kept runs, with every entry there."""
    kept = compared(summary, kept_entries(Path(machines))) if machines else None
    return {**summary, "findings": findings(summary, kept)}
