"""Statistics over plain data: quartiles, bootstrap intervals over processes then rounds, host
states, and the sweep's independent runs merged."""

import math
import random
import statistics

from .facts import BOOTSTRAP_RESAMPLES


def quartiles(samples):
    q1, median, q3 = statistics.quantiles(samples, n=4, method="inclusive")
    return {"q1": q1, "median": median, "q3": q3}


def middle_95(resampled):
    """The interval that holds the middle 95% of a bootstrap's resampled figures."""
    ordered = sorted(resampled)
    return [ordered[int(0.025 * len(ordered))], ordered[int(0.975 * len(ordered)) - 1]]


def bootstrap_ci95(groups, seed=0):
    """A 95% interval for the median of all samples: each resample draws processes (groups)
    with replacement, then rounds with replacement within each drawn process, so that how much
    processes differ from each other widens the interval as much as it widens repeat runs."""
    draw = random.Random(seed)
    medians = []
    for _ in range(BOOTSTRAP_RESAMPLES):
        pooled = []
        for group in draw.choices(groups, k=len(groups)):
            pooled.extend(draw.choices(group, k=len(group)))
        medians.append(statistics.median(pooled))
    return middle_95(medians)


def described(groups):
    """A timed figure from samples grouped by process: median, 95% interval, quartiles."""
    pooled = [sample for group in groups for sample in group]
    return {**quartiles(pooled), "ci95": bootstrap_ci95(groups), "processes": len(groups),
            "rounds": len(pooled),
            "process_medians": [statistics.median(group) for group in groups]}


def host_states(ratios, denominators):
    """Where the denominator's per-round times fall into two groups far apart (the host running
    the same loop at two speeds), each group's share of the rounds and medians; else None. The
    split is the one that leaves the least variance of log time within the groups (Otsu's);
    the groups count as two states when that split explains at least 80% of the variance (a
    uniform spread explains 75%, a normal one 64%), their medians are 1.25x apart or more, and
    each holds a tenth of the rounds."""
    order = sorted(range(len(denominators)), key=lambda i: denominators[i])
    logs = [math.log(denominators[i]) for i in order]
    total = statistics.pvariance(logs) * len(logs) if len(logs) > 1 else 0
    if total == 0:
        return None

    def within(split):
        return sum(statistics.pvariance(part) * len(part) for part in (logs[:split], logs[split:]))

    split = min(range(1, len(logs)), key=within)
    groups = (order[:split], order[split:])
    medians = [statistics.median(denominators[i] for i in group) for group in groups]
    if (1 - within(split) / total < 0.8 or medians[1] < 1.25 * medians[0]
            or min(map(len, groups)) < 0.1 * len(logs)):
        return None
    return [{"share": len(group) / len(logs),
             "median": statistics.median(ratios[i] for i in group),
             "denominator_ms": median * 1e3} for group, median in zip(groups, medians)]


def merged_runs(runs, value):
    """The same points from independent runs of the sweep, one each: the point's `value` in
    every run (in run order), and their median, least, greatest and count."""
    by_point = {}
    for run in runs:
        for point in run:
            key = tuple(sorted((k, v) for k, v in point.items()
                               if k not in (value, "pass_ns", "elements", "loads")))
            by_point.setdefault(key, []).append(point)
    merged = []
    for key, points in by_point.items():
        values = [point[value] for point in points]
        sizes = {k: points[0][k] for k in ("elements", "loads") if k in points[0]}
        merged.append({**dict(key), **sizes, value: statistics.median(values),
                       "ns_median": statistics.median(values), "ns_min": min(values),
                       "ns_max": max(values), "repeats": len(values), "runs": values})
    return merged
