"""What a pass over a Matrix of any shape costs, predicted from the unit walks alone: one function
the report and `python3 -m report predict` both use. No unit is a timing of a program it
predicts; `clashes` names any that would be."""

import math
import statistics

from .facts import PAGE_BYTES

LINE = 64
LOAD = 16  # the programs' loads: four ints of SSE2, a column pass reads one of each row
CHEAP_FACTOR = 1.5  # a load costing less than this times the least still finds its page


def interpolated(table, x):
    """The value at x of a curve given as (x, value) pairs, straight between the pairs on a
    logarithmic x, and the end values beyond them."""
    table = sorted(table)
    if x <= table[0][0]:
        return table[0][1]
    for (x0, y0), (x1, y1) in zip(table, table[1:]):
        if x <= x1:
            return y0 + math.log(x / x0) / math.log(x1 / x0) * (y1 - y0)
    return table[-1][1]


def meets_one_line(stride):
    """Whether every load of a pass STRIDE bytes apart meets the same line of the zero page, as
    where the stride is whole pages; a stride that moves by lines spreads them over its 64."""
    return len({(i * stride % PAGE_BYTES) // LINE for i in range(PAGE_BYTES // LINE)}) == 1


def translation_curves(units):
    """The translation walks as curves of ns a load against pages a pass, one a spacing (in
    pages; the walks of one spacing at several strides merged by their median), split by
    whether a pass's loads spread over the zero page's lines or all meet one."""
    walks = {}
    for point in units["translation"]:
        kind = "one line" if meets_one_line(point["stride_bytes"]) else "spread"
        walks.setdefault((kind, point["spacing_pages"]), {}).setdefault(
            point["pages"], []).append(point["ns_per_load"])
    curves = {"spread": {}, "one line": {}}
    for (kind, spacing), by_pages in walks.items():
        curves[kind][spacing] = [(pages, statistics.median(costs))
                                 for pages, costs in sorted(by_pages.items())]
    return curves


def translated_load(units, pages, stride):
    """A column pass's load over PAGES pages STRIDE bytes apart on the zero page: the walks at
    the nearest spacings of the same kind on either side, straight between them on a
    logarithmic spacing, at this many pages."""
    curves = translation_curves(units)
    kind = "one line" if meets_one_line(stride) and curves["one line"] else "spread"
    by_spacing = sorted((spacing, interpolated(curve, pages))
                        for spacing, curve in curves[kind].items())
    return interpolated(by_spacing, max(stride / PAGE_BYTES, by_spacing[0][0]))


def tlb_sets(units):
    """The second-level TLB's sets, from the TLB-sets walk: the bits of a page's number that
    choose its set, and what a load costs by how many pages share its set, as the share of a
    load that walks (0 to 1). Bits below the walk's least step, which the groups' own pages lie
    within, are taken to choose the set, as a set index's lowest bits do, not walked; a bit at
    or above it does where groups that leave it still hold about half the pages of groups that
    do not (a halfway rise at 1.5 times as few pages or fewer). None where the units have no
    such walk."""
    by_step = {}
    for point in units.get("tlb_sets", []):
        by_step.setdefault(point["step_pages"], []).append(
            (point["pages"], point["ns_per_load"]))
    if not by_step:
        return None
    # Where every load walks: the median of the dearer half of all the points, most of which lie
    # past their step's knee; one slow repeat moves it little.
    costs = sorted(cost for curve in by_step.values() for _, cost in curve)
    level = statistics.median(costs[len(costs) // 2:])
    halfway = {step: halfway_pages(sorted(curve), level) for step, curve in by_step.items()}
    steps = sorted(halfway)
    walked_from = int(math.log2(steps[0]))
    bits = list(range(walked_from))
    bits += [int(math.log2(step)) for step, wider in zip(steps, steps[1:])
             if halfway[step] >= 1.5 * halfway[wider]]
    # At the widest step the groups vary no bit that chooses a set but their own pages' low
    # ones: a group's pages lie in sets of their own, each holding a page of every group.
    group = units["tlb_sets"][0]["group_pages"]
    widest = sorted(by_step[steps[-1]])
    least = min(cost for _, cost in widest)
    walks = [(pages / group, min(1.0, (cost - least) / (level - least))) for pages, cost in widest]
    return {"bits": bits, "walked_from": walked_from, "walks_by_sharers": walks}


def halfway_pages(curve, level):
    """The pages at which a curve of (pages, cost) first rises halfway from its least to LEVEL,
    straight between the points either side on a logarithmic scale of pages."""
    mid = (min(cost for _, cost in curve) + level) / 2
    for (fewer, below), (more, above) in zip(curve, curve[1:]):
        if above >= mid > below:
            return fewer * (more / fewer) ** ((mid - below) / (above - below))
    return curve[-1][0]


def set_of(page, bits):
    return sum(((page >> bit) & 1) << place for place, bit in enumerate(bits))


def conflict_share(sets, rows, stride):
    """The share of a column pass's loads (ROWS rows STRIDE bytes apart) that walk for the
    pages that share their second-level TLB set: each page by how many of the pass's pages
    share its set, as the TLB-sets walk costs that many."""
    pages = sorted({row * stride // PAGE_BYTES for row in range(rows)})
    counts = {}
    for page in pages:
        key = set_of(page, sets["bits"])
        counts[key] = counts.get(key, 0) + 1
    return sum(n * max(0.0, interpolated(sets["walks_by_sharers"], n))
               for n in counts.values()) / len(pages)


def cheap_pages(units):
    """The most pages a pass may touch while its loads still cost what they cost over the
    fewest, from the translation walk at a page's spacing: from its least on, the last count
    before its cost first passes CHEAP_FACTOR times that least. A dear count before the least
    is a slow moment of the host, not the rise. Not the TLB's reach that the report states
    (model.tlb_reach, where a rise of RISE_FACTOR holds to the end, on the sweep's walk): the
    crowding of the TLB's sets is priced only where loads still cost their least. Priced from
    the report's reach instead, the kept runs move apart: colsum_2000x60000 on the Zen 3's
    second run from 19% low to 12%, on the Zen 5's from 13% low to 15% (`check`)."""
    spread = translation_curves(units)["spread"]
    curve = spread[min(spread)]
    costs = [cost for _, cost in curve]
    start = costs.index(min(costs))
    reach = curve[start][0]
    for pages, cost in curve[start + 1:]:
        if cost >= CHEAP_FACTOR * costs[start]:
            break
        reach = pages
    return reach


def conflicted_load(units, shape, walked):
    """A column load as the translation walks price it (WALKED), or dearer where the pass's
    pages crowd some of the second-level TLB's sets: the walks' pages fill its sets evenly, a
    pass's may not. Over cheap_pages or fewer only, where the walks price no load walking: its
    loads that walk for their set's crowding each cost a load of the translation walk at this
    stride at twice as many pages, where all walk. Past them the walks price it already, and
    so do those at a power of two, whose pages crowd the sets as such a pass's do."""
    sets = tlb_sets(units)
    stride = shape["row_bytes"]
    if sets is None or meets_one_line(stride):
        return walked
    cheap = cheap_pages(units)
    if column_pass_pages(shape) > cheap:
        return walked
    past_reach = translated_load(units, 2 * cheap, stride)
    core = core_load(units)
    share = conflict_share(sets, shape["rows"], stride)
    return max(walked, core + share * (past_reach - core))


def core_load(units):
    """A column load that finds its page in the first-level TLB: the translation walk over the
    fewest pages, lines spread."""
    return min(curve[0][1] for curve in translation_curves(units)["spread"].values())


def fault_ns(units, order):
    return next(point["ns"] for point in units["faults"] if point["order"] == order)


def shape_of(rows, cols):
    row_bytes = cols * 4
    return {"rows": rows, "cols": cols, "row_bytes": row_bytes, "bytes": rows * row_bytes,
            "loads": rows * cols * 4 // LOAD}


def column_pass_pages(shape):
    """The distinct 4 KiB pages a column pass touches: one a row, or fewer where rows are
    shorter than a page."""
    return min(shape["rows"], math.ceil(shape["bytes"] / PAGE_BYTES))


def predicted(units, rows, cols, order="column", pages="4KiB", memory="zero"):
    """A pass over ROWS x COLS ints in ORDER on PAGES pages of zero-page or written MEMORY, from
    the units alone, in ms with its terms; on zero memory, the whole program: its start-up and
    exit, a fault a page in its order and each mapping's teardown, as colsum's first pass over
    its untouched static Matrix."""
    if memory == "zero" and pages != "4KiB":
        raise ValueError("a Matrix on the zero page is on 4 KiB pages: the programs' static "
                         "storage is not given 2 MiB pages")
    shape = shape_of(rows, cols)
    loads = shape["loads"]
    core = core_load(units)
    terms = {}
    if order == "column":
        stride = shape["row_bytes"]
        walked = conflicted_load(units, shape, translated_load(units, column_pass_pages(shape),
                                                               stride))
        # Rows shorter than a page: a page's first load walks, the others find it.
        translation = loads * min(1.0, stride / PAGE_BYTES) * (walked - core)
    else:
        walks = [(p["pages"], p["ns_per_load"]) for p in units["address_walk"]]
        core = min(cost for _, cost in walks)
        translation = loads * (interpolated(walks, shape["bytes"] / PAGE_BYTES) - core)
    terms["loads"] = loads * core
    terms["translation"] = translation
    terms["lines"] = 0.0
    if memory == "written":
        terms.update(written_terms(units, shape, order, pages, core, translation))
    if order == "row":
        terms["loads"] += rows * row_end_ns(units, shape["row_bytes"])
    if memory == "zero":
        mappings = math.ceil(shape["bytes"] / PAGE_BYTES)
        fault = fault_ns(units, "column" if order == "column" else "address")
        terms = {"start-up and exit": units["empty_process_ms"] * 1e6,
                 "faults": mappings * fault, "teardown": mappings * fault_ns(units, "teardown"),
                 **terms}
    total = sum(terms.values())
    return {"rows": rows, "cols": cols, "order": order, "pages": pages, "memory": memory,
            "predicted_ms": total / 1e6,
            "terms": {name: {"ms": ns / 1e6, "share": ns / total} for name, ns in terms.items()}}


def row_end_ns(units, row_bytes):
    """What the end of a row costs the row loop beside its loads, from the row-end walk: each
    walked length's cost a load over the row-stream walk's least, times its loads a row, straight
    between the lengths on a logarithmic scale; none where the units have no such walk."""
    points = units.get("row_ends", [])
    if not points:
        return 0.0
    fastest = min(point["ns_per_load"] for point in units["row_stream"])
    return interpolated([(p["row_bytes"], max(0.0, (p["ns_per_load"] - fastest) * p["row_bytes"]
                                              / LOAD)) for p in points], row_bytes)

def region_load(units, regions):
    """What a column load over written 2 MiB pages adds for the 4 KiB regions its pass meets,
    from the regions-met walk at a row a region and a line a row: its cost at this many regions
    over its least; none where the units have no such walk."""
    points = [p for p in units.get("regions_met", []) if p["stride_bytes"] >= PAGE_BYTES]
    if not points:
        return 0.0
    narrow = min(p["width_bytes"] for p in points)
    curve = [(p["regions"], p["ns_per_load"]) for p in points if p["width_bytes"] == narrow]
    return interpolated(curve, regions) - min(cost for _, cost in curve)


def written_terms(units, shape, order, pages, core, translation):
    """A pass over written memory: the row loop streaming as many bytes on these pages; the
    column loop's lines at a column stride on 2 MiB pages, as many rows and bytes, and on 4 KiB
    pages what those add to a written pass by the pages it meets (written_translation), or
    where the units lack that walk, the translation the zero-page walks price besides. The
    column-lines walks pay what a pass on 2 MiB pages pays by its 4 KiB regions, as the
    regions-met walk prices it (a first load a region where rows are shorter than a page): that
    share of them is translation, on either page size, not lines."""
    if order == "row":
        streams = [(p["footprint_bytes"], p["ns_per_load"]) for p in units["row_stream"]
                   if p["pages"] == pages]
        fastest = min(cost for _, cost in streams)
        return {"loads": shape["loads"] * fastest, "translation": 0.0,
                "lines": shape["loads"] * (interpolated(streams, shape["bytes"]) - fastest)}
    pass_regions = column_pass_pages(shape)
    lines = shape["loads"] * max(0.0, column_line_load(units, pass_regions, shape["bytes"],
                                                       shape["row_bytes"]) - core)
    by_regions = min(lines, shape["loads"] * min(1.0, shape["row_bytes"] / PAGE_BYTES)
                     * region_load(units, pass_regions))
    if pages == "4KiB":
        written = written_translation(units, pass_regions)
        if written is not None:
            translation = shape["loads"] * min(1.0, shape["row_bytes"] / PAGE_BYTES) * written
    return {"loads": shape["loads"] * core,
            "translation": (translation if pages == "4KiB" else 0.0) + by_regions,
            "lines": lines - by_regions}


def written_translation(units, pages):
    """What 4 KiB pages add to a column load on written memory, over 2 MiB pages, for a pass
    meeting this many pages: the column-lines walks by rows over their largest footprint on
    each page size, a row a page, the one's cost over the other's, straight between their rows.
    Not the zero-page walks' translation added to the lines: a page walk and a line's fetch
    from memory overlap, as much as these walks, which make both, show. None where the units
    have no such walk."""
    added = [(rows, max(0.0, sides["4KiB"]["ns_per_load"] - sides["2MiB"]["ns_per_load"]))
             for rows, sides in rows_on_both_page_sizes(units).items()]
    return interpolated(added, pages) if added else None


def rows_on_both_page_sizes(units):
    """The column-lines walk by rows, as its points on each page size by rows, for the rows it
    walks on both."""
    by_rows = {}
    for point in units["column_lines"]:
        if point["curve"] == "rows":
            by_rows.setdefault(point["rows"], {})[point["pages"]] = point
    return {rows: sides for rows, sides in sorted(by_rows.items()) if len(sides) == 2}


def huge_page_lines(units, curve):
    """The column-lines walk's points of one curve on 2 MiB pages, where translation hits."""
    return [p for p in units["column_lines"] if p["curve"] == curve and p["pages"] == "2MiB"]


def column_line_load(units, regions, footprint, stride):
    """A column load on written memory, from the column-lines walks on 2 MiB pages: their cost
    at this footprint (walked by footprint), plus what a pass over this many 4 KiB regions adds
    over the footprint walk's at this footprint, where lines come from memory (walked by rows
    over their largest footprint, each row a region of its own), and what a STRIDE of its
    largest power of two adds over the walks' odd numbers of lines (stride_power_load). The
    first in the measure that lines come from memory at this footprint: none where the
    footprint walk costs its least, all where it costs its most. By regions, not rows: a pass
    pays by the regions it meets."""
    by_regions = [(p["rows"], p["ns_per_load"]) for p in huge_page_lines(units, "rows")]
    walked = huge_page_lines(units, "footprint")
    by_footprint = [(p["footprint_bytes"], p["ns_per_load"]) for p in walked]
    walked_regions = [(p["footprint_bytes"],
                       min(p["rows"], math.ceil(p["rows"] * p["stride_bytes"] / PAGE_BYTES)))
                      for p in walked]
    least = min(cost for _, cost in by_footprint)
    most = max(cost for _, cost in by_footprint)
    here = interpolated(by_footprint, footprint)
    from_memory = (here - least) / (most - least) if most > least else 1.0
    added = (interpolated(by_regions, regions)
             - interpolated(by_regions, interpolated(walked_regions, footprint)))
    return here + from_memory * added + stride_power_load(units, stride, footprint)


def largest_power_of_two(number):
    return number & -number


def stride_power_load(units, stride, footprint):
    """What a column load at this footprint costs over one at a stride of an odd number of
    lines, at a stride whose largest power of two is STRIDE's, from the column-lines walk by
    stride: each of its points over the footprint walk's cost at the same footprint, straight
    between footprints and between the powers walked (the ends' beyond them). A quarter or a
    half of a line places the rows' loads elsewhere in their lines, a multiple of lines crowds
    fewer cache sets; what either costs depends on where the lines come from. None where the
    units have no such walk."""
    walked = huge_page_lines(units, "stride")
    if not walked:
        return 0.0
    odd_lines = [(p["footprint_bytes"], p["ns_per_load"])
                 for p in huge_page_lines(units, "footprint")]
    by_power = {}
    for point in walked:
        by_power.setdefault(largest_power_of_two(point["stride_bytes"]), []).append(
            (point["footprint_bytes"],
             point["ns_per_load"] - interpolated(odd_lines, point["footprint_bytes"])))
    added = [(power, interpolated(curve, footprint)) for power, curve in by_power.items()]
    return interpolated(added + [(LINE, 0.0)], largest_power_of_two(stride))


def clashes(units, programs, sweep_points=()):
    """The units whose shape is a predicted program's (pages a column pass touches and their
    stride; a column walk's rows and stride) or a sweep point's (4000 rows of its length)."""
    shapes = set()  # (rows or pages a column pass meets, the bytes between them)
    for rows, cols in programs:
        shape = shape_of(rows, cols)
        shapes.add((column_pass_pages(shape), shape["row_bytes"]))
        shapes.add((rows, shape["row_bytes"]))
    for point in sweep_points:
        shapes.add((4000, point["row_bytes"]))
    found = []
    for point in units["translation"]:
        if (point["pages"], point["stride_bytes"]) in shapes:
            found.append(f"translation walk over {point['pages']:,} pages "
                         f"{point['stride_bytes']:,} B apart")
    for point in units.get("row_ends", []):
        if (point["rows"], point["row_bytes"]) in shapes:
            found.append(f"row-end walk of {point['rows']:,} rows of {point['row_bytes']:,} B")
    for name in ("column_lines", "regions_met", *CHECKS):
        for point in units.get(name, []):
            if (point.get("rows"), point.get("stride_bytes")) in shapes:
                found.append(f"{name.replace('_', ' ')} walk of {point['rows']:,} rows "
                             f"{point['stride_bytes']:,} B apart")
    return found


WALKS = ("translation", "address_walk", "faults", "column_lines", "row_stream", "row_ends",
         "latency", "regions_met", "tlb_sets")
# Walks that price nothing, but test what the report says of the units.
CHECKS = ("stride_spread", "huge_pages")


def walks_lacking(units, memory="written"):
    """The walks the model prices a pass over MEMORY from where they are there, and without
    where they are not, that UNITS lack: an older run's, kept before they were walked."""
    has = {"row ends": bool(units.get("row_ends")), "TLB sets": bool(units.get("tlb_sets"))}
    if memory == "written":
        has.update({"regions met": bool(units.get("regions_met")),
                    "column lines by stride": bool(huge_page_lines(units, "stride")),
                    "column lines on 4 KiB pages": bool(rows_on_both_page_sizes(units))})
    return [name for name, there in has.items() if not there]


def cost_key(name):
    return "ns" if name == "faults" else "ns_per_load"


def median_units(runs):
    """Unit walks of several runs merged point by point: the median over the runs of each
    run's median, and the least of every repeat of every run."""
    return {name: median_walk(runs, name) for name in WALKS + CHECKS}


def median_walk(runs, name):
    """One walk of several runs merged point by point, as median_units merges each."""
    cost, least = cost_key(name), "least_" + cost_key(name)
    rows = {}
    for run in runs:
        for point in run.get(name, []):
            key = tuple((k, v) for k, v in point.items() if k not in (cost, least))
            rows.setdefault(key, []).append(point)
    return [{**dict(key), cost: statistics.median(p[cost] for p in points),
             least: min(p.get(least, p[cost]) for p in points)}
            for key, points in rows.items()]


def fastest(units):
    """The units by each walk's least (its fastest batch of calls) in place of its median: for
    what is itself judged by its fastest pass, as the sweep's points are, since the host's
    interruptions only ever add time."""
    view = dict(units)
    for name in WALKS:
        cost = cost_key(name)
        view[name] = [{**point, cost: point.get("least_" + cost, point[cost])}
                      for point in units.get(name, [])]
    return view
