"""The data TLB as the CPU states it through cpuid, decoded from the registers the sweep read:
its entries by page size ("2MiB", "4KiB") and level ("L1", "L2"), and the leaves that said so.
Decoded here rather than where they were read, so that a kept run's registers can be read
again."""

# Intel's leaf 0x18: the kinds of translation cache that hold data translations.
DATA, UNIFIED, LOADS = 1, 3, 4


def bits(value, low, count):
    return (value >> low) & ((1 << count) - 1)


def amd_entries(leaves):
    """AMD's (and Hygon's) leaves 0x80000005 (first level) and 0x80000006 (second): in both,
    EAX describes 2 MiB pages and EBX 4 KiB pages, the entries in bits 16 on (8 bits in the
    first, 12 in the second)."""
    first, second = leaves["0x80000005"], leaves["0x80000006"]
    return {"2MiB": {"L1": bits(first[0], 16, 8), "L2": bits(second[0], 16, 12)},
            "4KiB": {"L1": bits(first[1], 16, 8), "L2": bits(second[1], 16, 12)}}


def intel_entries(leaves):
    """Intel's leaf 0x18, one subleaf a translation cache: its kind and level in EDX, the page
    sizes it holds in EBX's low bits, its ways in EBX's high half and its sets in ECX; the most
    entries a level holds for a page size."""
    found = {}
    for _, ebx, ecx, edx in leaves.values():
        if bits(edx, 0, 5) not in (DATA, UNIFIED, LOADS):
            continue
        level = f"L{bits(edx, 5, 3)}"
        for bit, pages in ((0, "4KiB"), (1, "2MiB")):
            if bits(ebx, bit, 1):
                levels = found.setdefault(pages, {})
                levels[level] = max(levels.get(level, 0), bits(ebx, 16, 16) * ecx)
    return found


def data_tlb(cpuid):
    """The data TLB's entries from the sweep's cpuid registers, each page size and level in
    order; a count of zero is none stated (a second level shared between the sizes reads so)."""
    leaves = cpuid["leaves"]
    if "0x80000006" in leaves:
        source, entries = "cpuid 0x80000005 and 0x80000006", amd_entries(leaves)
    else:
        source, entries = "cpuid 0x18", intel_entries(leaves)
    stated = {pages: {level: count for level, count in sorted(entries[pages].items()) if count}
              for pages in sorted(entries)}
    stated = {pages: levels for pages, levels in stated.items() if levels}
    if not stated:
        return {"source": f"not stated by this CPU ({cpuid['vendor']})"}
    return {"source": source, **stated}
