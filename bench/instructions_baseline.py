"""Compares instruction counts with their committed baseline, or records them.

Called by scripts/instructions.sh, which passes what it measured in the
environment:

  COUNTS       one line a workload: name, instructions, qad's arguments
  COMPILER, BUILD_TYPE, VALGRIND   what the counts were made with
  DATABASE     the writer's command that made the database
  TOLERANCE    the fraction above its baseline a count may reach

  instructions_baseline.py compare|update BASELINE.json

compare exits 1 when a count passes its baseline by more than the tolerance.
"""
import json
import os
import sys
from pathlib import Path

# What the counts depend on besides the code: a baseline made with another
# of them is named in the report.
CONDITIONS = ("compiler", "build_type", "valgrind", "database")


def measured():
    counts = {}
    for line in os.environ["COUNTS"].splitlines():
        name, instructions, arguments = line.split(" ", 2)
        counts[name] = {"qad": arguments, "instructions": int(instructions)}
    return counts


def conditions():
    return {"compiler": os.environ["COMPILER"], "build_type": os.environ["BUILD_TYPE"],
            "valgrind": os.environ["VALGRIND"], "database": os.environ["DATABASE"]}


def update(path, counts):
    baseline = {"what": "callgrind Ir of the whole qad process (scripts/instructions.sh)",
                **conditions(), "tolerance": float(os.environ["TOLERANCE"]),
                "workloads": counts}
    path.write_text(json.dumps(baseline, indent=2) + "\n")
    print(f"instructions: baseline written to {path.name}")
    for name, entry in counts.items():
        print(f"  {name:<14} {entry['instructions']:>15,}")
    return 0


def compare(path, counts):
    if not path.exists():
        print(f"instructions: no baseline {path.name}; record one with "
              "scripts/instructions.sh --update", file=sys.stderr)
        return 1
    baseline = json.loads(path.read_text())
    tolerance = float(os.environ["TOLERANCE"])
    status = 0
    print(f"{'workload':<14} {'baseline':>15} {'now':>15} {'ratio':>7}")
    for name, entry in counts.items():
        recorded = baseline["workloads"].get(name)
        if recorded is None or recorded["qad"] != entry["qad"]:
            print(f"instructions: {name} (qad {entry['qad']}) has no baseline; record one with "
                  "scripts/instructions.sh --update", file=sys.stderr)
            status = 1
            continue
        now, then = entry["instructions"], recorded["instructions"]
        ratio = now / then
        print(f"{name:<14} {then:>15,} {now:>15,} {ratio:>7.3f}")
        if ratio > 1 + tolerance:
            print(f"instructions: {name} costs {ratio:.3f} times its baseline ({now:,} against "
                  f"{then:,} instructions), more than {1 + tolerance:.2f} allows", file=sys.stderr)
            status = 1
        elif ratio < 1 - tolerance:
            print(f"instructions: {name} costs {ratio:.3f} times its baseline; if that is meant, "
                  "record it with scripts/instructions.sh --update")
    differing = [f"{key} '{baseline.get(key)}' here '{value}'"
                 for key, value in conditions().items() if baseline.get(key) != value]
    if differing:
        print("instructions: the baseline was made with " + "; ".join(differing) +
              ": record it again with scripts/instructions.sh --update", file=sys.stderr)
    return status


def main():
    mode, path = sys.argv[1], Path(sys.argv[2])
    counts = measured()
    return update(path, counts) if mode == "update" else compare(path, counts)


if __name__ == "__main__":
    sys.exit(main())
