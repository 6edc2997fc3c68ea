#!/usr/bin/python3
"""check_sweep_runs.py SWEEP OUT: runs the sweep briefly (three passes a point) and fails unless
each page size and order has its points at distinct row lengths, in rising order, the
program's own 120,000 B among them, the visiting-order experiment has its rows 1, 2 and 4
apart, every column point has its pass within the cache and that pass within the
second-level cache, the TLB reach's page counts rise, a page and a line apart, and each
point's cost is its fastest pass, as the report takes it. No time is judged."""

import json
import subprocess
import sys

sweep, out = sys.argv[1:3]
subprocess.run([sweep, "--seconds-per-point", "0", "--out", out], check=True)
with open(out, encoding="utf-8") as f:
    sweep = json.load(f)
points = sweep["points"]

faults = []
for pages in ("4KiB", "2MiB"):
    for order in ("column", "row"):
        lengths = [p["row_bytes"] for p in points if p["pages"] == pages and p["order"] == order]
        if lengths != sorted(set(lengths)) or 120000 not in lengths:
            faults.append(f"{pages} {order}: row lengths {lengths} are not distinct, rising and "
                          "with 120000")
steps = sorted({(p["pages"], p["row_bytes"], p["row_step"]) for p in sweep["visiting"]})
if len(steps) != len(sweep["visiting"]) or {s[2] for s in steps} != {1, 2, 4}:
    faults.append(f"the visiting-order points are not each row length's rows 1, 2 and 4 apart: "
                  f"{steps}")
within = {(p["pages"], p["row_bytes"]) for p in sweep["within_cache"]}
if within != {(p["pages"], p["row_bytes"]) for p in points if p["order"] == "column"}:
    faults.append("the passes within the cache are not one a column point")
second_level = next(cache["bytes"] for cache in sweep["caches"] if cache["level"] == 2)
past = [p for p in sweep["within_cache"] if p["elements"] * 4 > second_level]
if past:
    faults.append(f"a pass within the cache reads more than the second-level cache's "
                  f"{second_level} B: {past[0]['elements'] * 4} B at {past[0]['row_bytes']} B rows")
for p in points + sweep["visiting"] + sweep["within_cache"]:
    fastest = min(p["pass_ns"]) / p["elements"]
    if len(p["pass_ns"]) < 3 or abs(p["ns_per_element"] - fastest) > 1e-9 * fastest:
        name = " ".join(f"{k} {p[k]}" for k in ("pages", "order", "row_bytes", "row_step")
                        if k in p)
        faults.append(f"{name}: {p['ns_per_element']} ns "
                      f"an element is not the fastest of its passes {p['pass_ns']} over "
                      f"{p['elements']} elements")
for p in sweep["tlb_reach"]:
    fastest = min(p["pass_ns"]) / p["loads"]
    if abs(p["ns_per_load"] - fastest) > 1e-9 * fastest:
        faults.append(f"TLB reach at {p['pages']} pages: {p['ns_per_load']} ns a load is not the "
                      f"fastest of its passes {p['pass_ns']} over {p['loads']} loads")
reach = [p["pages"] for p in sweep["tlb_reach"]]
if reach != sorted(set(reach)):
    faults.append(f"the TLB reach's page counts {reach} are not distinct and rising")
if any(p["stride_bytes"] % 4096 != 64 for p in sweep["tlb_reach"]):
    faults.append("the TLB reach's loads are not a page and a line apart, so their lines share "
                  f"cache sets: strides {sorted({p['stride_bytes'] for p in sweep['tlb_reach']})}")
print(f"{len(points)} points")
if faults:
    sys.exit("\n".join(faults))
