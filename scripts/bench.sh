#!/usr/bin/env bash
# Builds the benchmarks and prints every figure as a ratio against a floor
# measured in the same run: start-up (instructions, time and peak memory to the
# first frame), idle CPU, one counter read, one change, one reload. A table of
# the ratios and their goals closes the run.
#   bash scripts/bench.sh            # all figures (about 4 minutes)
#   IDLE_SECONDS=10 STARTUP_RUNS=5 bash scripts/bench.sh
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
figures="$scratch/figures"
: >"$figures"

echo "== store"
"$bin/quorvalinth_store_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$scratch/store.json" --benchmark_out_format=json
python3 - "$scratch/store.json" "$figures" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def median_us(name):
    b = runs[name + "_median"]
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
    return b["real_time"] * scale
with open(sys.argv[2], "a") as out:
    out.write(f"seq {median_us('BM_getStateSequence')} {median_us('BM_bareCounterRead')}\n")
PY

echo "== window: one change and one reload"
"$bin/quorvalinth_window_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

echo "== reload latency"
"$bin/quorvalinth_reload_latency" 100

echo "== start-up to the first frame (offscreen), against a bare 580 x 540 Qt window"
python3 - "$bin/quorvalinth_startup_probe" "$bin/quorvalinth_floor_window" "$figures" <<'PY'
import os, statistics, subprocess, sys, tempfile, time
probe, floor, figures = sys.argv[1], sys.argv[2], sys.argv[3]
pairs = int(os.environ.get("STARTUP_RUNS", "15"))

def run_once(program):
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.execv(program, [program])
    _, status, usage = os.wait4(pid, 0)
    return time.perf_counter() - start, usage.ru_maxrss

def instructions(program):
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out + "/cg", program],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
        with open(out + "/cg") as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1])

# Warm the caches, then alternate so that drift in the machine's load falls on both alike.
run_once(probe); run_once(floor)
ours_t, ours_m, floor_t, floor_m = [], [], [], []
for _ in range(pairs):
    t, m = run_once(probe); ours_t.append(t); ours_m.append(m)
    t, m = run_once(floor); floor_t.append(t); floor_m.append(m)
ot, ft = statistics.median(ours_t), statistics.median(floor_t)
om, fm = statistics.median(ours_m), statistics.median(floor_m)
print(f"time   : ours {ot*1000:.1f} ms, floor {ft*1000:.1f} ms, ratio {ot/ft:.2f}x (medians of {pairs} pairs)")
print(f"memory : ours {om/1024:.1f} MiB, floor {fm/1024:.1f} MiB, ratio {om/fm:.2f}x")
oi, fi = instructions(probe), instructions(floor)
print(f"instr. : ours {oi:,}, floor {fi:,}, ratio {oi/fi:.2f}x")
with open(figures, "a") as out:
    out.write(f"instr {oi} {fi}\ntime {ot*1000} {ft*1000}\nmemory {om/1024} {fm/1024}\n")
PY

echo "== idle: CPU time of the open window with only the 150 ms poll, against an empty 150 ms timer window"
python3 - "build/bench/src/app/Quorvalinth.UI" "$bin/quorvalinth_floor_window" \
  "build/bench/tests/linux/quorvalinth_fake_im" "${IDLE_SECONDS:-60}" "$figures" <<'PY'
import subprocess, sys, time
program, floor, fake_im, seconds, figures = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5]
# The input method's side holds the section, as when it runs: each tick reads the counter.
im = subprocess.Popen([fake_im], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
im.stdin.write("hold\n"); im.stdin.flush()
assert im.stdout.readline().strip() == "ok"
def cpu_ns(p):
    # Time on the CPU in nanoseconds, all threads (the first field of schedstat).
    return int(open(f"/proc/{p.pid}/schedstat").read().split()[0])
# Both at the same time, so that both see the same machine.
ours = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
bare = subprocess.Popen([floor, "--idle"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(3)  # past the start
b_ours, b_bare, t0 = cpu_ns(ours), cpu_ns(bare), time.monotonic()
time.sleep(seconds)
a_ours, a_bare, t1 = cpu_ns(ours), cpu_ns(bare), time.monotonic()
for p in (ours, bare):
    p.terminate(); p.wait()
im.stdin.close(); im.wait()
span = t1 - t0
o = (a_ours - b_ours) / 1e9 / span * 100
f = (a_bare - b_bare) / 1e9 / span * 100
print(f"idle CPU over {span:.0f} s: ours {(a_ours - b_ours) / 1e6:.1f} ms ({o:.3f} % of one core), "
      f"empty timer {(a_bare - b_bare) / 1e6:.1f} ms ({f:.3f} %), ratio {o/f:.2f}x")
with open(figures, "a") as out:
    out.write(f"idle {o} {f}\n")
PY

echo "== summary: each figure against its floor"
python3 - "$figures" <<'PY'
import sys
got = {}
for line in open(sys.argv[1]):
    key, ours, floor = line.split()
    got[key] = (float(ours), float(floor))
rows = [
    ("instr", "instructions, whole run to the first frame (callgrind)", "bare 580 x 540 Qt window",
     lambda v: f"{v/1e6:.1f} M", 3.5),
    ("time", "wall time of the start to the first frame", "bare 580 x 540 Qt window",
     lambda v: f"{v:.1f} ms", 1.5),
    ("memory", "peak memory", "bare 580 x 540 Qt window", lambda v: f"{v:.1f} MiB", 1.35),
    ("idle", "idle CPU, the 150 ms poll only", "an empty 150 ms timer window", lambda v: f"{v:.3f} %", 1.3),
    ("seq", "getStateSequence (median)", "bare open + lock + map + load + unmap + close",
     lambda v: f"{v:.2f} us", 2.0),
]
print(f"| figure | ours | floor | ratio | goal |")
print(f"|---|---|---|---|---|")
for key, name, floor_name, show, goal in rows:
    ours, floor = got[key]
    ratio = ours / floor
    verdict = "met" if ratio <= goal else "not met"
    print(f"| {name} | {show(ours)} | {show(floor)} ({floor_name}) | {ratio:.2f}x | <= {goal}x, {verdict} |")
PY
