"""The report's two pictures, drawn from the summary alone: colsum and rowsum taken apart
(docs/performance.png), and how each order's cost grows with the row length
(docs/performance-sweep.png)."""

from .facts import ROW_BYTES, binary_size


def pyplot():
    """matplotlib's pyplot, drawing to files: imported here, so that the stages that measure
    and the report's checks run without matplotlib."""
    import matplotlib  # pylint: disable=import-outside-toplevel
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt  # pylint: disable=import-outside-toplevel
    return plt


# One colour a term, the same in both panels of the picture.
TERM_COLOURS = {"start-up and exit": "#595959", "faults": "#9bbb59", "translation": "#c0504d",
                "loads": "#7f9fbf", "lines": "#8064a2", "measured, not taken apart": "#bfbfbf"}


def stacked_bar(panel, label, parts, unit, widest):
    """One horizontal bar of named parts, each labelled with its figure where it is wide
    enough, against the panel's WIDEST bar, to hold it."""
    left = 0.0
    total = sum(parts.values())
    for name, value in parts.items():
        panel.barh([label], [value], left=left, color=TERM_COLOURS[name], label=name)
        if value > 0.08 * widest:
            panel.text(left + value / 2, label, f"{value:.0f}", ha="center", va="center",
                       color="white", fontsize=9)
        left += value
    panel.text(left, label, f" {total:.0f} {unit}", va="center", fontsize=9)


def render_plot(summary, path):
    """The report's answer in one picture: colsum and rowsum as whole processes, and colSum and
    rowSum on written memory, each predicted by term beside what was measured."""
    plt = pyplot()
    opening = summary["findings"]["opening"]
    fig, (whole, written) = plt.subplots(1, 2, figsize=(14, 4.8))

    def grouped(parts):
        predicted = parts["predicted"]
        return {"start-up and exit": predicted["startup"]["ms"],
                "faults": predicted["faults"]["ms"], "translation": predicted["translation_ms"],
                "loads": predicted["loads_and_lines_ms"]}

    measured = opening["colsum"]["measured"]
    bars = [("colsum, predicted", grouped(opening["colsum"])),
            ("colsum, measured apart", {"start-up and exit": measured["startup_ms"],
                                        "faults": measured["faults_ms"],
                                        "measured, not taken apart": measured["pass_ms"]}),
            ("rowsum, predicted", grouped(opening["rowsum"])),
            ("rowsum, measured",
             {"measured, not taken apart": opening["rowsum"]["measured"]["whole_ms"]})]
    widest = max(sum(parts.values()) for _, parts in bars)
    for label, parts in bars:
        stacked_bar(whole, label, parts, "ms", widest)
    whole.invert_yaxis()
    whole.set_xlabel("CPU time of the whole process (ms)")
    whole.set_title("Untouched Matrix, whole processes: colsum / rowsum = "
                    f"{opening['process_ratio']:.2f}", fontsize=11)

    headline = summary["model"]["headline"]["4KiB"]
    column_ms, row_ms = summary["ratios"]["colsum_over_rowsum_written"]["sides_ms"]
    per_pass = {name: {term: value["ms"] for term, value in side["terms"].items()}
                for name, side in (("colSum", headline["column"]), ("rowSum", headline["row"]))}
    bars = [("colSum, predicted", per_pass["colSum"]),
            ("colSum, measured", {"measured, not taken apart": column_ms}),
            ("rowSum, predicted", per_pass["rowSum"]),
            ("rowSum, measured", {"measured, not taken apart": row_ms})]
    widest = max(sum(parts.values()) for _, parts in bars)
    for label, parts in bars:
        stacked_bar(written, label, parts, "ms", widest)
    written.invert_yaxis()
    written.set_xlabel("time of one pass (ms; measured: the paired passes' medians)")
    written.set_title(f"Written Matrix, 4 KiB pages: colSum / rowSum = {headline['measured']:.2f} "
                      "(paired passes)", fontsize=11)
    handles = {}
    for panel in (whole, written):
        for handle, label in zip(*panel.get_legend_handles_labels()):
            handles.setdefault(label, handle)
    fig.legend(handles.values(), handles.keys(), loc="lower center", ncol=len(handles),
               frameon=False)
    fig.tight_layout(rect=(0, 0.08, 1, 1))
    fig.savefig(path, dpi=110)
    plt.close(fig)


def render_sweep_plot(summary, path):
    """How the cost of each order grows with the row length: measured (the runs' median, their
    range shaded) and predicted, a panel a page size, on a logarithmic row length."""
    plt = pyplot()

    points = summary["sweep"]
    powers = summary["findings"]["sweep"]["powers"]
    fig, panels = plt.subplots(1, 2, figsize=(12, 5.2), sharey=True)
    colours = {"column": "#c0504d", "row": "#7f9fbf"}
    for panel, pages in zip(panels, ("4KiB", "2MiB")):
        for order, colour in colours.items():
            line = sorted((p["row_bytes"], p["ns_per_element"], p["ns_min"], p["ns_max"],
                           p["predicted_ns"]) for p in points
                          if p["pages"] == pages and p["order"] == order
                          and p["row_bytes"] not in powers)
            sizes, medians, lows, highs, predicted = zip(*line)
            panel.fill_between(sizes, lows, highs, color=colour, alpha=0.2, linewidth=0)
            panel.plot(sizes, medians, marker="o", markersize=3, color=colour,
                       label=f"{order} order, measured")
            panel.plot(sizes, predicted, linestyle="--", linewidth=1, color=colour,
                       label=f"{order} order, predicted")
        panel.axvline(ROW_BYTES, color="#999999", linewidth=0.8)
        panel.text(ROW_BYTES, 0.98, "colsum's rows ", ha="right", va="top", fontsize=8,
                   color="#555555", transform=panel.get_xaxis_transform())
        panel.set_xscale("log")
        panel.set_xlabel("length of each of the 4000 rows (bytes)")
        panel.set_title(f"written Matrix, {binary_size(pages)} pages")
    panels[0].set_ylabel("time per element (ns)")
    panels[0].set_ylim(bottom=0)
    handles, labels = panels[0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=4, frameon=False)
    fig.suptitle("How the cost of each order grows with the row length (shaded: the runs' range)")
    fig.tight_layout(rect=(0, 0.07, 1, 1))
    fig.savefig(path, dpi=110)
    plt.close(fig)
