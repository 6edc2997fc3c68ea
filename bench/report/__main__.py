"""The report's stages, as scripts/bench runs them: python3 -m report STAGE ... (see
report.__init__)."""

import argparse

import report
from report.measure import run_cachegrind, run_programs
from report.render import render
from report.summary import summarize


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
    programs.add_argument("--rounds", type=int, default=20)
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
    summary.add_argument("--sweep-json", required=True, nargs="+")
    summary.add_argument("--pinned-core", required=True, type=int)
    summary.add_argument("--suite-seconds", required=True, type=float)
    summary.add_argument("--stage-start", nargs=2, action="append", default=[],
                         dest="stage_starts", metavar=("NAME", "SECONDS"),
                         help="a stage of the run and when it started; repeated, in order")
    rendering = stages.add_parser("render")
    for option in ("--summary", "--markdown", "--plot", "--sweep-plot"):
        rendering.add_argument(option, required=True)
    rendering.add_argument("--readme")
    return parser.parse_args(argv)


def main():
    args = arguments()
    {"programs": run_programs, "cachegrind": run_cachegrind, "summarize": summarize,
     "render": render}[args.stage](args)


if __name__ == "__main__":
    main()
