"""The report's stages, as scripts/bench runs them: python3 -m report STAGE ... (see
report.__init__)."""

import argparse
import json
import sys
from pathlib import Path

if not __package__:
    # Run as `python3 bench/report STAGE` from the project's root: the package's folder first.
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import report  # noqa: E402 pylint: disable=wrong-import-position
from report.check import check
from report.facts import read_json, write_json
from report.machines import keep, upgrade
from report.measure import run_cachegrind, run_programs
from report.predict import fastest, predicted
from report.summary import summarize, with_findings


def arguments(argv=None):
    """The command line of a stage, parsed."""
    parser = argparse.ArgumentParser(prog="python3 -m report", description=report.__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    stages = parser.add_subparsers(dest="stage", required=True)
    programs = stages.add_parser("programs")
    programs.add_argument("--programs", required=True, nargs=2)
    programs.add_argument("--phases", required=True)
    programs.add_argument("--subnormal", required=True, nargs=2)
    programs.add_argument("--units", required=True)
    programs.add_argument("--unit-walks", required=True)
    programs.add_argument("--predicted", nargs="+", default=[],
                          help="programs the model predicts, by the names of facts.PROGRAMS")
    programs.add_argument("--rounds", type=int, default=20, help="the most rounds")
    programs.add_argument("--seconds", type=float,
                          help="no round begun that would end past this many seconds")
    programs.add_argument("--fewest-rounds", type=int, default=1,
                          help="rounds run however long they take")
    programs.add_argument("--out", required=True)
    cache = stages.add_parser("cachegrind")
    cache.add_argument("--program", required=True)
    cache.add_argument("--runner", required=True)
    cache.add_argument("--out", required=True)
    summary = stages.add_parser("summarize")
    for option in ("--bench-json", "--programs-json", "--cachegrind-json",
                   "--compiler", "--out"):
        summary.add_argument(option, required=True)
    summary.add_argument("--pairs-json", required=True, nargs="+")
    summary.add_argument("--pair-unit-walks", required=True, nargs="+",
                         help="unit walks run between the pair processes, which the headline "
                         "is predicted from")
    summary.add_argument("--sweep-json", required=True, nargs="+")
    summary.add_argument("--sweep-unit-walks", required=True, nargs="+",
                         help="unit walks run between the sweep's runs, which its points are "
                         "predicted from")
    summary.add_argument("--machines", help="the folder of the machines' kept runs, which the "
                         "report compares this run with")
    summary.add_argument("--pinned-core", required=True, type=int)
    summary.add_argument("--suite-seconds", required=True, type=float)
    summary.add_argument("--stage-start", nargs=2, action="append", default=[],
                         dest="stage_starts", metavar=("NAME", "SECONDS"),
                         help="a stage of the run and when it started; repeated, in order")
    asking = stages.add_parser(
        "predict", help="what a pass over any Matrix costs, from a run's unit walks",
        description="What colsum's source would cost built with another Matrix, priced from the "
        "unit walks of one ./scripts/bench run alone. On zero memory it prices a whole run of the "
        "program; on written memory, one pass.")
    asking.add_argument("--summary", required=True,
                        help="a run's summary: docs/performance.json (the committed report's), "
                        "build/release/bench-results/summary.json (the last bench's here), or a "
                        "machine's entry in docs/machines/")
    asking.add_argument("--rows", required=True, type=int, help="the Matrix's rows")
    asking.add_argument("--cols", required=True, type=int, help="the ints in each row")
    asking.add_argument("--order", choices=("column", "row"), default="column",
                        help="column: colsum's colSum, down each column; row: rowSum")
    asking.add_argument("--pages", choices=("4KiB", "2MiB"), default="4KiB",
                        help="the Matrix's page size (2 MiB only on written memory)")
    asking.add_argument("--memory", choices=("zero", "written"), default="zero",
                        help="zero: the untouched static Matrix, each page mapped at its first "
                        "touch to the kernel's one zero page, as the programs run: a whole run, "
                        "start-up to exit; written: a Matrix whose pages have memory of their "
                        "own: one pass, priced from the walks among the run's paired passes")
    asking.add_argument("--fastest", action="store_true",
                        help="each walk at its fastest batch of calls, to ask about a fastest pass "
                        "as the sweep's are, not a median")
    asking.add_argument("--json", action="store_true",
                        help="print the prediction and its terms as JSON")
    rendering = stages.add_parser("render", help="the report, its pictures and the README's "
                                  "section, from one summary alone")
    rendering.add_argument("--summary", required=True)
    rendering.add_argument("--out", help="write DIR/performance.md, its pictures and "
                           "DIR/readme-section.md")
    for option in ("--markdown", "--plot", "--sweep-plot"):
        rendering.add_argument(option, help="where to write it, without --out")
    rendering.add_argument("--readme", help="the README whose section to rewrite, without --out")
    refinding = stages.add_parser("findings", help="a summary's findings computed anew by this "
                                  "code, as the summary stage computes them")
    refinding.add_argument("--summary", required=True)
    refinding.add_argument("--machines", help="the folder of the machines' kept runs")
    refinding.add_argument("--out", required=True)
    keeping = stages.add_parser("keep", help="this run's machine kept in the machines' folder, "
                                "where it has no entry")
    keeping.add_argument("--machines", required=True, type=Path)
    keeping.add_argument("--summary")
    keeping.add_argument("--upgrade", action="store_true",
                         help="rewrite every older entry there in this layout")
    keeping.add_argument("--another-run", action="store_true",
                         help="keep the run beside its machine's kept runs, as KEY-runN.json")
    keeping.add_argument("--source", help="where the run came from, as its entry says")
    checking = stages.add_parser(
        "check", help="every kept machine's programs, headline and sweep priced again from its "
        "own units with this code, judged as a fresh run is")
    checking.add_argument("--machines", required=True, type=Path)
    checking.add_argument("--known-misses", type=Path,
                          help="the criteria each entry is known to miss, one 'FILE CRITERION' a "
                          "line: a miss not listed, or a listed one now met, fails the check")
    args = parser.parse_args(argv)
    if args.stage == "render" and not args.out and not (args.markdown and args.plot
                                                        and args.sweep_plot):
        parser.error("render needs --out, or --markdown, --plot and --sweep-plot")
    return args


# The programs' Matrix is static storage, which x86-64's default (small) code model keeps under
# 2 GiB with the code: a Matrix past that cannot be built from colsum's source.
LARGEST_MATRIX_BYTES = 2**31


def predict(args):
    """Prints a prediction and its terms; a Matrix or summary it cannot price is one line on
    standard error and exit status 2."""
    def refuse(why):
        print(f"python3 -m report predict: {why}", file=sys.stderr)
        raise SystemExit(2)

    try:
        kept = read_json(args.summary)
    except OSError as error:
        refuse(f"cannot read {args.summary}: {error.strerror}")
    except ValueError:
        refuse(f"{args.summary} is not JSON: give a run's summary, or a machine's entry")
    # A summary keeps its unit sets under its model; a machine's entry keeps them itself. A
    # written pass is priced from the walks among the paired passes, which walk written memory
    # (an older run has it in the programs' too).
    sets = kept.get("model", {}) if isinstance(kept, dict) else {}
    if not sets.get("units") and isinstance(kept, dict) and "schema" in kept:
        sets = upgrade(kept)
    units = (args.memory == "written" and sets.get("headline_units")) or sets.get("units")
    if not units or "translation" not in units:
        refuse(f"{args.summary} holds no unit walks to price from (a summary or an entry from "
               "before them, or another file)")
    if args.rows < 1 or args.cols < 1:
        refuse(f"a Matrix has at least one row and one column, not {args.rows} x {args.cols}")
    if args.rows * args.cols * 4 > LARGEST_MATRIX_BYTES:
        refuse(f"{args.rows:,} x {args.cols:,} ints is {args.rows * args.cols * 4:,} bytes; "
               "colsum's source keeps its Matrix in static storage, which x86-64's code model "
               "holds to 2 GiB")
    if args.fastest:
        units = fastest(units)
    try:
        found = predicted(units, args.rows, args.cols, args.order, args.pages, args.memory)
    except ValueError as error:
        refuse(error)
    if args.json:
        print(json.dumps(found, indent=2))
        return
    what = "a run of the program" if args.memory == "zero" else "one pass"
    print(f"{args.rows:,} x {args.cols:,} ints, {args.order} order, {args.pages} pages, "
          f"{args.memory} memory: {what}, {found['predicted_ms']:.1f} ms of CPU time")
    for name, term in found["terms"].items():
        print(f"  {name:<18} {term['ms']:9.1f} ms  {term['share']:4.0%}")


def refind(args):
    """Writes the summary with its findings computed anew."""
    write_json(args.out, with_findings(read_json(args.summary), args.machines))


def render(args):
    """The render stage; Jinja2 and matplotlib are needed by it alone."""
    from report.render import render as rendered  # pylint: disable=import-outside-toplevel
    rendered(args)


def main():
    args = arguments()
    {"programs": run_programs, "cachegrind": run_cachegrind, "summarize": summarize,
     "predict": predict, "render": render, "findings": refind,
     "keep": keep, "check": check}[args.stage](args)


if __name__ == "__main__":
    main()
