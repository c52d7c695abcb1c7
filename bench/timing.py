"""Wall time of a whole command, shared by the benchmark scripts."""

import subprocess
import sys
import time


def wall(command):
    """Seconds the command took; stops the benchmark with its error when it fails."""
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {' '.join(map(str, command))}\n"
                 f"{done.stderr.decode(errors='replace')}")
    return elapsed
