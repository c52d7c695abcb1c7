"""Wall time of a whole command, shared by the benchmark scripts."""

import subprocess
import sys
import time


def wall(command, stdout=subprocess.DEVNULL):
    """Seconds the command took, its standard output sent to stdout (a file
    object, or nowhere); stops the benchmark with its error when it fails."""
    start = time.perf_counter()
    done = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {' '.join(map(str, command))}\n"
                 f"{done.stderr.decode(errors='replace')}")
    return elapsed
