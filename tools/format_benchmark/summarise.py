#!/usr/bin/env python3
"""Puts the JSON lines of tarnidx_format_benchmark's builds side by side, for people.

    summarise.py native.jsonl i686.jsonl

Per converter, shape and size: MB/s of input in each build, the time over
that of a memcpy of the output into a fresh buffer, and the i686 time over
the native one, for the converter and for that memcpy. Per converter and shape: the cost per byte at 1 MiB over that
at 64 KiB, and the same for the ratio to memcpy (how much faster than memory
the cost grows). Then the heap's peak in one 1 MiB dense conversion.
"""
import json
import sys

KIB64, MIB = 1 << 16, 1 << 20


def load(path):
    timings, peaks = {}, {}
    for line in open(path):
        row = json.loads(line)
        key = (row["operation"], row["shape"], row["input_bytes"])
        (peaks if "peak_heap_bytes" in row else timings)[key] = row
    return timings, peaks


def size_name(size):
    return f"{size >> 20} MiB" if size >= MIB else f"{size >> 10} KiB"


def main(paths):
    builds = [(path, *load(path)) for path in paths]
    names = [next(iter(t.values()))["build"] for _, t, _ in builds]
    first = builds[0][1]
    print("MB/s of input, time ÷ memcpy of the output (fresh buffer)"
          + (f", {names[1]} ÷ {names[0]} time" if len(builds) == 2 else ""))
    header = f"{'converter':<19} {'shape':<18} {'size':>7}"
    for name in names:
        header += f" {name + ' MB/s':>12} {'÷memcpy':>8}"
    if len(builds) == 2:
        header += f" {names[1] + '÷' + names[0]:>12} {'memcpy ' + names[1] + '÷' + names[0]:>19}"
    print(header)
    for key in first:
        line = f"{key[0]:<19} {key[1]:<18} {size_name(key[2]):>7}"
        for _, timings, _ in builds:
            row = timings[key]
            line += f" {row['mb_per_s']:>12.0f} {row['memcpy_ratio']:>8.2f}"
        if len(builds) == 2:
            theirs, ours = builds[1][1][key], builds[0][1][key]
            line += (f" {theirs['ns'] / ours['ns']:>12.2f}"
                     f" {theirs['memcpy_ns'] / ours['memcpy_ns']:>19.2f}")
        print(line)

    print()
    print("1 MiB over 64 KiB: cost per byte, and ratio to memcpy")
    header = f"{'converter':<19} {'shape':<18}"
    for name in names:
        header += f" {name + ' per byte':>16} {name + ' ÷memcpy':>16}"
    print(header)
    for key in first:
        if key[2] != MIB:
            continue
        small = (key[0], key[1], KIB64)
        line = f"{key[0]:<19} {key[1]:<18}"
        for _, timings, _ in builds:
            per_byte = (timings[key]["ns"] / MIB) / (timings[small]["ns"] / KIB64)
            growth = timings[key]["memcpy_ratio"] / timings[small]["memcpy_ratio"]
            line += f" {per_byte:>16.2f} {growth:>16.2f}"
        print(line)

    print()
    print("heap peak of one 1 MiB dense_controls conversion (bytes)")
    for name, (_, _, peaks) in zip(names, builds):
        for key, row in peaks.items():
            print(f"{name:<8} {key[0]:<19} input {row['input_bytes']:>9}  "
                  f"output {row['output_bytes']:>9}  peak {row['peak_heap_bytes']:>10}  "
                  f"= {row['peak_heap_bytes'] / (row['input_bytes'] + row['output_bytes']):.2f}"
                  " × (input + output)")


if __name__ == "__main__":
    main(sys.argv[1:])
