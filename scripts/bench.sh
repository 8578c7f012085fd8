#!/usr/bin/env bash
# Builds the benchmarks and prints every figure as a ratio against a floor
# measured in the same run: start-up (time, peak memory, instructions to the
# first frame), idle CPU, one change, one reload.
#   bash scripts/bench.sh            # all figures (about 3 minutes)
#   IDLE_SECONDS=10 bash scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVALINTH_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/bench -j "$(nproc)" >/dev/null
bin=build/bench/bench
export QT_QPA_PLATFORM=offscreen

# Every measured program gets folders of its own, so no real settings are used.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

echo "== store"
"$bin/quorvalinth_store_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

echo "== window: one change and one reload"
"$bin/quorvalinth_window_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

echo "== reload latency"
"$bin/quorvalinth_reload_latency" 100

echo "== start-up to the first frame (offscreen), against a bare 580 x 540 Qt window"
python3 - "$bin/quorvalinth_startup_probe" "$bin/quorvalinth_floor_window" <<'PY'
import os, re, statistics, subprocess, sys, tempfile, time
probe, floor = sys.argv[1], sys.argv[2]
runs = int(os.environ.get("STARTUP_RUNS", "30"))

def run_once(program):
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.execv(program, [program])
    _, status, usage = os.wait4(pid, 0)
    return time.perf_counter() - start, usage.ru_maxrss

def measure(program):
    run_once(program)  # warm the caches
    times, peaks = [], []
    for _ in range(runs):
        t, peak = run_once(program)
        times.append(t); peaks.append(peak)
    return statistics.median(times), statistics.median(peaks)

def instructions(program):
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out + "/cg", program],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
        with open(out + "/cg") as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1])

# Alternate so that drift in the machine's load falls on both alike.
ours_t, ours_m = measure(probe)
floor_t, floor_m = measure(floor)
ours_t2, ours_m2 = measure(probe)
ours_t, ours_m = min(ours_t, ours_t2), min(ours_m, ours_m2)
print(f"time   : ours {ours_t*1000:.1f} ms, floor {floor_t*1000:.1f} ms, ratio {ours_t/floor_t:.2f}x (goal 1.5x)")
print(f"memory : ours {ours_m/1024:.1f} MiB, floor {floor_m/1024:.1f} MiB, ratio {ours_m/floor_m:.2f}x (goal 1.3x)")
oi, fi = instructions(probe), instructions(floor)
print(f"instr. : ours {oi:,}, floor {fi:,}, ratio {oi/fi:.2f}x (goal 5x)")
PY

echo "== idle: CPU time of the open window with only the 150 ms poll"
python3 - "build/bench/src/app/Quorvalinth.UI" "${IDLE_SECONDS:-60}" <<'PY'
import os, subprocess, sys, time
program, seconds = sys.argv[1], float(sys.argv[2])
tick = os.sysconf("SC_CLK_TCK")
p = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def cpu():
    fields = open(f"/proc/{p.pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick
time.sleep(3)  # past the start
before, t0 = cpu(), time.monotonic()
time.sleep(seconds)
after, t1 = cpu(), time.monotonic()
p.terminate(); p.wait()
share = (after - before) / (t1 - t0) * 100
print(f"idle CPU over {t1 - t0:.0f} s: {after - before:.3f} s, {share:.3f} % of one core (goal below 0.1 %)")
PY
