"""What the report knows before it measures: the Matrix's size, the benchmarks and ratios by name
and meaning, the thresholds its verdicts use, and JSON files."""

import json
from pathlib import Path

ROWS = 4000
ELEMENTS = ROWS * 30000
MATRIX_BYTES = ELEMENTS * 4
ROW_BYTES = MATRIX_BYTES // ROWS
WIDEST = "BM_readWidest"
BENCHMARKS = ["BM_rowSum/zero", "BM_colSum/zero",
              "BM_rowSum/written", "BM_colSum/written", "BM_read16/written",
              "BM_rowSum/written_huge_pages", "BM_colSum/written_huge_pages",
              "BM_read16/written_huge_pages", WIDEST, "BM_firstTouch"]

# A first-level data cache of 32 KiB, 8 ways, 64-byte lines: a model, the same on any machine.
CACHE_GEOMETRY = ["--cache-sim=yes", "--I1=32768,8,64", "--D1=32768,8,64",
                  "--LL=8388608,16,64"]

# Below this share of 2 MiB pages, a figure said to be on them is mostly on 4 KiB ones.
HUGE_PAGE_SHARE_EXPECTED = 0.95
BOOTSTRAP_RESAMPLES = 2000
# Resamples of the unit walks' runs, each priced again: fewer, since each prices anew.
UNIT_RESAMPLES = 200

# An interval wider than this on either side of its median is explained where it is shown.
WIDE_INTERVAL = 0.03

# A change across a predicted step smaller than this is reported as no step.
NO_STEP = 1.1

# What each timed ratio means, as the report and the README say it, and whether it rests on
# the Matrix that should be on 2 MiB pages.
RATIOS = {
    "colsum_over_rowsum_zero": "colSum's time over rowSum's, on the untouched zero-page Matrix",
    "colsum_over_rowsum_written": "colSum's time over rowSum's, on written memory, 4 KiB pages",
    "colsum_over_rowsum_written_huge_pages":
        "colSum's time over rowSum's, on written memory, 2 MiB pages",
    "colsum_written_small_over_huge_pages":
        "colSum's time on 4 KiB pages over its time on 2 MiB pages (the TLB)",
    "colsum_zero_over_written":
        "colSum's time on the zero-page Matrix over its time on written memory (the zero page)",
    "rowsum_written_over_widest_read":
        "rowSum's rate on written memory (4 KiB pages) as a share of the widest loads' rate "
        "(2 MiB pages)",
    "rowsum_written_over_read16":
        "rowSum's rate as a share of the 16-byte read loop's, both on 4 KiB pages",
    "read16_small_over_huge_pages":
        "the 16-byte read loop's rate on 4 KiB pages as a share of its rate on 2 MiB pages",
    "read16_over_widest_read":
        "the 16-byte read loop's rate as a share of the widest loads', both on 2 MiB pages",
    "fastmath_over_plain": "colsum_fastmath's time over colsum's, whole processes",
    "subnormal_plain_over_fastmath":
        "a float loop on subnormal numbers, compiled without fast-math: its time a step linked "
        "as colsum is over its time linked as colsum_fastmath is",
}
# The MXCSR bits the subnormal program sets by hand, each alone and both, linked as colsum is.
SET_BY_HAND = ["FZ", "DAZ", "FZ+DAZ"]
ON_HUGE_PAGES = {"colsum_over_rowsum_written_huge_pages", "colsum_written_small_over_huge_pages",
                 "rowsum_written_over_widest_read", "read16_small_over_huge_pages",
                 "read16_over_widest_read"}
HEADLINE = ["colsum_over_rowsum_written", "colsum_over_rowsum_written_huge_pages",
            "rowsum_written_over_widest_read", "fastmath_over_plain"]
# The written-memory headline, colSum's time over rowSum's, by its ratio on each page size.
WRITTEN_HEADLINE = {"4KiB": "colsum_over_rowsum_written",
                    "2MiB": "colsum_over_rowsum_written_huge_pages"}


def program_shape(name):
    """A program the model predicts, by its name: its Matrix's rows and columns and the order its
    main sums them in. colsum_ROWSxCOLS is colsum at another geometry, rowsum colsum with main
    calling rowSum (bench/CMakeLists.txt builds them)."""
    if name in ("colsum", "colsum_fastmath", "rowsum"):
        return ROWS, ELEMENTS // ROWS, "row" if name == "rowsum" else "column"
    rows, cols = name.removeprefix("colsum_").split("x")
    return int(rows), int(cols), "column"


PARTS = ["start-up and exit", "faults in column order", "column pass over mapped pages"]
# A limit, such as the TLB's reach, lies where a load costs at least this many times what it
# costs while the pages are few.
RISE_FACTOR = 1.2
PAGE_BYTES = 4096
# A pointer chase whose largest footprint costs less than this many times a load from the
# second-level cache shows no last-level cache's end.
LATENCY_STEP = 3
# A zero-page translation walk whose loads cost this much more than its least walks for pages.
WALKED_NS = 0.1
# How close the sweep's predictions must come, on how many of its points, for the model to hold.
SWEEP_TOLERANCE = 0.15
SWEEP_SHARE = 0.75
# How close a program's prediction must come: colsum and colsum_fastmath, the programs the
# project is about, and every other program and the headline.
COLSUM_TOLERANCE = 0.10
PROGRAM_TOLERANCE = 0.15


def binary_size(count):
    """4096 as "4 KiB", 33554432 as "32 MiB"; and the summary's "4KiB" as "4 KiB"."""
    if isinstance(count, str):
        return count[:-3] + " " + count[-3:]
    for unit in ("B", "KiB", "MiB"):
        if count < 1024 or count % 1024:
            return f"{count} {unit}"
        count //= 1024
    return f"{count} GiB"


def write_json(path, value):
    Path(path).write_text(json.dumps(value, indent=2) + "\n", encoding="utf-8")


def read_json(path):
    return json.loads(Path(path).read_text(encoding="utf-8"))


def is_power_of_two(count):
    """Whether COUNT, a positive count of bytes, is a power of two."""
    return count & (count - 1) == 0
