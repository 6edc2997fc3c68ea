#!/usr/bin/python3
"""The report's own faults that a run of ./scripts/bench would not show: a breakdown whose
parts and whole come from different places, an interval narrower than the processes allow,
a figure on 2 MiB pages that is not, a step predicted from the wrong sizes."""

import ast
import contextlib
import copy
import io
import json
import math
import sys
import tempfile
import unittest
from pathlib import Path

from report import check, facts, findings, machines, model, predict, render, stats, tlb
from report.__main__ import arguments, predict as ask
from report.summary import pair_ratios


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
        text = render.breakdown_table(summary)
        self.assertIn("| parts over whole | +10.0% |", text)
        self.assertIn("| **the parts together** | **330.0** |", text)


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
            "latency": latency_curve(),
            # A pass on 2 MiB pages pays nothing by its 4 KiB regions, unless a test says so.
            "regions_met": [{"pages": "2MiB", "width_bytes": 64, "regions": regions,
                             "rows": regions, "stride_bytes": 60096, "ns_per_load": 1.0}
                            for regions in (512, 8192)],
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

    def test_a_row_pass_streams_at_the_rate_of_its_own_pages(self):
        units = made_up_units()
        for point in units["row_stream"]:
            if point["pages"] == "2MiB":
                point["ns_per_load"] = {1 << 20: 0.25, 1 << 30: 0.3}[point["footprint_bytes"]]
        loads = 4000 * 30000 / 4
        for pages, most in (("4KiB", 0.5), ("2MiB", 0.3)):
            terms = predict.predicted(units, 4000, 30000, "row", pages, "written")["terms"]
            footprint = math.log(480_000_000 / (1 << 20)) / math.log(1 << 10)
            self.assertAlmostEqual(terms["lines"]["ms"],
                                   loads * footprint * (most - 0.25) / 1e6, msg=pages)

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
        odd_lines = 64 * 1875
        self.assertAlmostEqual(predict.column_line_load(units, 2048, 1 << 20, odd_lines), 1.0)
        self.assertAlmostEqual(predict.column_line_load(units, 1024, 1 << 30, odd_lines), 4.5)
        column = predict.predicted(units, 4000, 30000, "column", "2MiB", "written")
        row = predict.predicted(units, 4000, 30000, "row", "2MiB", "written")
        self.assertEqual(column["terms"]["translation"]["ms"], 0.0)
        self.assertNotIn("faults", column["terms"])
        self.assertGreater(column["predicted_ms"] / row["predicted_ms"], 10)
        small = predict.predicted(units, 4000, 30000, "column", "4KiB", "written")
        self.assertGreater(small["terms"]["translation"]["ms"], 0.0)
        # A pass adds by the 4 KiB regions it meets, not its rows: 8,000 rows of 2 KiB lie in
        # as many regions as 4,000 of 4 KiB, over as many bytes, and cost as much a load.
        wider = made_up_units()
        wider["column_lines"].append({"curve": "rows", "pages": "2MiB", "footprint_bytes": 1 << 30,
                                      "rows": 8192, "stride_bytes": 1 << 17, "ns_per_load": 12.0})
        per_load = [predict.predicted(wider, rows, cols, "column", "2MiB", "written")
                    for rows, cols in ((8000, 512), (4000, 1024))]
        self.assertAlmostEqual(per_load[0]["terms"]["lines"]["ms"],
                               per_load[1]["terms"]["lines"]["ms"])
        # What the column-lines walks, on 2 MiB pages, pay by a pass's 4 KiB regions is
        # translation on either page size; the whole stays what the walks price.
        units["regions_met"][-1]["ns_per_load"] = 3.0  # 2 ns more over 8,192 regions
        zero_page_walks_4kib = small["terms"]["translation"]["ms"]
        for pages, zero_page_walks in (("2MiB", 0.0), ("4KiB", zero_page_walks_4kib)):
            before = column if pages == "2MiB" else small
            after = predict.predicted(units, 4000, 30000, "column", pages, "written")
            # 4,000 regions are 0.74 of the way from 512 to 8,192 on a logarithmic scale.
            held = 30_000_000 * 2.0 * math.log(4000 / 512) / math.log(16) / 1e6
            self.assertAlmostEqual(after["terms"]["translation"]["ms"], zero_page_walks + held)
            self.assertAlmostEqual(after["terms"]["lines"]["ms"],
                                   before["terms"]["lines"]["ms"] - held)
            self.assertAlmostEqual(after["predicted_ms"], before["predicted_ms"])
        # Rows of half a page: 4,000 rows lie in 2,000 regions, and a region's first load pays.
        short = predict.predicted(units, 4000, 512, "column", "2MiB", "written")
        self.assertAlmostEqual(short["terms"]["translation"]["ms"],
                               512_000 * 0.5 * 2.0 * math.log(2000 / 512) / math.log(16) / 1e6)
        with self.assertRaisesRegex(ValueError, "zero page is on 4 KiB pages"):
            predict.predicted(units, 4000, 30000, "column", "2MiB", "zero")

    def test_a_strides_largest_power_of_two_prices_its_lines(self):
        # Over the footprint walk's 1 and 9 ns: a quarter of a line adds nothing within the
        # caches and 3 ns from memory, a page's multiple 2 and 6 ns.
        units = made_up_units()
        units["column_lines"] += [
            {"curve": "stride", "pages": "2MiB", "footprint_bytes": footprint, "rows": 3072,
             "stride_bytes": stride, "ns_per_load": cost}
            for footprint, stride, cost in ((1 << 20, 336, 1.0), (1 << 30, 349_456, 12.0),
                                            (1 << 20, 4096, 3.0), (1 << 30, 348_160, 15.0))]
        cases = [(64 * 1875, 1 << 30, 0.0),  # odd lines: what the footprint walk costs
                 (16 * 3737, 1 << 20, 0.0), (16 * 3737, 1 << 25, 1.5), (16 * 3737, 1 << 30, 3.0),
                 (8 * 7475, 1 << 30, 3.0),  # below the least power walked: as it
                 (1 << 16, 1 << 30, 6.0),  # above the most: as it
                 (32 * 1869, 1 << 30, 1.5),  # between a quarter line's and a line's powers
                 (4096 * 7, 1 << 20, 2.0)]
        for stride, footprint, added in cases:
            self.assertAlmostEqual(predict.stride_power_load(units, stride, footprint), added,
                                   msg=(stride, footprint))
        self.assertEqual(predict.stride_power_load(made_up_units(), 16 * 3737, 1 << 30), 0.0)
        # A pass at such a stride pays it among its lines: over 480 MB, 0.88 of the way from
        # 1 MiB to 1 GiB.
        odd, quarter = (predict.predicted(units, 4000, cols, "column", "2MiB", "written")
                        for cols in (30000, 30004))
        footprint = math.log(480_064_000 / (1 << 20)) / math.log(1 << 10)
        per_load = [price["terms"]["lines"]["ms"] * 1e6 / (4000 * price["cols"] / 4)
                    for price in (odd, quarter)]
        self.assertAlmostEqual(per_load[1] - per_load[0], 3.0 * footprint, places=3)

    def test_4_kib_pages_add_to_a_written_pass_what_the_walks_on_both_show(self):
        # Past the 2 MiB walks' 4.5 and 9 ns by rows: 0.5 ns more on 4 KiB pages over 1,024
        # rows, 2 ns over 2,048; the zero-page walks' translation is not added to lines.
        units = made_up_units()
        before = predict.predicted(units, 4000, 30000, "column", "2MiB", "written")
        units["column_lines"] += [
            {"curve": "rows", "pages": "4KiB", "footprint_bytes": 1 << 30, "rows": rows,
             "stride_bytes": (1 << 30) // rows, "ns_per_load": cost}
            for rows, cost in ((1024, 5.0), (2048, 11.0))]
        # They price nothing on 2 MiB pages.
        self.assertEqual(predict.predicted(units, 4000, 30000, "column", "2MiB", "written"),
                         before)
        for rows, cols, added in ((4000, 30000, 2.0),  # past the walked rows: as the most
                                  (1500, 30000, 0.5 + 1.5 * math.log(1500 / 1024) / math.log(2)),
                                  # 2,000 pages, half a page a row
                                  (4000, 512, 0.5 * (0.5 + 1.5 * math.log(2000 / 1024)
                                                     / math.log(2)))):
            huge, small = (predict.predicted(units, rows, cols, "column", pages, "written")
                           for pages in ("2MiB", "4KiB"))
            loads = rows * cols / 4
            self.assertAlmostEqual(small["predicted_ms"] - huge["predicted_ms"],
                                   loads * added / 1e6, delta=1e-9 * loads, msg=(rows, cols))
        # Where 4 KiB pages cost less than 2 MiB, they add nothing.
        for point in units["column_lines"]:
            if point["pages"] == "4KiB":
                point["ns_per_load"] = 1.0
        huge, small = (predict.predicted(units, 4000, 30000, "column", pages, "written")
                       for pages in ("2MiB", "4KiB"))
        self.assertAlmostEqual(small["predicted_ms"], huge["predicted_ms"])

    def test_a_pass_whose_pages_crowd_tlb_sets_walks_for_them(self):
        # A TLB whose sets are chosen by the low 7 bits of a page's number and bit 9: groups
        # that leave bit 9 still (1,024 pages apart and more) hold half the pages; a set walks
        # once 12 pages share it, and always from 16.
        units = made_up_units()
        units["tlb_sets"] = [
            {"group_pages": 32, "step_pages": step, "pages": pages,
             "ns_per_load": 1.0 + 3.0 * min(1.0, max(0.0, (pages / (64 if step < 1024 else 32)
                                                           - 12) / 4))}
            for step in (128, 256, 512, 1024, 2048) for pages in range(128, 1600, 64)]
        sets = predict.tlb_sets(units)
        self.assertEqual(sets["bits"], [0, 1, 2, 3, 4, 5, 6, 9])
        # 2,000 rows 240,000 B apart crowd a quarter of the sets past 12 pages; 244,096 B
        # apart fill every set with no more than 10. Within the TLB's reach, as the walks
        # price them, the two cost alike; one set's crowding makes the first dear. Rows a power
        # of two long crowd a few sets too, but the walks at such a stride crowd them alike and
        # price that already, however much dearer their walks grow past the reach.
        plain = made_up_units()
        for walks in (units, plain):
            for point in walks["translation"]:
                if point["spacing_pages"] == 32 and point["pages"] == 8192:
                    point["ns_per_load"] = 9.0
        for cols, crowds, dearer in ((60000, True, True), (61024, False, False),
                                     (32768, True, False)):
            with self.subTest(cols=cols):
                share = predict.conflict_share(sets, 2000, cols * 4)
                before = predict.predicted(plain, 2000, cols)["terms"]["translation"]["ms"]
                after = predict.predicted(units, 2000, cols)["terms"]["translation"]["ms"]
                self.assertEqual(share > 0.2, crowds)
                if dearer:
                    self.assertEqual(before, 0.0)
                    self.assertGreater(after, 2000 * cols / 4 * share * 1.0 / 1e6)
                else:
                    self.assertEqual(after, before)
        # The share is of the pass's pages, not its rows: where every page walks, so does
        # every load that meets a page first, however many rows share the pages.
        every = {"bits": [], "walks_by_sharers": [(1, 1.0), (1 << 20, 1.0)]}
        for rows, stride in ((4000, 1000), (4000, 120000)):
            self.assertAlmostEqual(predict.conflict_share(every, rows, stride), 1.0)

    def test_the_cheap_pages_start_from_the_walks_least(self):
        # A slow moment of the host made the fewest pages dear: the cheap pages still end where
        # the cost rises from its least, not nowhere.
        units = made_up_units()
        self.assertEqual(predict.cheap_pages(units), 2048)
        next(point for point in units["translation"] if point["spacing_pages"] == 1
             and point["pages"] == 256)["ns_per_load"] = 2.0
        self.assertEqual(predict.cheap_pages(units), 2048)

    def test_a_row_loop_pays_for_its_rows_ends(self):
        # The row loop at 96 B rows costs 0.5 ns a load over the stream's least (0.25 ns): 3 ns a
        # row of six loads; at 48 B it costs no more than the stream. Rows between cost as the
        # two either side, on a logarithmic scale; a pass pays that for each of its rows.
        units = made_up_units()
        units["row_ends"] = [{"pages": "2MiB", "rows": 4000, "row_bytes": size, "ns_per_load": cost}
                             for size, cost in ((48, 0.2), (96, 0.75))]
        self.assertEqual(predict.row_end_ns(units, 48), 0.0)
        self.assertAlmostEqual(predict.row_end_ns(units, 96), 3.0)
        self.assertAlmostEqual(predict.row_end_ns(units, 80), 3.0 * math.log(80 / 48, 2))
        for pages, memory in (("2MiB", "written"), ("4KiB", "zero")):
            with self.subTest(memory=memory):
                plain = predict.predicted(made_up_units(), 4000, 20, "row", pages, memory)
                ends = predict.predicted(units, 4000, 20, "row", pages, memory)
                self.assertAlmostEqual(ends["terms"]["loads"]["ms"] - plain["terms"]["loads"]["ms"],
                                       4000 * predict.row_end_ns(units, 80) / 1e6)
        column = [predict.predicted(walks, 4000, 20)["predicted_ms"]
                  for walks in (units, made_up_units())]
        self.assertEqual(column[0], column[1])

    def test_a_unit_at_the_shape_of_what_it_predicts_is_refused(self):
        units = made_up_units()
        self.assertEqual(predict.clashes(units, [(4000, 30000), (2000, 60000)]), [])
        units["translation"].append({"pages": 4000, "stride_bytes": 120000, "ns_per_load": 4.0})
        units["column_lines"].append({"curve": "rows", "pages": "2MiB",
                                      "footprint_bytes": 480_000_000, "rows": 4000,
                                      "stride_bytes": 120000, "ns_per_load": 8.0})
        units["regions_met"] = [{"pages": "2MiB", "width_bytes": 64, "regions": 2000,
                                 "rows": 2000, "stride_bytes": 240000, "ns_per_load": 1.0}]
        self.assertEqual(len(predict.clashes(units, [(4000, 30000), (2000, 60000)])), 3)
        # A sweep point is a Matrix of 4000 rows of its length.
        self.assertEqual(len(predict.clashes(made_up_units(), [],
                                             [{"row_bytes": 4096 + 64}])), 0)
        ended = made_up_units()
        ended["row_ends"] = [{"pages": "2MiB", "rows": 4000, "row_bytes": 80, "ns_per_load": 1.0}]
        self.assertEqual(len(predict.clashes(ended, [], [{"row_bytes": 80}])), 1)
        swept = made_up_units()
        swept["column_lines"].append({"curve": "footprint", "pages": "2MiB",
                                      "footprint_bytes": 1, "rows": 4000, "stride_bytes": 1440,
                                      "ns_per_load": 1.0})
        self.assertEqual(len(predict.clashes(swept, [], [{"row_bytes": 1440}])), 1)
        # A short-row program's pass meets fewer pages than rows: a walk over those pages at
        # its stride is its shape; and the walks that price nothing are held to it too.
        short = made_up_units()
        short["translation"].append({"pages": 117188, "stride_bytes": 4000,
                                     "spacing_pages": 1, "ns_per_load": 1.0})
        self.assertEqual(len(predict.clashes(short, [(120000, 1000)])), 1)
        checked = made_up_units()
        checked["stride_spread"] = [{"memory": "zero", "pages": "4KiB", "rows": 2000,
                                     "stride_bytes": 240000, "ns_per_load": 1.0}]
        self.assertEqual(len(predict.clashes(checked, [(2000, 60000)])), 1)
        rounds = [{"colsum": 250.0, "empty_process": 1.0, "unit_walks": units}]
        ratios = {"colsum_over_rowsum_written": {"median": 10.0},
                  "colsum_over_rowsum_written_huge_pages": {"median": 8.0}}
        with self.assertRaisesRegex(ValueError, "units at the shape of a program"):
            model.model_of(rounds, ratios, [made_up_units()])
        # The walks among the paired passes are held to the headline's shape as well.
        clean = [{"colsum": 250.0, "empty_process": 1.0, "unit_walks": made_up_units()}]
        with self.assertRaisesRegex(ValueError, "units at the shape of a program"):
            model.model_of(clean, ratios, [made_up_units(), units])

    def test_the_headline_is_predicted_from_the_walks_among_the_paired_passes(self):
        # The pair processes' minutes had memory half as fast for rowSum as the programs'.
        ratios = {"colsum_over_rowsum_written": {"median": 10.0},
                  "colsum_over_rowsum_written_huge_pages": {"median": 8.0}}
        slower = made_up_units()
        for point in slower["row_stream"]:
            point["ns_per_load"] *= 2
        rounds = [{"colsum": 250.0, "empty_process": 1.0, "unit_walks": made_up_units()}]
        found = model.model_of(rounds, ratios, [slower, slower, made_up_units()])
        for pages in ("4KiB", "2MiB"):
            column = predict.predicted(made_up_units(), 4000, 30000, "column", pages, "written")
            row = predict.predicted(slower, 4000, 30000, "row", pages, "written")
            self.assertAlmostEqual(found["headline"][pages]["predicted"],
                                   column["predicted_ms"] / row["predicted_ms"])
        self.assertEqual(found["units"]["row_stream"][0]["ns_per_load"], 0.25)
        # Each page size beside its own paired ratio, and an error that is positive where the
        # model prices high, for the headline as for a program.
        for pages, measured in (("4KiB", 10.0), ("2MiB", 8.0)):
            headline = found["headline"][pages]
            self.assertEqual(headline["measured"], measured)
            self.assertAlmostEqual(headline["error"], headline["predicted"] / measured - 1)
        colsum = found["programs"]["colsum"]
        self.assertEqual(colsum["measured_ms"], 250.0)
        self.assertAlmostEqual(colsum["error"], colsum["predicted_ms"] / 250.0 - 1)

    def test_the_walk_whose_runs_spread_most_is_named_with_the_interval(self):
        # Three runs alike but for their column-lines walks, 1, 1.5 and 2 times as dear: on
        # both page sizes they alone move the headline, and its interval spans their prices.
        runs = []
        for factor in (1.0, 1.5, 2.0):
            run = made_up_units()
            for point in run["column_lines"]:
                point["ns_per_load"] *= factor
            runs.append(run)
        spread = model.walks_spread(runs, model.headline_ratios, resamples=60)
        for pages in ("4KiB", "2MiB"):
            low, high = spread[pages]["interval"]
            priced = [model.headline_ratios(run)[pages] for run in runs]
            self.assertEqual(spread[pages]["most_moved_by"]["walk"], "column_lines")
            self.assertGreater(spread[pages]["most_moved_by"]["by"], 0.0)
            self.assertTrue(min(priced) <= low < high <= max(priced), (priced, low, high))
        alike = model.walks_spread([made_up_units()] * 3, model.headline_ratios, resamples=20)
        self.assertEqual(alike["4KiB"]["most_moved_by"]["by"], 0.0)
        self.assertEqual(alike["4KiB"]["interval"][0], alike["4KiB"]["interval"][1])

    def test_merged_units_keep_the_least_of_every_run(self):
        runs = [made_up_units(), made_up_units(), made_up_units()]
        for run, least in zip(runs, (300.0, 100.0, 200.0)):
            run["faults"][0]["least_ns"] = least
        merged = predict.median_units(runs)["faults"][0]
        self.assertEqual((merged["order"], merged["least_ns"]), ("column", 100.0))


def answered_summary():
    """A summary with what the report's first screen reads, in round figures."""
    def program(predicted, measured, startup, faults, translation, loads):
        terms = {"start-up and exit": startup, "faults": faults, "teardown": 0.0,
                 "loads": loads, "translation": translation, "lines": 0.0}
        return {"predicted_ms": predicted, "measured_ms": measured,
                "error": predicted / measured - 1,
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
                      "whole_ms": 241.0, "parts_total_ms": 241.0, "difference": 0.0,
                      "faults": 117188, "us_per_fault": 0.86},
        "tlb_reach": {"knee": {"pages": 2300}},
    }


def answer(summary):
    """The first screen of SUMMARY, with the findings it shows computed as the summary stage
    computes them."""
    summary["findings"] = {"opening": findings.opening(summary),
                           "regions_met": findings.regions_met(summary["model"].get("units", {})),
                           "machines_by_cpu": []}
    return render.answer(summary)


class Answer(unittest.TestCase):
    def test_the_first_screen_shows_the_run_and_its_cause_in_25_lines(self):
        text = answer(answered_summary())
        lines = text.splitlines()
        self.assertLessEqual(len(lines), 25, text)
        for shown in ("in 240 ms", "takes 120 ms", "2.00 times as long", "predicts 2.00",
                      "| `colsum`, predicted | 10 (4%) | 100 (40%) | 140 (56%): translation 120, "
                      "loads 20 | 250 |", "| `colsum`, measured apart | 9 | 101 | 131 | 241 |",
                      "| `rowsum`, measured |  |  |  | 120 |", "117,188 pages", "0.86 µs",
                      "about 2,300 pages", "**11.50x on 4 KiB pages** and 7.50x",
                      "predicted 12.00x and 8.00x", "of what column order adds on 4 KiB pages, 68% "
                      "is cache lines, 32% translation and 0% the loads themselves",
                      "at 100 ms for colsum and 100 ms for rowsum",
                      "add to 241 ms against the 241 ms of its whole (+0.0%)",
                      "keeps no other machine's run"):
            self.assertIn(shown, text)
        # Every term is in italics, defined, where it first appears.
        for term in ("zero page", "page fault", "TLB", "reach", "page walk", "cache lines"):
            self.assertEqual(text.find(term), text.find(f"*{term}*") + 1, term)

    def test_the_cause_says_how_much_of_the_lines_a_pass_pays_with_them_near(self):
        summary = answered_summary()
        summary["model"]["sweep"] = {"lines_test": [
            {"pages": "4KiB", "row_bytes": 120000, "within_ns": 2.0, "point_ns": 2.2},
            {"pages": "2MiB", "row_bytes": 120000, "within_ns": 0.99, "point_ns": 1.27}]}
        summary["machine"]["caches"] = [{"level": 2, "bytes": 1 << 20}]
        self.assertIn("inside the 1 MiB second-level cache sysfs describes, costs 0.99 of the "
                      "whole pass's 1.27 ns an element",
                      answer(summary))
        self.assertNotIn("lines' distance", answer(answered_summary()))

    def test_the_cause_says_whether_a_pass_pays_by_its_regions_rows_or_bytes(self):
        summary = answered_summary()
        summary["model"]["sweep"] = {"lines_test": [
            {"pages": "2MiB", "row_bytes": 120000, "within_ns": 0.99, "point_ns": 1.27}]}
        summary["machine"]["caches"] = [{"level": 2, "bytes": 1 << 20}]

        def walk(dear_from, wide_ns):
            # A pass costs 1 ns a load, and 4 from DEAR_FROM[stride] regions on.
            return {"regions_met": [
                {"width_bytes": width, "stride_bytes": stride, "regions": regions,
                 "rows": regions * max(1, round(4096 / stride)),
                 "ns_per_load": (wide_ns if width == 2048 and regions == 8192 else
                                 4.0 if regions >= dear_from[stride] else 1.0)}
                for stride, width in ((60096, 64), (60096, 2048), (2112, 64), (1088, 64))
                for regions in (512, 2048, 4096, 8192)]}
        for dear_from, wide_ns, shown in (
                ({60096: 4096, 2112: 4096, 1088: 4096}, 4.0,
                 "pays by the 4 KiB regions its rows lie in from about 4,096 on"),
                # Knees at the same rows, not regions: it is the rows.
                ({60096: 8192, 2112: 4096, 1088: 2048}, 4.0, "does not tell: not its 4 KiB"),
                # The regions alike, but 32 times the bytes cost twice as much.
                ({60096: 4096, 2112: 4096, 1088: 4096}, 8.0, "does not tell: not its 4 KiB")):
            summary["model"]["units"] = walk(dear_from, wide_ns)
            self.assertIn(shown, answer(summary), dear_from)
            text = render.regions_words(findings.regions_met(summary["model"]["units"]))
        self.assertIn("from 4,096 regions on at 1 row a region (4,096 rows); from 4,096 regions "
                      "on at 2 rows a region (8,192 rows); from 4,096 regions on at 4 rows a "
                      "region (16,384 rows); over 2 KiB of each row, 32 times the bytes, 8.00 ns "
                      "a load at 8,192 regions against 4.00 over one line", text)
        del summary["model"]["units"]
        self.assertIn("what makes such a pass dear, these runs do not tell", answer(summary))

    def test_strides_dear_on_both_memories_are_told_apart_from_those_dear_on_one(self):
        def spread(dear_on):
            return {"stride_spread": [
                {"memory": memory, "rows": rows, "stride_bytes": stride,
                 "ns_per_load": 3.0 if rows == 2048 and memory in dear_on.get(stride, "") else 1.0}
                for memory in ("zero", "written") for rows in (1024, 2048)
                for stride in (229440, 229504, 229568)]}
        # (dear on the zero page, of those on written 2 MiB pages too, on written only)
        for dear_on, counts, alike in (
                ({229440: "zero written", 229504: "zero"}, (2, 1, 0), False),
                ({229440: "zero written", 229504: "zero written", 229568: "written"},
                 (2, 2, 1), True),
                ({229440: "zero"}, (1, 0, 0), False)):
            found = findings.costly_strides(spread(dear_on))
            self.assertEqual((found["zero"], found["both"], found["written_only"]), counts)
            self.assertEqual(found["alike"], alike, dear_on)
        self.assertIsNone(findings.costly_strides(made_up_units()))

    def test_what_column_order_adds_is_shared_whole_and_a_negative_share_said(self):
        summary = answered_summary()
        # On 2 MiB pages the column pass's lines cost 10 ms less than the row pass's.
        summary["model"]["headline"]["2MiB"]["column"]["terms"]["lines"]["ms"] = -5.0
        summary["model"]["headline"]["2MiB"]["column"]["predicted_ms"] = 30.0
        summary["model"]["headline"]["2MiB"]["column"]["terms"]["translation"]["ms"] = 30.0
        added = findings.added_shares(summary["model"]["headline"])
        for shares in added.values():
            self.assertAlmostEqual(shares["lines"] + shares["translation"] + shares["loads"], 1)
        self.assertEqual((added["4KiB"]["row_pays_more"], added["2MiB"]["row_pays_more"]),
                         ([], ["lines"]))
        self.assertIn("-50% is cache lines (row order pays more for them), 150% translation",
                      answer(summary))

    def test_a_run_without_a_measured_reach_says_so(self):
        summary = answered_summary()
        summary["tlb_reach"]["knee"] = None
        self.assertIn("showed no clear limit", answer(summary))


class HugePages(unittest.TestCase):
    @staticmethod
    def walk(by_regions, by_huge_pages):
        """The huge-pages walk: loads over 16 huge pages by regions, and at 4,096 regions by
        huge pages, each cost as given."""
        return {"huge_pages": [
            *({"pages": "2MiB", "huge_pages": 16, "regions": regions, "lines": 8192,
               "ns_per_load": ns} for regions, ns in by_regions.items()),
            *({"pages": "2MiB", "huge_pages": pages, "regions": 4096, "lines": 8192,
               "ns_per_load": ns} for pages, ns in by_huge_pages.items())]}

    def test_a_tlb_that_follows_the_regions_over_few_huge_pages_holds_pieces(self):
        for by_regions, splintered in (({512: 1.0, 4096: 1.1, 8192: 1.15}, False),
                                       ({512: 1.0, 4096: 1.1, 8192: 1.25}, True),
                                       ({512: 1.0, 2048: 5.0, 8192: 5.2}, True)):
            with self.subTest(by_regions=by_regions):
                held = findings.huge_pages_held(self.walk(by_regions, {8: 9.0, 256: 9.0}))
                self.assertEqual(held["splintered"], splintered)
                self.assertEqual((held["fewest_regions"], held["most_regions"]), (512, 8192))
        held = findings.huge_pages_held(self.walk({512: 1.0, 4096: 1.0, 8192: 1.0},
                                                  {8: 1.0, 256: 3.0}))
        self.assertEqual(held["by_huge_pages"], [(8, 1.0), (16, 1.0), (256, 3.0)])
        self.assertIsNone(findings.huge_pages_held({}))


class WrittenColumnWalks(unittest.TestCase):
    def test_the_stride_walk_is_shown_within_the_last_level_cache_and_past_it(self):
        units = made_up_units()
        for point in units["column_lines"]:
            point["target_footprint_bytes"] = point["footprint_bytes"]
        units["column_lines"] += [
            {"curve": "stride", "pages": "2MiB", "rows": 3072, "stride_bytes": stride,
             "footprint_bytes": target, "target_footprint_bytes": target, "ns_per_load": ns}
            for target, stride, ns in ((1 << 20, 336, 1.1), (1 << 20, 4096, 3.0),
                                       (1 << 30, 349_456, 12.0), (1 << 30, 348_160, 15.0))]
        found = findings.stride_powers(units, last_level_bytes=8 << 20)
        self.assertEqual(found["footprints"], [1 << 20, 1 << 30])
        self.assertEqual(found["in_cache"], [True, False])
        self.assertEqual(found["by_power"], [{"power": 16, "ns": [1.1, 12.0]},
                                             {"power": 64, "ns": [1.0, 9.0]},
                                             {"power": 4096, "ns": [3.0, 15.0]}])
        # Nothing fits the last-level cache: the largest footprint alone.
        self.assertEqual(findings.stride_powers(units, last_level_bytes=1 << 10)["footprints"],
                         [1 << 30])
        self.assertIsNone(findings.stride_powers(made_up_units(), 8 << 20))

    def test_4_kib_pages_are_shown_beside_the_zero_page_walks(self):
        # Strides of whole pages, at which the zero-page walks price 5 ns (6 over the least 1).
        units = made_up_units()
        units["column_lines"] += [
            {"curve": "rows", "pages": pages, "footprint_bytes": 1 << 30, "rows": rows,
             "stride_bytes": (1 << 30) // rows, "ns_per_load": ns}
            for rows, ns_2mib, ns_4kib in ((2048, 9.0, 9.1), (8192, 20.0, 30.0))
            for pages, ns in (("2MiB", ns_2mib), ("4KiB", ns_4kib))]
        found = findings.written_page_walks(units)
        self.assertEqual([entry["rows"] for entry in found["rows"]], [2048, 8192])
        self.assertAlmostEqual(found["rows"][1]["added_ns"], 10.0)
        self.assertAlmostEqual(found["rows"][0]["zero_page_ns"], 5.0)
        self.assertEqual((found["walked"], found["hidden"], found["dearer"]), (2, [2048], [8192]))
        self.assertIsNone(findings.written_page_walks(made_up_units()))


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


class Limits(unittest.TestCase):
    def test_the_run_states_its_own_drift_and_what_it_misses(self):
        summary = {"programs": {"range_ms": {"colsum": [90.0, 120.0]}},
                   "ratios": {"colsum_over_rowsum_written":
                              {"process_medians": [3.2, 3.0, 3.5, 3.1]}},
                   "tlb_reach": {"knee": {"pages": 2733}},
                   "machine": {"tlb": {"4KiB": {"L1": 96, "L2": 128}}},
                   "model": {"sweep": {"fit": {"4KiB": {"met": 20, "judged": 23},
                                               "2MiB": {"met": 13, "judged": 23}}}}}
        found = findings.limits(summary)
        self.assertAlmostEqual(found["colsum_rounds_spread"], 1 / 3)
        self.assertEqual(found["headline_processes"],
                         {"count": 4, "first": 3.2, "last": 3.1, "least": 3.0, "most": 3.5})
        self.assertEqual((found["tlb_stated"], found["tlb_measured"]), (128, 2733))
        self.assertEqual(found["sweep_missed"], {"4KiB": 3, "2MiB": 10})


class CpuidTlb(unittest.TestCase):
    def test_the_registers_are_read_as_each_vendor_states_the_tlb(self):
        # As this AMD EPYC family 26 model 2 (a KVM guest) read them; Linux reads the same 128
        # from them ("Last level dTLB entries: 4KB 128, 2MB 128").
        zen5 = {"vendor": "AuthenticAMD", "leaves": {
            "0x80000005": [0xff60ff40, 0xff60ff40, 0x300c0140, 0x20080140],
            "0x80000006": [0x40802040, 0x60804040, 0x04008140, 0x0c009140]}}
        self.assertEqual(tlb.data_tlb(zen5), {"source": "cpuid 0x80000005 and 0x80000006",
                                              "2MiB": {"L1": 96, "L2": 128},
                                              "4KiB": {"L1": 96, "L2": 128}})
        # A second level shared between the sizes states no 2 MiB entries of its own.
        shared = {"vendor": "AuthenticAMD", "leaves": {
            "0x80000005": [0xff40ff40, 0xff40ff40, 0, 0], "0x80000006": [0, 0x68006800, 0, 0]}}
        self.assertEqual(tlb.data_tlb(shared), {"source": "cpuid 0x80000005 and 0x80000006",
                                                "2MiB": {"L1": 64}, "4KiB": {"L1": 64, "L2": 2048}})
        # Intel's leaf 0x18, made up: a first-level data TLB of 4 ways and 16 sets for 4 KiB
        # pages, an instruction TLB (left out), and a second level of 8 ways and 256 sets
        # for both sizes.
        intel = {"vendor": "GenuineIntel", "leaves": {
            "0x18.0": [2, (4 << 16) | 0b01, 16, (1 << 5) | 1],
            "0x18.1": [0, (8 << 16) | 0b11, 8, (1 << 5) | 2],
            "0x18.2": [0, (8 << 16) | 0b11, 256, (2 << 5) | 3]}}
        self.assertEqual(tlb.data_tlb(intel), {"source": "cpuid 0x18", "2MiB": {"L2": 2048},
                                               "4KiB": {"L1": 64, "L2": 2048}})
        self.assertEqual(tlb.data_tlb({"vendor": "Other", "leaves": {}}),
                         {"source": "not stated by this CPU (Other)"})


class PairedPasses(unittest.TestCase):
    def test_each_page_size_is_judged_by_its_worst_process(self):
        # The share of 2 MiB pages a figure rests on is its worst process's: the least where
        # the memory should be on them, the most where it should not.
        folder = Path(tempfile.mkdtemp())
        self.addCleanup(lambda: [path.unlink() for path in folder.iterdir()] and folder.rmdir())
        files = []
        for number, (huge, small) in enumerate(((0.99, 0.0), (0.90, 0.2), (0.97, 0.1))):
            sides = {"bandwidth": False, "numerator_seconds": [0.3, 0.31],
                     "denominator_seconds": [0.03, 0.03]}
            files.append(folder / f"pairs-{number}.json")
            files[-1].write_text(json.dumps({
                "widest_loads": "AVX2", "huge_page_share": huge, "small_page_huge_share": small,
                "ratios": {"colsum_over_rowsum_written": sides,
                           "colsum_over_rowsum_written_huge_pages": sides}}), encoding="utf-8")
        ratios, _, shares = pair_ratios(files)
        self.assertEqual(shares, {"4KiB": 0.2, "2MiB": 0.90})
        self.assertEqual(ratios["colsum_over_rowsum_written_huge_pages"]["huge_page_share"], 0.90)


class Flags(unittest.TestCase):
    def test_a_figure_on_too_few_huge_pages_is_flagged(self):
        figure = {"median": 8.0, "q1": 7.9, "q3": 8.1, "ci95": [7.8, 8.2], "processes": 4,
                  "rounds": 20}
        name = "colsum_over_rowsum_written_huge_pages"
        for share, flagged in ((0.5, True), (0.94, True), (0.95, False), (1.0, False)):
            summary = {"ratios": {name: {**figure, "huge_page_share": share}}}
            summary["findings"] = {"ratios": findings.ratio_findings(summary["ratios"])}
            row = render.ratio_table(summary, [name]).splitlines()[-1]
            self.assertEqual("on 2 MiB pages**" in row, flagged, row)


class Knees(unittest.TestCase):
    def test_knees_stand_where_the_measured_limits_fall(self):
        caches = {"L1": 32 << 10, "L2": 1 << 20, "L3": 32 << 20}
        reach = model.cache_reach_of(latency_curve(), caches)
        self.assertEqual(reach["bytes"], 4 << 20)
        self.assertEqual(reach["above_bytes"], 8 << 20)
        knees = {k["knee"]: (k["pages"], k["order"], k["row_bytes"])
                 for k in model.measured_knees({"pages": 2435}, reach, caches)}
        self.assertEqual(knees, {
            "second-level TLB reach": ("4KiB", "column", 2435 * 4096 / 4000),
            "second-level cache": ("both", "both", (1 << 20) / 4000),
            "last-level cache reach": ("both", "both", (4 << 20) / 4000)})
        # No rise of LATENCY_STEP times past the second level: no reach, no knee for it.
        flat = [{**point, "ns_per_load": min(point["ns_per_load"], 15.0)}
                for point in latency_curve()]
        self.assertIsNone(model.cache_reach_of(flat, caches)["bytes"])
        self.assertEqual([k["knee"] for k in
                          model.measured_knees(None, model.cache_reach_of(flat, caches), caches)],
                         ["second-level cache"])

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

    def test_the_tlb_reach_is_where_a_rise_holds_to_the_end(self):
        # Flat, a bump that falls back, then a rise that holds from 2,435 pages on.
        costs = {512: 1.0, 724: 1.05, 1024: 0.98, 1448: 1.3, 1722: 1.1, 2048: 1.1, 2435: 1.33,
                 2896: 1.42, 4096: 1.9, 8192: 3.7}
        reach = model.tlb_reach([{"pages": n, "ns_per_load": ns} for n, ns in costs.items()])
        self.assertEqual(reach["pages"], 2435)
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


def latency_curve():
    """A pointer chase's latency: 2 ns in the first-level cache, 5 to 12 in the second, 15 to
    18 up to 4 MiB, 130 and more from 8 MiB on."""
    return [{"footprint_bytes": size << 10, "ns_per_load": ns}
            for size, ns in ((32, 2.0), (128, 5.0), (512, 7.0), (1024, 12.0), (2048, 15.0),
                             (4096, 18.0), (8192, 130.0), (65536, 180.0))]


class SweepModel(unittest.TestCase):
    def sweep_points(self, units=None):
        """Points of both orders on both page sizes at two row lengths that are no power of two
        and one that is, each measured at the prediction of the made-up units."""
        units = units or made_up_units()
        points = []
        for pages in ("4KiB", "2MiB"):
            for order in ("column", "row"):
                for row_bytes in (1840, 30000, 32768):
                    found = predict.predicted(units, 4000, row_bytes // 4, order, pages,
                                              "written")
                    ns = found["predicted_ms"] * 1e6 / (1000 * row_bytes)
                    points.append({"pages": pages, "order": order, "row_bytes": row_bytes,
                                   "ns_median": ns, "ns_min": ns, "ns_max": ns})
        return points

    def test_points_are_predicted_as_passes_of_their_shape(self):
        points = self.sweep_points()
        swept = model.sweep_model(points, made_up_units())
        for point in points:
            self.assertAlmostEqual(point["predicted_ns"], point["ns_median"])
            self.assertAlmostEqual(sum(point["terms"].values()), point["predicted_ns"])
        # Only the lengths that are no power of two are judged: two orders, two lengths.
        self.assertEqual({pages: (fit["met"], fit["judged"], fit["holds"])
                          for pages, fit in swept["fit"].items()},
                         {"4KiB": (4, 4, True), "2MiB": (4, 4, True)})

    def test_a_page_size_holds_where_enough_points_are_met(self):
        points = self.sweep_points()
        wrong = next(p for p in points if p["pages"] == "2MiB" and p["row_bytes"] == 1840
                     and p["order"] == "column")
        wrong["ns_median"] = wrong["ns_min"] = wrong["ns_max"] = 3 * wrong["ns_median"]
        fit = model.sweep_model(points, made_up_units())["fit"]["2MiB"]
        self.assertEqual((fit["met"], fit["holds"]), (3, True))
        self.assertEqual([(p["order"], p["row_bytes"]) for p in fit["missed"]],
                         [("column", 1840)])
        for point in points:
            if point["pages"] == "2MiB" and point["order"] == "row":
                point["ns_median"] = point["ns_min"] = point["ns_max"] = 9.0
        fit = model.sweep_model(points, made_up_units())["fit"]["2MiB"]
        self.assertEqual((fit["met"], fit["holds"]), (1, False))

    def test_translation_is_tested_against_the_same_point_on_2mib_pages(self):
        # Lines as cheap as loads: translation is the largest term of a 4 KiB column pass that
        # touches more pages than the TLB holds (30,000 B rows; 1,840 B rows touch 1,797).
        # Then with lines that pay by their 4 KiB regions: 2 MiB pages pay that part too, so
        # 4 KiB pages add only the rest.
        for lines_ns, regions_ns in ((1.0, 1.0), (1.5, 1.5)):
            units = made_up_units()
            for walk in units["column_lines"]:
                walk["ns_per_load"] = lines_ns
            units["regions_met"][-1]["ns_per_load"] = regions_ns
            points = self.sweep_points(units)
            tested = model.sweep_model(points, units)["translation_test"]
            self.assertEqual([(t["order"], t["row_bytes"]) for t in tested],
                             [("column", 30000)])
            for test in tested:
                self.assertAlmostEqual(test["measured_ns"], test["predicted_ns"])

    def test_points_are_judged_by_each_walks_fastest_repeat(self):
        # The sweep's figure is a point's fastest pass: each walk's least repeat prices it,
        # while the programs, whole processes by median, keep the medians: the median of the
        # runs' medians, and the least repeat of them all.
        fast, slow = made_up_units(), made_up_units()
        for units, slowdown in ((fast, 1.0), (slow, 2.0)):
            for name in predict.WALKS:
                cost = predict.cost_key(name)
                for point in units.get(name, []):
                    point["least_" + cost] = point[cost]
                    point[cost] *= slowdown
        runs = [slow, slow, fast]
        merged = predict.median_units(runs)
        self.assertEqual(merged["faults"][0], {"order": "column", "ns": 1800.0,
                                               "least_ns": 900.0})
        merged["empty_process_ms"] = 1.0
        points = self.sweep_points()
        model.sweep_model(points, merged)
        for point in points:
            self.assertAlmostEqual(point["predicted_ns"], point["ns_median"])
        programs = predict.predicted(merged, 4000, 30000)["terms"]
        self.assertAlmostEqual(programs["faults"]["ms"], 117188 * 1800.0 / 1e6)

    def test_lines_are_tested_against_the_same_pass_within_the_cache(self):
        points = self.sweep_points()
        model.sweep_model(points, made_up_units())
        # Each column pass within the cache costs the point less its predicted lines.
        within = [{"pages": p["pages"], "row_bytes": p["row_bytes"],
                   "ns_median": p["ns_median"] - p["terms"]["lines"]}
                  for p in points if p["order"] == "column"]
        tested = model.sweep_model(points, made_up_units(), within)["lines_test"]
        self.assertEqual(sorted((t["pages"], t["row_bytes"]) for t in tested),
                         [(pages, size) for pages in ("2MiB", "4KiB") for size in (1840, 30000)
                          if next(p for p in points if p["pages"] == pages
                                  and p["row_bytes"] == size
                                  and p["order"] == "column")["dominant"] == "lines"])
        self.assertTrue(tested)
        for test in tested:
            self.assertAlmostEqual(test["measured_ns"], test["predicted_ns"])

    def test_a_unit_at_a_points_shape_is_refused(self):
        units = made_up_units()
        units["column_lines"].append({"curve": "rows", "pages": "2MiB", "footprint_bytes": 1,
                                      "rows": 4000, "stride_bytes": 30000, "ns_per_load": 1.0})
        with self.assertRaisesRegex(ValueError, "units at the shape of a sweep point"):
            model.sweep_model(self.sweep_points(), units)


class Machines(unittest.TestCase):
    @staticmethod
    def entry(key, row, lines, translation):
        """A run whose paired passes took ROW ms for rowSum on 4 KiB pages, LINES ms for colSum
        on 2 MiB pages, and TRANSLATION times that on 4 KiB pages."""
        sides = {"4KiB": {"column_ms": lines * translation, "row_ms": row},
                 "2MiB": {"column_ms": lines, "row_ms": row}}
        return {"key": key, "sides": sides, "written": {"4KiB": lines * translation / row}}

    def test_two_runs_of_one_cpu_bound_what_machines_differ_by(self):
        runs = [self.entry("a", 20, 200, 2.0), self.entry("a", 30, 200, 2.0),
                self.entry("b", 20, 200, 2.0), self.entry("b", 25, 200, 2.0)]
        self.assertEqual(machines.same_cpu_spread(runs), {"factor": 1.5, "key": "a", "runs": 2})
        self.assertIsNone(machines.same_cpu_spread(runs[1:3]))

    def test_a_difference_beyond_the_spread_is_shared_as_factors_of_its_units(self):
        here = self.entry("a", 20, 200, 2.0)
        spread = {"factor": 1.2, "key": "a", "runs": 2}
        cases = [
            # (the other run, its factor, each pass's factor, largest first)
            (self.entry("b", 20, 200, 1.0), 0.5, {"what 4 KiB pages add to colSum": 0.5}),
            (self.entry("b", 40, 200, 2.0), 0.5, {"rowSum": 0.5}),
            # colSum on 2 MiB pages 1.5x as dear, its translation 2x, rowSum 1.5x: 2x in all,
            # shared by the logarithm of each pass's change.
            (self.entry("b", 30, 300, 4.0), 2.0,
             {"what 4 KiB pages add to colSum": 2.0, "colSum on 2 MiB pages": 2 ** (
                 math.log(1.5) / math.log(2)), "rowSum": 2 ** (-math.log(1.5) / math.log(2))}),
        ]
        for other, factor, parts in cases:
            with self.subTest(other=other["sides"]):
                apart = machines.headline_apart(here, other, spread)
                self.assertAlmostEqual(apart["factor"], factor)
                self.assertAlmostEqual(math.prod(part["factor"] for part in apart["parts"]),
                                       factor)
                found = {part["pass"]: part["factor"] for part in apart["parts"]}
                for name, part in parts.items():
                    self.assertAlmostEqual(found[name], part, msg=name)
                self.assertEqual(apart["parts"][0]["pass"], next(iter(parts)))
        # Within the spread, or with no spread known, or without the sides: not shared.
        for other, within in ((self.entry("b", 20, 220, 2.0), spread), (cases[0][0], None)):
            self.assertIsNone(machines.headline_apart(here, other, within)["parts"])
        self.assertIsNone(machines.headline_apart(
            here, {**cases[0][0], "sides": None}, spread)["parts"])

    def test_the_opening_gives_each_cpus_runs_as_one_range(self):
        def run(key, colsum, written):
            return {"key": key, "name": key.upper(), "colsum_ms": colsum,
                    "written": {"4KiB": written, "2MiB": written / 2}}

        kept = [run("here", 300, 14), run("a", 330, 12), run("b", 170, 3), run("a", 310, 9),
                run("here", 200, 13)]
        self.assertEqual(findings.kept_by_cpu(kept), [
            {"name": "A", "this_cpu": False, "runs": 2, "colsum_ms": [310, 330],
             "written_4KiB": [9, 12], "written_2MiB": [4.5, 6]},
            {"name": "B", "this_cpu": False, "runs": 1, "colsum_ms": [170, 170],
             "written_4KiB": [3, 3], "written_2MiB": [1.5, 1.5]},
            {"name": "HERE", "this_cpu": True, "runs": 1, "colsum_ms": [200, 200],
             "written_4KiB": [13, 13], "written_2MiB": [6.5, 6.5]}])

    def test_an_entry_is_kept_as_tables_and_read_back_whole(self):
        entry = {key: value for key, value in priced_entry().items() if key != "file"}
        text = machines.entry_text(entry)
        self.assertEqual(machines.upgrade(json.loads(text)), entry)
        kept = json.loads(text)
        self.assertEqual(kept["units"]["faults"]["fields"], ["order", "ns"])
        self.assertEqual(kept["sweep"]["fields"][:3], ["pages", "order", "row_bytes"])
        # A point a line: two runs' entries compare line by line.
        self.assertIn('\n   ["column", 900.0]', text)
        entry["units"]["faults"][0]["repeats"] = 3
        with self.assertRaisesRegex(ValueError, "differ in their fields"):
            machines.entry_text(entry)


def priced_entry(errors=None):
    """A kept machine's entry whose every measurement is what the made-up units price, but for
    ERRORS: a criterion's name and how far its measurement lies from the price (the prediction's
    error, as the check reports it); a sweep's error applies to every one of its points."""
    errors = errors or {}
    units = made_up_units()

    def measured(name, price):
        return price / (1 + errors.get(name, 0.0))

    programs = {}
    for name in ("colsum", "colsum_fastmath", "rowsum", "colsum_2000x60000"):
        rows, cols, order = facts.program_shape(name)
        price = predict.predicted(units, rows, cols, order)["predicted_ms"]
        programs[name] = {"rows": rows, "cols": cols, "order": order,
                          "measured_ms": measured(name, price)}
    written = {}
    for pages in ("4KiB", "2MiB"):
        column, row = (predict.predicted(units, 4000, 30000, order, pages, "written")
                       ["predicted_ms"] for order in ("column", "row"))
        written[pages] = measured(f"headline {pages}", column / row)
    sweep = SweepModel().sweep_points(units)
    for point in sweep:
        for field in ("ns_median", "ns_min", "ns_max"):
            point[field] = measured(f"sweep {point['pages']}", point[field])
    return {"schema": machines.SCHEMA, "file": "made-up.json", "programs": programs,
            "written": written, "sweep": sweep, "units": units, "headline_units": units,
            "sweep_units": units}


class Check(unittest.TestCase):
    """`python3 -m report check`: every kept machine priced again, and judged."""

    def test_each_criterion_is_judged_by_its_own_tolerance(self):
        cases = [
            # (errors, the criteria missed)
            ({}, set()),
            # colsum is held to 10%, every other program to 15%
            ({"colsum": 0.12, "colsum_2000x60000": 0.12, "rowsum": -0.14}, {"colsum"}),
            ({"colsum_fastmath": -0.11, "rowsum": 0.16}, {"colsum_fastmath", "rowsum"}),
            ({"headline 4KiB": 0.16, "headline 2MiB": -0.14}, {"headline 4KiB"}),
            ({"headline 2MiB": -0.2}, {"headline 2MiB"}),
            ({"sweep 2MiB": 0.3}, {"sweep 2MiB"}),
        ]
        for errors, missed in cases:
            with self.subTest(errors=errors):
                found, missing = check.verdicts(priced_entry(errors))
                self.assertEqual(missing, [])
                self.assertEqual({name for name, verdict in found.items()
                                  if not verdict["met"]}, missed)
                for name, error in errors.items():
                    if "error" in found[name]:
                        self.assertAlmostEqual(found[name]["error"], error)

    def test_the_sweep_is_judged_by_its_column_points_that_are_no_power_of_two(self):
        entry = priced_entry()
        for point in entry["sweep"]:
            if point["order"] == "row" or point["row_bytes"] == 32768:
                for field in ("ns_median", "ns_min", "ns_max"):
                    point[field] *= 2
        found, _ = check.verdicts(entry)
        self.assertEqual((found["sweep 4KiB"]["met_points"], found["sweep 4KiB"]["judged"]),
                         (2, 2))
        self.assertTrue(found["sweep 4KiB"]["met"])

    def test_what_an_entry_lacks_is_named_not_judged(self):
        entry = {**priced_entry(), "headline_units": None, "sweep": None}
        found, missing = check.verdicts(entry)
        self.assertEqual(missing, ["headline: no headline_units", "sweep: no sweep"])
        self.assertNotIn("headline 4KiB", found)
        self.assertIn("colsum", found)
        # A walk the model prices without, where a run lacks it, is named too.
        units = made_up_units()
        lacking = {"column lines by stride", "column lines on 4 KiB pages"}
        self.assertLessEqual(lacking, set(predict.walks_lacking(units)))
        units["column_lines"] += [
            {"curve": "stride", "pages": "2MiB", "footprint_bytes": 1 << 30, "rows": 3072,
             "stride_bytes": 349_456, "ns_per_load": 12.0},
            {"curve": "rows", "pages": "4KiB", "footprint_bytes": 1 << 30, "rows": 1024,
             "stride_bytes": 1 << 20, "ns_per_load": 5.0}]
        self.assertFalse(lacking & set(predict.walks_lacking(units)))
        self.assertLessEqual(lacking, set(check.walks_without(entry)))
        # The programs are all zero memory: their units lack no walk of written memory.
        both = {**entry, "headline_units": units, "sweep_units": units}
        self.assertFalse(lacking & set(check.walks_without(both)))

    def checked(self, entries, misses):
        """The check over ENTRIES kept in a folder, with MISSES as its known misses: its exit
        status and what it wrote to standard error."""
        folder = Path(tempfile.mkdtemp())
        self.addCleanup(lambda: [path.unlink() for path in folder.iterdir()] and folder.rmdir())
        for name, entry in entries.items():
            (folder / name).write_text(machines.entry_text(entry), encoding="utf-8")
        (folder / "misses.txt").write_text(misses, encoding="utf-8")
        err = io.StringIO()
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(err):
            try:
                check.check(arguments(["check", "--machines", str(folder), "--known-misses",
                                       str(folder / "misses.txt")]))
            except SystemExit as stop:
                return stop.code, err.getvalue()
        return 0, err.getvalue()

    def test_a_miss_not_listed_or_a_listed_one_met_fails_it(self):
        entries = {"a.json": priced_entry(), "b.json": priced_entry({"headline 4KiB": 0.3})}
        for misses, status, said in (
                ("b.json headline 4KiB  # the host was busy\n", 0, ""),
                ("", 1, "b.json: headline 4KiB +30.0%, missed"),
                ("a.json headline 4KiB\nb.json headline 4KiB\n", 1,
                 "a.json: headline 4KiB +0.0% is met, but the known misses list it"),
                ("b.json headline 4KiB\nc.json colsum\n", 1, "c.json: listed among"),
                ("b.json headline 4KiB\nb.json colsum_9x9\n", 1,
                 "b.json: colsum_9x9 is listed among the known misses, but not judged")):
            with self.subTest(misses=misses):
                found, err = self.checked(entries, misses)
                self.assertEqual(found, status, err)
                self.assertIn(said, err)


DOCS = Path(__file__).resolve().parent.parent / "docs"


class Rendering(unittest.TestCase):
    def test_the_report_and_its_pictures_import_only_constants_and_formatting(self):
        # The standard library, Jinja2, matplotlib, the constants, and the pictures' module.
        allowed = set(sys.stdlib_module_names) | {"jinja2", "matplotlib", "facts", "pictures"}
        for module in ("render.py", "pictures.py"):
            tree = ast.parse((Path(render.__file__).parent / module).read_text(encoding="utf-8"))
            imported = {alias.name.split(".")[0] for node in ast.walk(tree)
                        if isinstance(node, ast.Import) for alias in node.names}
            imported |= {node.module.split(".")[0] for node in ast.walk(tree)
                         if isinstance(node, ast.ImportFrom) and node.module}
            self.assertLessEqual(imported, allowed, module)

    def test_the_committed_report_renders_again_from_its_summary_alone(self):
        summary = facts.read_json(DOCS / "performance.json")
        self.assertEqual(render.render_markdown(summary),
                         (DOCS / "performance.md").read_text(encoding="utf-8"))
        changed = copy.deepcopy(summary)
        changed["model"]["programs"]["colsum"]["measured_ms"] += 100
        opening = "\n".join(render.render_markdown(changed).splitlines()[:25])
        self.assertNotEqual(opening, "\n".join(render.render_markdown(summary).splitlines()[:25]))

    def test_the_programs_priced_low_are_those_priced_low(self):
        summary = answered_summary()
        programs = summary["model"]["programs"]
        for name, error in (("low", -0.2), ("high", 0.2), ("near", -0.1)):
            programs[name] = {**programs["rowsum"], "error": error}
        self.assertEqual(findings.opening(summary)["priced_low"], ["low"])


class Asking(unittest.TestCase):
    """`python3 -m report predict`, as a user asks it."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.addCleanup(folder.cleanup)
        self.files = {"summary": {"model": {"units": made_up_units()}},
                      "entry": {"schema": machines.SCHEMA, "units": made_up_units()},
                      "old entry": {"schema": 2, "units": None}}
        for name, content in self.files.items():
            Path(folder.name, name).write_text(machines.entry_text(content), encoding="utf-8")
        Path(folder.name, "text").write_text("not JSON", encoding="utf-8")
        self.folder = Path(folder.name)

    def asked(self, summary, *options):
        out, err = io.StringIO(), io.StringIO()
        status = 0
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                ask(arguments(["predict", "--summary", str(self.folder / summary), *options]))
            except SystemExit as stop:
                status = stop.code
        return status, out.getvalue(), err.getvalue()

    def test_what_it_cannot_price_is_one_line_and_status_2(self):
        for summary, options, said in (
                ("summary", ["--rows", "-5", "--cols", "10"], "at least one row and one column"),
                ("summary", ["--rows", "0", "--cols", "10"], "at least one row and one column"),
                ("summary", ["--rows", "10", "--cols", "0"], "at least one row and one column"),
                ("summary", ["--rows", "4000000", "--cols", "3000000"], "holds to 2 GiB"),
                ("summary", ["--rows", "10", "--cols", "8", "--pages", "2MiB"], "4 KiB pages"),
                ("missing", ["--rows", "10", "--cols", "8"], "cannot read"),
                ("text", ["--rows", "10", "--cols", "8"], "is not JSON"),
                ("old entry", ["--rows", "10", "--cols", "8"], "holds no unit walks")):
            with self.subTest(summary=summary, options=options):
                status, out, err = self.asked(summary, *options)
                self.assertEqual((status, out), (2, ""))
                self.assertIn(said, err)
                self.assertEqual(len(err.splitlines()), 1, err)

    def test_a_summary_and_a_machines_entry_price_alike_and_in_json(self):
        answers = []
        for summary in ("summary", "entry"):
            status, out, _ = self.asked(summary, "--rows", "3000", "--cols", "40000",
                                        "--memory", "written", "--json")
            self.assertEqual(status, 0)
            answers.append(json.loads(out))
        self.assertEqual(answers[0], answers[1])
        self.assertAlmostEqual(answers[0]["predicted_ms"],
                               sum(term["ms"] for term in answers[0]["terms"].values()))
        self.assertEqual(answers[0]["memory"], "written")

    def test_a_written_pass_is_priced_from_the_walks_among_the_paired_passes(self):
        programs, headline = made_up_units(), made_up_units()
        for point in headline["column_lines"] + headline["row_stream"]:
            point["ns_per_load"] *= 2
        for name, content in (("summary of both", {"model": {"units": programs,
                                                             "headline_units": headline}}),
                              ("entry of both", {"schema": machines.SCHEMA, "units": programs,
                                                 "headline_units": headline})):
            Path(self.folder, name).write_text(machines.entry_text(content), encoding="utf-8")
            for memory, units in (("written", headline), ("zero", programs)):
                for order in ("column", "row"):
                    with self.subTest(file=name, memory=memory, order=order):
                        status, out, _ = self.asked(name, "--rows", "3000", "--cols", "40000",
                                                    "--order", order, "--memory", memory,
                                                    "--json")
                        self.assertEqual(status, 0)
                        self.assertAlmostEqual(json.loads(out)["predicted_ms"], predict.predicted(
                            units, 3000, 40000, order, "4KiB", memory)["predicted_ms"])

    def test_the_pages_and_the_fastest_batches_are_what_it_prices(self):
        units = made_up_units()
        for point in units["translation"]:
            point["least_ns_per_load"] = point["ns_per_load"] / 2
        Path(self.folder, "with least").write_text(json.dumps({"model": {"units": units}}),
                                                   encoding="utf-8")
        shape = ("--rows", "4000", "--cols", "30000", "--memory", "written", "--json")

        def cost(*options):
            return json.loads(self.asked("with least", *shape, *options)[1])["predicted_ms"]

        self.assertEqual(cost("--pages", "2MiB"),
                         predict.predicted(units, 4000, 30000, "column", "2MiB",
                                           "written")["predicted_ms"])
        self.assertLess(cost("--pages", "2MiB"), cost("--pages", "4KiB"))
        self.assertLess(cost("--fastest"), cost())


class CommandLine(unittest.TestCase):
    def test_the_summary_takes_the_stages_as_scripts_bench_passes_them(self):
        args = arguments(["summarize", "--bench-json", "b", "--programs-json", "p",
                          "--cachegrind-json", "c", "--compiler", "g++", "--out", "o",
                          "--pairs-json", "1", "--pair-unit-walks", "u", "--sweep-json", "2",
                          "--sweep-unit-walks", "w", "--pinned-core", "3",
                          "--suite-seconds", "9", "--stage-start", "building", "0",
                          "--stage-start", "the sweep", "4"])
        self.assertEqual(args.stage, "summarize")
        self.assertEqual(args.stage_starts, [["building", "0"], ["the sweep", "4"]])


if __name__ == "__main__":
    unittest.main()
