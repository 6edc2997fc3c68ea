#!/usr/bin/python3
"""The report's own faults that a run of ./scripts/bench would not show: a breakdown whose
parts and whole come from different places, an interval narrower than the processes allow,
a figure on 2 MiB pages that is not, a step predicted from the wrong sizes."""

import math
import unittest

from report import facts, model, predict, render, stats
from report.__main__ import arguments


def round_of(whole, startup, faults, mapped):
    return {"colsum": whole, "colsum_fastmath": whole,
            "phases": {"process_cpu_ms": startup + faults + 2 * mapped,
                       "first_pass": {"cpu_ms": faults + mapped, "system_ms": faults,
                                      "minor_faults": 117188},
                       "mapped_pass": {"cpu_ms": mapped}}}


class Breakdown(unittest.TestCase):
    def test_parts_come_from_the_phases_and_the_difference_from_the_whole(self):
        # The phases processes add up to 330 ms; colsum itself took 300 ms in the same rounds.
        rounds = [round_of(300 + k, 10, 120 + k, 200) for k in (-1, 0, 1)]
        d = model.breakdown_of(rounds)
        self.assertEqual([d["parts"][name]["ms"] for name in facts.PARTS], [10, 120, 200])
        self.assertAlmostEqual(d["whole_ms"], 300)
        self.assertAlmostEqual(d["difference"], 0.1)
        self.assertAlmostEqual(d["us_per_fault"], 120 * 1e3 / 117188)
        summary = {"breakdown": d,
                   "benchmarks": {"BM_firstTouch": {"us_per_fault": 0.6}}}
        text = "\n".join(render.breakdown_lines(summary))
        self.assertIn("| parts over whole | +10.0% |", text)
        self.assertIn("330.0 ms against 300.0 ms", text)


    def test_a_host_that_changes_speed_between_rounds_gives_shares_not_separate_medians(self):
        # Each round's parts add up to its whole, but the medians of the parts come from
        # different rounds: summed, they make 210 ms of a 310 ms whole that no round saw.
        rounds = [round_of(310, 10, 100, 200), round_of(230, 30, 100, 100),
                  round_of(410, 10, 300, 100)]
        d = model.breakdown_of(rounds)
        self.assertAlmostEqual(d["whole_ms"], 310)
        for name, ms in zip(facts.PARTS, (10, 100 * 310 / 230, 100 * 310 / 230)):
            self.assertAlmostEqual(d["parts"][name]["ms"], ms)


def made_up_units():
    """Unit walks with round figures: loads over few pages cost 1 ns, over 8,192 pages 5 ns
    when their entries have a line each (the median of two strides' 4 and 6 ns) and 3 ns when
    eight share one; 6 ns at any count where a pass meets one line of the zero page."""
    translation = []
    for spacing, stride, low, high in ((1, 4096 + 64, 1.0, 3.0), (31, 31 * 4096 + 448, 1.0, 4.0),
                                       (31, 30 * 4096 + 2496, 1.0, 6.0),
                                       (32, 32 * 4096, 6.0, 6.0)):
        translation += [{"pages": pages, "stride_bytes": stride, "spacing_pages": spacing,
                         "ns_per_load": cost}
                        for pages, cost in ((256, low), (2048, low), (8192, high))]
    return {"translation": translation,
            "address_walk": [{"pages": 64, "ns_per_load": 0.5},
                             {"pages": 65536, "ns_per_load": 0.6}],
            "faults": [{"order": "column", "ns": 900.0}, {"order": "address", "ns": 1000.0},
                       {"order": "teardown", "ns": 50.0}],
            "column_lines": [{"curve": "footprint", "pages": "2MiB", "footprint_bytes": 1 << 20,
                              "rows": 2048, "stride_bytes": 512, "ns_per_load": 1.0},
                             {"curve": "footprint", "pages": "2MiB", "footprint_bytes": 1 << 30,
                              "rows": 2048, "stride_bytes": 1 << 19, "ns_per_load": 9.0},
                             {"curve": "rows", "pages": "2MiB", "footprint_bytes": 1 << 30,
                              "rows": 1024, "stride_bytes": 1 << 20, "ns_per_load": 4.5},
                             {"curve": "rows", "pages": "2MiB", "footprint_bytes": 1 << 30,
                              "rows": 2048, "stride_bytes": 1 << 19, "ns_per_load": 9.0}],
            "row_stream": [{"pages": pages, "footprint_bytes": size, "ns_per_load": cost}
                           for pages in ("4KiB", "2MiB")
                           for size, cost in ((1 << 20, 0.25), (1 << 30, 0.5))],
            "empty_process_ms": 1.0}


class Model(unittest.TestCase):
    def test_each_shape_is_priced_by_the_units_of_its_kind(self):
        units = made_up_units()
        loads, mappings = 30_000_000, 117188
        cases = [
            # colsum: 4,000 pages a pass, past the knee (log-interpolated toward 5 ns), entries
            # a line each, faults in column order.
            ((4000, 30000, "column"), 900.0, None),
            # rows a power of two: every load of a pass meets one line, 6 ns whatever the pages.
            ((4000, 32768, "column"), 900.0, 6.0 - 1.0),
            # a pass within the TLB: translation costs nothing beyond the load.
            ((2000, 60000, "column"), 900.0, 0.0),
            # row order: the address walk over the Matrix's pages, faults in address order.
            ((4000, 30000, "row"), 1000.0, 0.6 - 0.5),
        ]
        for (rows, cols, order), fault_ns, translation_ns in cases:
            with self.subTest(rows=rows, cols=cols, order=order):
                found = predict.predicted(units, rows, cols, order)
                terms = {name: term["ms"] for name, term in found["terms"].items()}
                pages = math.ceil(rows * cols * 4 / 4096)
                self.assertAlmostEqual(terms["faults"], pages * fault_ns / 1e6)
                self.assertAlmostEqual(terms["teardown"], pages * 50.0 / 1e6)
                self.assertAlmostEqual(terms["start-up and exit"], 1.0)
                if translation_ns is not None:
                    self.assertAlmostEqual(terms["translation"],
                                           rows * cols / 4 * translation_ns / 1e6)
                self.assertAlmostEqual(found["predicted_ms"], sum(terms.values()))
        # colsum's rows lie 29.3 pages apart: nearly the 31-page walk's cost at 4,000 pages,
        # well above the shared lines' walk.
        at_4000 = math.log(4000 / 2048) / math.log(4)
        shared, own = 1.0 + at_4000 * 2.0, 1.0 + at_4000 * 4.0
        colsum = predict.predicted(units, 4000, 30000)["terms"]["translation"]["ms"]
        self.assertGreater(colsum, loads * (shared - 1.0 + 0.9 * (own - shared)) / 1e6)
        self.assertLessEqual(colsum, loads * (own - 1.0) / 1e6)
        self.assertEqual(mappings, math.ceil(480_000_000 / 4096))

    def test_rows_shorter_than_a_page_walk_once_a_page(self):
        units = made_up_units()
        found = predict.predicted(units, 120000, 1000)["terms"]["translation"]["ms"]
        # 4,000-byte rows: a pass touches every page, with shared entries (3 ns), one walk a
        # page's worth of loads.
        self.assertAlmostEqual(found, 30e6 * 4000 / 4096 * (3.0 - 1.0) / 1e6)

    def test_written_memory_prices_lines_and_streams(self):
        units = made_up_units()
        # Lines by rows at the largest footprint, scaled by footprint: 2,048 rows over 1 MiB
        # cost what 2,048 rows cost over 1 GiB, times 1/9.
        self.assertAlmostEqual(predict.column_line_load(units, 2048, 1 << 20), 1.0)
        self.assertAlmostEqual(predict.column_line_load(units, 1024, 1 << 30), 4.5)
        column = predict.predicted(units, 4000, 30000, "column", "2MiB", "written")
        row = predict.predicted(units, 4000, 30000, "row", "2MiB", "written")
        self.assertEqual(column["terms"]["translation"]["ms"], 0.0)
        self.assertNotIn("faults", column["terms"])
        self.assertGreater(column["predicted_ms"] / row["predicted_ms"], 10)
        small = predict.predicted(units, 4000, 30000, "column", "4KiB", "written")
        self.assertGreater(small["terms"]["translation"]["ms"], 0.0)
        with self.assertRaisesRegex(ValueError, "zero page is on 4 KiB pages"):
            predict.predicted(units, 4000, 30000, "column", "2MiB", "zero")

    def test_a_unit_at_the_shape_of_what_it_predicts_is_refused(self):
        units = made_up_units()
        self.assertEqual(predict.clashes(units, [(4000, 30000), (2000, 60000)]), [])
        units["translation"].append({"pages": 4000, "stride_bytes": 120000, "ns_per_load": 4.0})
        units["column_lines"].append({"curve": "rows", "pages": "2MiB",
                                      "footprint_bytes": 480_000_000, "rows": 4000,
                                      "stride_bytes": 120000, "ns_per_load": 8.0})
        self.assertEqual(len(predict.clashes(units, [(4000, 30000)])), 2)
        # A sweep point is a Matrix of 4000 rows of its length.
        self.assertEqual(len(predict.clashes(made_up_units(), [],
                                             [{"row_bytes": 4096 + 64}])), 0)
        swept = made_up_units()
        swept["column_lines"].append({"curve": "footprint", "pages": "2MiB",
                                      "footprint_bytes": 1, "rows": 4000, "stride_bytes": 1440,
                                      "ns_per_load": 1.0})
        self.assertEqual(len(predict.clashes(swept, [], [{"row_bytes": 1440}])), 1)
        rounds = [{"colsum": 250.0, "empty_process": 1.0, "unit_walks": units}]
        ratios = {"colsum_over_rowsum_written": {"median": 10.0},
                  "colsum_over_rowsum_written_huge_pages": {"median": 8.0}}
        with self.assertRaisesRegex(ValueError, "units at the shape of a program"):
            model.model_of(rounds, ratios)


def answered_summary():
    """A summary with what the report's first screen reads, in round figures."""
    def program(predicted, measured, startup, faults, translation, loads):
        terms = {"start-up and exit": startup, "faults": faults, "teardown": 0.0,
                 "loads": loads, "translation": translation, "lines": 0.0}
        return {"predicted_ms": predicted, "measured_ms": measured,
                "terms": {name: {"ms": ms, "share": ms / predicted} for name, ms in terms.items()}}

    def written(predicted, measured, column_lines, column_translation):
        row = {"predicted_ms": 10.0, "terms": {"loads": {"ms": 5.0}, "translation": {"ms": 0.0},
                                               "lines": {"ms": 5.0}}}
        column = {"predicted_ms": 10.0 * predicted,
                  "terms": {"loads": {"ms": 5.0}, "translation": {"ms": column_translation},
                            "lines": {"ms": 5.0 + column_lines}}}
        return {"predicted": predicted, "measured": measured, "column": column, "row": row}

    return {
        "machine": {"CPU": "Some CPU", "family, model, stepping": "1, 2, 3"},
        "programs": {"rounds": 16},
        "model": {"programs": {"colsum": program(250.0, 240.0, 10.0, 100.0, 120.0, 20.0),
                               "rowsum": program(125.0, 120.0, 10.0, 100.0, 0.0, 15.0)},
                  "headline": {"4KiB": written(12.0, 11.5, 75.0, 35.0),
                               "2MiB": written(8.0, 7.5, 70.0, 0.0)}},
        "breakdown": {"parts": {name: {"ms": ms} for name, ms in
                                zip(facts.PARTS, (9.0, 101.0, 131.0))},
                      "whole_ms": 241.0, "faults": 117188, "us_per_fault": 0.86},
        "tlb_reach": {"knee": {"pages": 2300}},
    }


class Answer(unittest.TestCase):
    def test_the_first_screen_shows_the_run_and_its_cause_in_25_lines(self):
        text = render.answer(answered_summary())
        lines = text.splitlines()
        self.assertLessEqual(len(lines), 25, text)
        for shown in ("in 240 ms", "takes 120 ms", "2.00 times as long", "predicts 2.00",
                      "| `colsum`, predicted | 10 (4%) | 100 (40%) | 140 (56%): translation 120, "
                      "loads 20 | 250 |", "| `colsum`, measured apart | 9 | 101 | 131 | 241 |",
                      "| `rowsum`, measured |  |  |  | 120 |", "117,188 pages", "0.86 µs",
                      "about 2,300 pages", "**11.50x on 4 KiB pages** and 7.50x",
                      "predicted 12.00x and 8.00x", "on 4 KiB pages 68% of what column order adds "
                      "is cache lines and 32% translation", "keeps no other machine's run"):
            self.assertIn(shown, text)
        # Every term is in italics, defined, where it first appears.
        for term in ("zero page", "page fault", "TLB", "reach", "page walk", "cache lines"):
            self.assertEqual(text.find(term), text.find(f"*{term}*") + 1, term)

    def test_a_run_without_a_measured_reach_says_so(self):
        summary = answered_summary()
        summary["tlb_reach"]["knee"] = None
        self.assertIn("showed no clear limit", render.answer(summary))


class Intervals(unittest.TestCase):
    def test_processes_that_differ_widen_the_interval(self):
        # Four processes, each steady within itself, whose levels differ by 10% steps: a
        # bootstrap over rounds alone would give an interval a fraction of a percent wide.
        groups = [[level + 0.001 * (i % 3) for i in range(40)] for level in (1.0, 1.1, 1.2, 1.3)]
        figure = stats.described(groups)
        self.assertEqual((figure["processes"], figure["rounds"]), (4, 160))
        low, high = figure["ci95"]
        self.assertLessEqual(low, 1.1)
        self.assertGreaterEqual(high, 1.2)
        self.assertLess(low, figure["median"])
        self.assertGreater(high, figure["median"])

    def test_two_host_states_are_told_apart_and_one_is_not_split(self):
        denominators = [0.010] * 30 + [0.020] * 10
        ratios = [16.0] * 30 + [8.0] * 10
        states = stats.host_states(ratios, denominators)
        self.assertEqual([s["share"] for s in states], [0.75, 0.25])
        self.assertEqual([s["median"] for s in states], [16.0, 8.0])
        steady = [0.010 * (1 + 0.01 * (i % 5)) for i in range(40)]
        self.assertIsNone(stats.host_states([10.0] * 40, steady))
        # One state whose times spread evenly over a factor of three: two halves far apart,
        # but no gap between them, so no split explains enough of the spread.
        spread = [0.010 * 3 ** (i / 39) for i in range(40)]
        self.assertIsNone(stats.host_states([10.0] * 40, spread))


class Flags(unittest.TestCase):
    def test_a_figure_on_too_few_huge_pages_is_flagged(self):
        figure = {"median": 8.0, "q1": 7.9, "q3": 8.1, "ci95": [7.8, 8.2], "processes": 4,
                  "rounds": 20}
        name = "colsum_over_rowsum_written_huge_pages"
        for share, flagged in ((0.5, True), (0.94, True), (0.95, False), (1.0, False)):
            summary = {"ratios": {name: {**figure, "huge_page_share": share}}}
            row = render.ratio_rows(summary, [name])[-1]
            self.assertEqual("on 2 MiB pages**" in row, flagged, row)


class Steps(unittest.TestCase):
    def test_steps_follow_the_machines_sizes(self):
        caches = [{"level": 1, "bytes": 32 << 10, "ways": 8, "line_bytes": 64},
                  {"level": 2, "bytes": 512 << 10, "ways": 8, "line_bytes": 64},
                  {"level": 3, "bytes": 32 << 20, "ways": 16, "line_bytes": 64}]
        # A second-level TLB of 4096 entries holds all 4000 rows' pages: no step from it.
        tlb = {"4KiB": {"L1": 64, "L2": 2048}, "2MiB": {"L1": 64, "L2": 4096}}
        steps = {(s["pages"], s["order"], round(s["row_bytes"])) for s in
                 model.predicted_steps(caches, tlb)}
        expected = {("4KiB", "column", 66), ("4KiB", "column", 2097),
                    ("4KiB", "column", 32768), ("2MiB", "column", 33554),
                    ("4KiB", "both", 131), ("2MiB", "both", 131),
                    ("4KiB", "both", 8389), ("2MiB", "both", 8389)}
        self.assertEqual(steps, expected)

    def test_a_step_is_stated_only_where_every_run_agrees(self):
        step = {"pages": "4KiB", "order": "column", "row_bytes": 2097}
        for below, above, verdict in (([1.0, 1.0, 1.0], [1.5, 1.3, 2.0], ""),
                                      ([1.0, 1.0, 1.0], [1.05, 1.0, 0.9], " (none)"),
                                      ([1.0, 1.0, 1.0], [1.3, 1.02, 1.2],
                                       " (not resolved on this host)")):
            runs = [[{"pages": "4KiB", "order": "column", "row_bytes": size, "ns_per_element": ns,
                      "pass_ns": [ns]} for size, ns in ((1840, low), (2608, high))]
                    for low, high in zip(below, above)]
            points = stats.merged_runs(runs, "ns_per_element")
            self.assertEqual({p["repeats"] for p in points}, {3})
            self.assertTrue(model.step_measured(points, step).endswith(f"over 3 runs){verdict}"),
                            model.step_measured(points, step))

    def test_the_tlb_step_stands_at_the_measured_reach(self):
        caches = [{"level": 1, "bytes": 32 << 10, "ways": 8, "line_bytes": 64}]
        tlb = {"4KiB": {"L1": 64, "L2": 3072}, "2MiB": {"L1": 64, "L2": 2048}}
        # Flat, a bump that falls back, then a rise that holds from 2,435 pages on.
        costs = {512: 1.0, 724: 1.05, 1024: 0.98, 1448: 1.3, 1722: 1.1, 2048: 1.1, 2435: 1.33,
                 2896: 1.42, 4096: 1.9, 8192: 3.7}
        reach = model.tlb_reach([{"pages": n, "ns_per_load": ns} for n, ns in costs.items()])
        self.assertEqual(reach["pages"], 2435)
        steps = {s["label"]: s["row_bytes"] for s in model.predicted_steps(caches, tlb, reach)
                 if s["pages"] == "4KiB"}
        self.assertAlmostEqual(steps["L2 TLB, measured"], 2435 * 4096 / 4000)
        self.assertNotIn("L2 TLB", steps)
        # The reach is of 4 KiB pages: 2 MiB pages keep cpuid's count.
        huge = {s["label"]: s["row_bytes"] for s in model.predicted_steps(caches, tlb, reach)
                if s["pages"] == "2MiB"}
        self.assertEqual(huge["L2 TLB"], 2048 * (2 << 20) / 4000)
        self.assertNotIn("L2 TLB, measured", huge)
        self.assertIsNone(model.tlb_reach([{"pages": n, "ns_per_load": 1.0}
                                            for n in costs]))
        # A small early rise that holds is not the reach: the big one after it is.
        early = {512: 0.48, 608: 0.48, 724: 0.57, 861: 0.58, 1024: 0.58, 1217: 0.59, 1448: 0.6,
                 1722: 0.6, 2048: 0.63, 2435: 0.68, 2896: 0.85, 4096: 1.22, 8192: 2.67}
        self.assertEqual(model.tlb_reach([{"pages": n, "ns_per_load": ns}
                                          for n, ns in early.items()])["pages"], 2896)

    def test_a_step_is_measured_across_its_neighbours_without_powers_of_two(self):
        points = [{"pages": "4KiB", "order": "column", "row_bytes": size, "ns_per_element": ns}
                  for size, ns in ((1296, 0.5), (1840, 1.0), (2048, 9.0), (2608, 3.0),
                                   (3680, 4.0))]
        step = {"pages": "4KiB", "order": "column", "row_bytes": 2097}
        self.assertEqual(model.step_measured(points, step), "column order 3.00x")


def unit_walks(l2_cost, fill_cost, row_cost):
    """Unit walks as the sweep writes them, merged: the column loop over 64 B of each row at
    row lengths 1,840 B (a quarter of a pass's rows meet new lines), 14,848 B (every row,
    every fourth pass) and others, the column fills at colsum's length (and 16 and 32 B less)
    against the bytes touched, and the row loop; each cost by pages."""
    walks = []
    for pages in ("4KiB", "2MiB"):
        for stride, cost in l2_cost[pages].items():
            walks.append({"walk": "column", "stride_bytes": stride, "width_bytes": 64,
                          "pages": pages, "ns_median": cost})
        for stride, by_width in fill_cost[pages].items():
            walks += [{"walk": "column", "stride_bytes": stride, "width_bytes": width,
                       "pages": pages, "ns_median": cost} for width, cost in by_width.items()]
        for (row_bytes, size), cost in row_cost[pages].items():
            walks.append({"walk": "row", "row_bytes": row_bytes, "bytes": size, "pages": pages,
                          "ns_median": cost})
    return walks


CACHES = {"L1": 48 << 10, "L2": 1 << 20, "L3": 32 << 20}


def sweep_fixture():
    """Walks where a quarter of the rows meeting new lines costs 0.4 ns an element up to 4 MB
    touched, then 0.8 at 8 MB and 1.0 at 32 MB; every row every fourth pass costs half that;
    on 4 KiB pages 0.2 more. The L2-resident loads at 1,840 B cost 0.15 (0.25 on 4 KiB
    pages); the row loop 0.1 in cache and 0.3 from 8 MB on (0.4 on 4 KiB pages)."""
    def fills(extra):
        quarter = {64: 0.4, 256: 0.4, 1024: 0.4, 2048: 0.8, 8192: 1.0}
        return {119984: {w: c + extra for w, c in quarter.items()},
                120000: {w: c / 2 + extra for w, c in quarter.items()},
                119968: {w: c * 0.75 + extra for w, c in quarter.items()}}

    def rows(memory):
        return {(80, 24 << 10): 0.1, (80, 512 << 10): 0.1, (1840, 512 << 10): 0.1,
                (14848, 512 << 10): 0.12, (16384, 512 << 10): 0.12, (80, 4 << 20): 0.1,
                (80, 8 << 20): memory, (80, 128 << 20): memory}

    return unit_walks({"4KiB": {1840: 0.25, 14848: 0.3, 16384: 2.0, 84704: 5.0},
                       "2MiB": {1840: 0.15, 14848: 0.2, 16384: 2.0, 84704: 5.0}},
                      {"4KiB": fills(0.2), "2MiB": fills(0.0)},
                      {"4KiB": rows(0.4), "2MiB": rows(0.3)})


class SweepModel(unittest.TestCase):
    def test_the_share_of_new_lines_follows_the_rows_against_the_lines(self):
        for row_bytes, step, share in ((120000, 1, 1), (14848, 1, 1), (119968, 1, 0.5),
                                       (1440, 1, 0.5), (119984, 1, 0.25), (1840, 1, 0.25),
                                       (1296, 1, 0.25), (1840, 2, 0.5), (1840, 4, 1)):
            self.assertEqual(model.line_density(row_bytes, step), share, (row_bytes, step))

    def test_known_walks_give_known_predictions(self):
        units = model.sweep_units(stats_merged(sweep_fixture()), CACHES)
        # The fills are the walks at colsum's row length, not a long row of the sweep's own
        # (84,704 B, whose share of new lines is a half too).
        self.assertEqual(sorted(units["column_fill"][("2MiB", 0.5)]),
                         [(4000 * w, c * 0.75) for w, c in
                          ((64, 0.4), (256, 0.4), (1024, 0.4), (2048, 0.8), (8192, 1.0))])
        reach = model.cache_reach(units["column_fill"][("2MiB", 0.25)], CACHES["L2"])
        self.assertEqual(reach, 4000 * 1024)

        def predicted(pages, order, row_bytes, tlb_pages=2500):
            point = {"pages": pages, "order": order, "row_bytes": row_bytes}
            return model.predicted_point(point, units, CACHES, tlb_pages, reach)

        # 1,840 B rows touch 7.36 MB, past the reach: a quarter share's new lines, between the
        # walks at 8.19 MB (0.8) and 4.1 MB are not priced (below the reach), so the walk at
        # 8.19 MB's cost holds: the dearer of 0.15 and 0.8. Its pass touches 1,797 pages, within
        # the TLB, so 4 KiB pages pay their own L2-resident loads and 2 MiB pages' new lines.
        huge = predicted("2MiB", "column", 1840)
        self.assertAlmostEqual(huge["predicted_ns"], 0.8)
        self.assertEqual(huge["dominant"], "memory")
        self.assertAlmostEqual(huge["terms"]["core"], 0.15)
        small = predicted("4KiB", "column", 1840)
        self.assertAlmostEqual(small["predicted_ns"], 0.8)
        self.assertAlmostEqual(small["terms"]["translation"], 0.1)
        # Past the TLB's reach, the 4 KiB walks' new lines, and their extra is translation.
        walked = predicted("4KiB", "column", 1840, tlb_pages=1000)
        self.assertAlmostEqual(walked["predicted_ns"], 1.0)
        self.assertAlmostEqual(walked["terms"]["translation"], 0.3)
        # Rows of whole lines at 59 MB: half the quarter share's cost, past the last walk.
        self.assertAlmostEqual(predicted("2MiB", "column", 14848)["predicted_ns"], 0.5)
        # Rows: the dearer of the row length's own loads and the stream over as many bytes.
        self.assertAlmostEqual(predicted("2MiB", "row", 14848)["predicted_ns"], 0.3)
        row = predicted("4KiB", "row", 14848)
        self.assertAlmostEqual(row["predicted_ns"], 0.4)
        self.assertAlmostEqual(sum(row["terms"].values()), row["predicted_ns"])
        self.assertAlmostEqual(row["terms"]["translation"], 0.1)

    def test_rows_stream_at_the_length_whose_own_work_costs_least(self):
        # 464 B rows cost 0.06 in the cache, 80 B rows 0.1: the stream at 464 B shows what
        # memory adds from where it passes 0.06, not only from 0.1.
        cheaper = [{"walk": "row", "row_bytes": 464, "bytes": size, "pages": pages,
                    "ns_median": cost}
                   for pages in ("4KiB", "2MiB")
                   for size, cost in ((24 << 10, 0.06), (512 << 10, 0.06), (8 << 20, 0.3))]
        units = model.sweep_units(stats_merged(sweep_fixture() + cheaper), CACHES)
        self.assertEqual(units["row_stream"]["2MiB"],
                         [(24 << 10, 0.06), (512 << 10, 0.06), (8 << 20, 0.3)])
        self.assertEqual(units["stream_row_bytes"], {"4KiB": 464, "2MiB": 464})

    def test_no_stream_from_the_first_level_cache_is_refused_by_name(self):
        # The row walks within the first-level cache are where a stream starts; a sweep without
        # them is a sweep's fault, said as such rather than as a missing key later.
        walks = [walk for walk in sweep_fixture()
                 if walk["walk"] != "row" or walk["bytes"] > CACHES["L1"]]
        with self.assertRaisesRegex(ValueError, "no row walk of the sweep lies within the "
                                                "first-level cache"):
            model.sweep_units(stats_merged(walks), CACHES)

    def test_a_cache_reach_is_only_where_a_rise_holds_to_the_end(self):
        low = [(4000 * 64, 0.4), (4000 * 256, 0.4)]
        # No rise at all, or a rise that falls back before the last walk: no reach.
        for tail in ([(8 << 20, 0.41), (32 << 20, 0.42)], [(8 << 20, 0.8), (32 << 20, 0.41)]):
            self.assertIsNone(model.cache_reach(low + tail, CACHES["L2"]), tail)
        # A rise that holds to the end, even one at the last walk alone: the reach is below it.
        self.assertEqual(model.cache_reach(low + [(8 << 20, 0.8), (32 << 20, 1.0)],
                                           CACHES["L2"]), 4000 * 256)
        self.assertEqual(model.cache_reach(low + [(8 << 20, 0.41), (32 << 20, 0.8)],
                                           CACHES["L2"]), 8 << 20)
        # A sweep whose fills never rise has no reach.
        flat = [walk for walk in sweep_fixture() if walk.get("width_bytes", 64) <= 1024]
        swept = model.sweep_model([], [], stats_merged(flat), CACHES, 2500)
        self.assertIsNone(swept["cache_reach_bytes"])

    def test_a_page_size_holds_where_enough_points_are_met(self):
        walks = sweep_fixture()
        points = [{"pages": "2MiB", "order": "column", "row_bytes": size, "ns_median": median,
                   "ns_min": low, "ns_max": high}
                  for size, median, low, high in ((1840, 0.9, 0.85, 0.95),  # within 15%
                                                  (14848, 1.0, 0.45, 1.1),  # inside its band
                                                  (16384, 9.0, 9.0, 9.0))]  # not judged
        swept = model.sweep_model(points, [], stats_merged(walks), CACHES, 2500)
        fit = swept["fit"]["2MiB"]
        self.assertEqual((fit["met"], fit["judged"], fit["holds"]), (2, 2, True))
        # Priced at one share for both lengths, 1,840 B (a quarter) misses at a half or a whole.
        self.assertEqual(swept["met_at_one_share"],
                         {"1.0": {"2MiB": 1}, "0.5": {"2MiB": 1}, "0.25": {"2MiB": 2}})
        # So one share does as well as each length's own here, and the report says the share
        # explains nothing on this run.
        self.assertIn("does not show that the share", render.share_test(swept))
        swept["fit"]["2MiB"]["met"] = 3
        self.assertIn("which is why neighbours", render.share_test(swept))
        points[0]["ns_median"] = points[0]["ns_min"] = points[0]["ns_max"] = 0.6
        fit = model.sweep_model(points, [], stats_merged(walks), CACHES, 2500)["fit"]["2MiB"]
        self.assertEqual((fit["met"], fit["holds"]), (1, False))
        self.assertEqual([p["row_bytes"] for p in fit["missed"]], [1840])


class CommandLine(unittest.TestCase):
    def test_the_summary_takes_the_stages_as_scripts_bench_passes_them(self):
        args = arguments(["summarize", "--bench-json", "b", "--programs-json", "p",
                          "--cachegrind-json", "c", "--compiler", "g++", "--out", "o",
                          "--pairs-json", "1", "--sweep-json", "2", "--pinned-core", "3",
                          "--suite-seconds", "9", "--stage-start", "building", "0",
                          "--stage-start", "the sweep", "4"])
        self.assertEqual(args.stage, "summarize")
        self.assertEqual(args.stage_starts, [["building", "0"], ["the sweep", "4"]])


def stats_merged(walks):
    return [{**walk, "ns_min": walk["ns_median"], "ns_max": walk["ns_median"], "repeats": 1}
            for walk in walks]


if __name__ == "__main__":
    unittest.main()
