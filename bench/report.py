#!/usr/bin/env python3
"""Turns bench/run's results into docs/benchmarks.md and its plot.

usage: report.py RESULTS_DIR SMOKE
       report.py --net RESULTS_DIR   (only the network section, in place)
In a smoke run the document goes to RESULTS_DIR instead of docs/.
"""
import json
import os
import platform
import subprocess
import sys

TARGETS = {
    "wjwwood": 1.0,  # our per-call cost at most that of wjwwood/serial
    "pyserial": 0.5,  # at most half that of pyserial
    "floor": 1.2,  # at most 1.2 times the bare termios floor
    "win32": 1.1,  # zqemu.dll at most 1.1 times the bare Win32 floor
}

WINE_BUILDS = [("windows-x86", "32-bit"), ("windows-x64", "64-bit")]


def median_ns(results, name):
    for b in results["benchmarks"]:
        if b["name"] == f"{name}/real_time_median":
            return b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
    return None


def machine():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()}"


def percall_section(out):
    with open(os.path.join(out, "percall.json")) as f:
        results = json.load(f)
    ours = median_ns(results, "BM_Zqemu")
    others = {
        "wjwwood": ("wjwwood/serial", median_ns(results, "BM_WjwwoodSerial")),
        "floor": ("bare termios floor", median_ns(results, "BM_TermiosFloor")),
    }
    with open(os.path.join(out, "pyserial.txt")) as f:
        others["pyserial"] = ("pyserial", float(f.read().strip()) * 1e3)
    lines = [
        "## Per-call cost of a one-frame exchange",
        "",
        "`HardwareValidate`: open, configure, purge, write one byte, read the acknowledge, close;",
        "median over repetitions, all clients against the same simulator process in one run.",
        "",
        "| client | µs per call | zqemu / client | target | met |",
        "|---|---|---|---|---|",
        f"| zqemu | {ours / 1e3:.1f} | | | |",
    ]
    for key, (label, ns) in others.items():
        ratio = ours / ns
        met = "yes" if ratio <= TARGETS[key] else "no"
        lines.append(f"| {label} | {ns / 1e3:.1f} | {ratio:.2f} | ≤ {TARGETS[key]} | {met} |")
    return lines


def wine_section(out):
    """The Windows per-call table from bench/run-wine, if it ran."""
    rows = []
    for preset, label in WINE_BUILDS:
        path = os.path.join(out, f"wine-percall-{preset}.txt")
        if not os.path.exists(path):
            continue
        with open(path) as f:
            values = dict(line.split() for line in f if line.strip())
        rows.append((label, float(values["floor"]), float(values["zqemu"])))
    if not rows:
        return []
    lines = [
        "",
        "## Per-call cost of zqemu.dll under Wine",
        "",
        "Measured under Wine on the Linux machine above, not on Windows: `bench/run-wine` runs",
        "`HardwareValidate` through each DLL and, one call of each in turn, a bare Win32 floor",
        "(CreateFile, SetCommState, SetCommTimeouts, PurgeComm, WriteFile of one byte, ReadFile",
        "of the acknowledge, PurgeComm, CloseHandle) against the same native simulator;",
        "medians over all calls.",
        "",
        "| DLL | floor µs | zqemu µs | zqemu / floor | target | met |",
        "|---|---|---|---|---|---|",
    ]
    for label, floor, ours in rows:
        ratio = ours / floor
        met = "yes" if ratio <= TARGETS["win32"] else "no"
        lines.append(f"| {label} | {floor:.1f} | {ours:.1f} | {ratio:.2f} | ≤ {TARGETS['win32']} | {met} |")
    lines += [
        "",
        "The DLL adds GetCommState, SetupComm and a ClearCommError before each transfer to the",
        "floor's calls, a few µs in all under Wine. It does not read the time-out record before",
        "writing it (all five fields are set): under Wine that read is a server round trip of",
        "30 to 60 µs, which alone put the DLL at 1.16 times the floor.",
    ]
    return lines


def throughput_rows(out):
    rows = []
    path = os.path.join(out, "throughput.jsonl")
    if not os.path.exists(path):
        return rows
    with open(path) as f:
        files = [line.strip() for line in f if line.strip()]
    for name in files:
        with open(name) as f:
            results = json.load(f)
        baud = int(results["context"].get("line_baud", "0"))
        turnaround = int(results["context"].get("turnaround_us", "0"))
        for b in results["benchmarks"]:
            if b.get("aggregate_name", "median") != "median" and b.get("run_type") == "aggregate":
                continue
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            transfer = b["name"].split("/")[0].removeprefix("BM_")
            rows.append(
                {
                    "transfer": transfer,
                    "baud": baud,
                    "turnaround": turnaround,
                    "bps": b.get("bytes_per_second", 0.0),
                    "pct": b.get("pct_of_bound", 0.0),
                    "cpu": b.get("host_cpu_pct", 0.0),
                }
            )
    return rows


def target_pct(baud):
    return 99.0 if baud == 115200 else 95.0


def throughput_section(rows):
    if not rows:
        return []
    lines = [
        "",
        "## Throughput of 64 KiB block transfers",
        "",
        "Bound per block of P bytes: P / ((header + P + 1) × 10 / baud + turnaround);",
        "streamed blocks: header 2, P = 60; addressed blocks: header 8, P = 52.",
        "",
        "| transfer | line baud | turnaround µs | KiB/s | % of bound | target | met |",
        "|---|---|---|---|---|---|---|",
    ]
    for r in sorted(rows, key=lambda r: (r["transfer"], r["baud"], r["turnaround"])):
        if r["baud"] == 0:
            lines.append(f"| {r['transfer']} | unpaced | | {r['bps'] / 1024:.0f} | | | |")
            continue
        if r["transfer"].startswith("Floor"):
            target, met = "floor", ""
        else:
            t = target_pct(r["baud"])
            target, met = f"≥ {t:.0f}", "yes" if r["pct"] >= t else "no"
        lines.append(
            f"| {r['transfer']} | {r['baud']} | {r['turnaround']} | {r['bps'] / 1024:.1f} "
            f"| {r['pct']:.1f} | {target} | {met} |"
        )
    lines += [
        "",
        "`FloorReadStreamed` is the same streamed read done on bare system calls (blocking",
        "`poll` and `read`, nothing else). Where zqemu's figures match the floor's, what is",
        "left below the bound is not the library's: every block makes two trips through the",
        "pseudo-terminal, whose writes the kernel hands on through a work queue, and waits",
        "for two wake-ups; on a real UART that time overlaps the bytes on the wire. It",
        "weighs most at 3000000 baud, where a whole block lasts about 200 µs.",
    ]
    cpu = [r for r in rows if r["baud"] == 115200 and r["turnaround"] == 0]
    if cpu:
        lines += [
            "",
            "## Host CPU time, paced at 115200",
            "",
            "| transfer | host CPU / wall time | target | met |",
            "|---|---|---|---|",
        ]
        for r in sorted(cpu, key=lambda r: r["transfer"]):
            if r["transfer"].startswith("Floor"):
                lines.append(f"| {r['transfer']} | {r['cpu']:.2f} % | floor | |")
                continue
            met = "yes" if r["cpu"] < 2.0 else "no"
            lines.append(f"| {r['transfer']} | {r['cpu']:.2f} % | < 2 % | {met} |")
    return lines


CORE_TARGET = 10.0  # zqsim at --clock max at least 10 times as fast as s51


CORE_TIMERS_TARGET = 50e6  # the core alone with the timers running, instructions/s


def core_table(r, with_timers):
    s51 = r["s51_ips"]
    lines = [
        "| engine | s | instructions/s | / s51 | target | met |",
        "|---|---|---|---|---|---|",
    ]
    core = f"| isa8051 core alone (`Core::Run`) | {r['core_s']:.3f} | {r['core_ips'] / 1e6:.1f} M "
    if with_timers:
        met = "yes" if r["core_ips"] >= CORE_TIMERS_TARGET else "no"
        core += f"| {r['core_ips'] / s51:.1f} | ≥ {CORE_TIMERS_TARGET / 1e6:.0f} M | {met} |"
    else:
        core += f"| {r['core_ips'] / s51:.1f} | | |"
    lines.append(core)
    if r["sim_ips"]:
        ratio = r["sim_ips"] / s51
        met = "yes" if ratio >= CORE_TARGET else "no"
        lines.append(
            f"| zqsim `--clock max`, through the library | {r['sim_s']:.3f} "
            f"| {r['sim_ips'] / 1e6:.1f} M | {ratio:.1f} | ≥ {CORE_TARGET:.0f} | {met} |"
        )
    lines.append(f"| s51 `run` (ucsim 0.6.4) | {r['s51_s']:.3f} | {s51 / 1e6:.1f} M | 1.0 | | |")
    return lines


RUN_TRACED_TARGET = 0.5  # zqsim run with coverage and profile: at least half its plain speed


def run_section(out, core):
    path = os.path.join(out, "run.json")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        r = json.load(f)
    plain = r["instructions"] / r["plain_s"]
    traced = r["instructions"] / r["traced_s"]
    ratio = traced / plain
    met = "yes" if ratio >= RUN_TRACED_TARGET else "no"
    lines = [
        "",
        "## zqsim run",
        "",
        f"The same work in 400 fixed rounds ({r['instructions']:,} instructions from reset to",
        "`done`), built with `--debug`; the best of the runs by the host time of `zqsim run`'s",
        "own summary line (the run loop, loading not counted).",
        "",
        "| run | s | instructions/s | / plain | target | met |",
        "|---|---|---|---|---|---|",
        f"| `zqsim run --until done` | {r['plain_s']:.3f} | {plain / 1e6:.1f} M | 1.00 | | |",
        f"| with `--coverage --branches --profile` | {r['traced_s']:.3f} | {traced / 1e6:.1f} M "
        f"| {ratio:.2f} | ≥ {RUN_TRACED_TARGET} | {met} |",
    ]
    if core and core.get("sim_ips"):
        lines.append(
            f"| zqsim `--clock max` (above), for comparison | | {core['sim_ips'] / 1e6:.1f} M "
            f"| {core['sim_ips'] / plain:.2f} | | |"
        )
    return lines


def core_section(out):
    path = os.path.join(out, "core.json")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        r = json.load(f)
    lines = [
        "",
        "## The 8051 core beside s51",
        "",
        f"`bench/programs/workload.c` (SDCC) with {r['rounds']} rounds: {r['instructions']:,}",
        "instructions from reset to the breakpoint at `done`, counted alike by the core and by",
        "s51. Best of the repetitions, one engine after the other in the same run. The",
        "simulator's time runs from `CpuGo` until `CpuDack`, polled every millisecond, reports",
        "the stop; s51's is its `run` (wall time less that of an s51 that only loads the image).",
        "",
    ] + core_table(r, False)
    timers = os.path.join(out, "core-timers.json")
    if os.path.exists(timers):
        with open(timers) as f:
            t = json.load(f)
        lines += [
            "",
            "The same program with its timers running: timer 0 in mode 2 interrupting every 256",
            "machine cycles, timer 1 reloading as a baud-rate generator, timer 2 auto-reloading.",
            f"The core executes {t['instructions']:,} instructions, s51 {t['s51_instructions']:,}",
            "(the core enters an interrupt by the documented two-cycle call after the polling",
            "cycle, s51 at once in one cycle); each rate is the engine's own count over its time.",
            "",
        ] + core_table(t, True)
    return lines


WATCH_TARGET = 0.9  # with a watch the program never meets: at least 90 % of the speed without


def watch_section(out):
    runs = []
    for name, label in (("core.json", "plain"), ("core-timers.json", "timers running")):
        path = os.path.join(out, name)
        if os.path.exists(path):
            with open(path) as f:
                runs.append((label, json.load(f)))
    runs = [(label, r) for label, r in runs if "core_watched_ips" in r]
    if not runs:
        return []
    lines = [
        "",
        "## Data watches while the target runs",
        "",
        "The same runs with a data watch armed on an address the program never touches",
        "(XDATA 0xFFF0, read and write), taken in turn with the runs without it; best of the",
        "repetitions each way.",
        "",
        "| engine | program | without, instructions/s | with a watch | with / without | target | met |",
        "|---|---|---|---|---|---|---|",
    ]
    for label, r in runs:
        for engine, key in (("isa8051 core alone", "core"), ("zqsim `--clock max`", "sim")):
            plain, watched = r[f"{key}_ips"], r[f"{key}_watched_ips"]
            if not plain or not watched:
                continue
            ratio = watched / plain
            met = "yes" if ratio >= WATCH_TARGET else "no"
            lines.append(
                f"| {engine} | {label} | {plain / 1e6:.1f} M | {watched / 1e6:.1f} M "
                f"| {ratio:.2f} | ≥ {WATCH_TARGET} | {met} |"
            )
    return lines


def plot(rows, png):
    paced = [r for r in rows if r["baud"] and r["turnaround"] == 0
             and not r["transfer"].startswith("Floor")]
    if not paced:
        return False
    data = png + ".dat"
    transfers = sorted({r["transfer"] for r in paced})
    with open(data, "w") as f:
        for t in transfers:
            f.write(f'"{t}"\n')
            for r in sorted((r for r in paced if r["transfer"] == t), key=lambda r: r["baud"]):
                f.write(f"{r['baud']} {r['bps'] / 1024:.3f} {r['bps'] / 1024 / (r['pct'] / 100):.3f}\n")
            f.write("\n\n")
    plots = []
    for i, t in enumerate(transfers):
        plots.append(f"'{data}' index {i} using 1:2 with linespoints title '{t}'")
    for kind in ("Streamed", "Addressed"):
        index = next((i for i, t in enumerate(transfers) if t.endswith(kind)), None)
        if index is not None:
            dash = 2 if kind == "Streamed" else 3
            plots.append(f"'{data}' index {index} using 1:3 with lines dashtype {dash} "
                         f"title 'bound ({kind.lower()})'")
    script = (
        "set terminal pngcairo size 900,560\n"
        f"set output '{png}'\n"
        "set logscale xy\nset grid\nset key left top\nset xrange [80000:4500000]\n"
        "set xlabel 'line baud rate'\nset ylabel 'KiB/s'\n"
        "set title 'Block transfers of 64 KiB against the paced simulator (turnaround 0)'\n"
        "plot " + ", ".join(plots) + "\n"
    )
    try:
        subprocess.run(["gnuplot"], input=script, text=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        return False
    finally:
        os.remove(data)
    return True


def dap_section(out):
    path = os.path.join(out, "dap.json")
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return []
    with open(path) as f:
        r = json.load(f)
    met = "yes" if r["median_ms"] <= r["bound_ms"] else "no"
    return [
        "",
        "## zqprobe dap: the requests of a stop",
        "",
        "`bench/dap/round.js`: at a breakpoint five calls deep in a recursion",
        f"({r['frames']} frames), a fresh stop each round, the time of `stackTrace`, `scopes` and",
        "`variables` of Locals, Globals and Registers, as an editor asks for them, through",
        f"Microsoft's DAP test client against zqsim; {r['rounds']} rounds.",
        "",
        "| median | 90th percentile | bound | met |",
        "|---|---|---|---|",
        f"| {r['median_ms']:.1f} ms | {r['p90_ms']:.1f} ms | ≤ {r['bound_ms']} ms | {met} |",
    ]


def condition_section(out):
    path = os.path.join(out, "condition.json")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        r = json.load(f)
    met = "yes" if r["ms_per_arrival"] <= r["bound_ms"] else "no"
    lines = [
        "",
        "## A breakpoint whose condition is false",
        "",
        "`bench/condition`: `break set condition.c:8 --if 'i == 100000'` on the line a loop runs",
        f"{r['arrivals']} times (`bench/programs/condition.c`), then `zqprobe go --wait` against zqsim",
        "until a second breakpoint after the loop: at each arrival the tool reads what the",
        "condition needs and resumes the target. The time of that run over the arrivals;",
        f"median of {r['runs']} runs. Over the debug adapter (`bench/dap/condition.js`): the same",
        "breakpoints by `setBreakpoints` with a `condition`, the run from a restart to the stop",
        "after the loop less the same run without the conditional breakpoint.",
        "",
        "| front end | ms an arrival | bound | met |",
        "|---|---|---|---|",
        f"| `zqprobe go --wait` | {r['ms_per_arrival']:.2f} ms | ≤ {r['bound_ms']} ms | {met} |",
    ]
    dap = os.path.join(out, "dap-condition.json")
    if os.path.exists(dap) and os.path.getsize(dap) > 0:
        with open(dap) as f:
            d = json.load(f)
        met = "yes" if d["ms_per_arrival"] <= d["bound_ms"] else "no"
        lines.append(f"| `zqprobe dap` | {d['ms_per_arrival']:.2f} ms | ≤ {d['bound_ms']} ms | {met} |")
    return lines


NET_HEADING = "## Network ports through ser2net"
# A call over RFC 2217 at most this long, and at most this many times the
# same call on the terminal; a paced 64 KiB read at least this share of the bound.
NET_CALL_US = 3000
NET_CALL_RATIO = 10
NET_READ_PCT = 95


def net_section(out):
    """bench/net's results; empty when bench/net did not run."""
    path = os.path.join(out, "net-percall.jsonl")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        ports = [json.loads(line) for line in f if line.strip()]
    labels = ["terminal (the simulator's own)", "RFC 2217, README configuration",
              "RFC 2217, ser2net's defaults", "raw TCP, README configuration"]
    local = ports[0]
    lines = [
        NET_HEADING,
        "",
        "`HardwareValidate` on one simulator, on its terminal and through ser2net 4 on loopback, in",
        "one run (`bench/net`). *Back to back*: each call right after the previous one, which waits",
        "for ser2net to release its device from the previous connection (it polls for the device's",
        "output to drain every 10 ms); *after a pause*: 50 ms between calls. README configuration:",
        "`tcp(nodelay)` and `chardelay: false`. Back to back no network port can meet the target",
        "below: every call waits there for ser2net's release of the previous connection's device.",
        "",
        f"| port | back to back, µs | after a pause, µs | pause / terminal | after a pause ≤ {NET_CALL_US} µs and ≤ {NET_CALL_RATIO}× |",
        "|---|---|---|---|---|",
    ]
    for label, p in zip(labels, ports):
        ratio = p["after_pause_us"] / local["after_pause_us"] if local["after_pause_us"] > 0 else 0
        met = ""
        if p is not local:
            met = "yes" if p["after_pause_us"] <= NET_CALL_US and ratio <= NET_CALL_RATIO else "no"
        lines.append(f"| {label} | {p['back_to_back_us']:.0f} | {p['after_pause_us']:.0f} | "
                     f"{ratio:.1f} | {met} |")
    pyserial = os.path.join(out, "net-pyserial.txt")
    if os.path.exists(pyserial):
        with open(pyserial) as f:
            us = float(f.read().strip())
        lines += ["", f"pyserial's RFC 2217 client (`serial_for_url`, open, exchange, close) in the same run: "
                      f"{us / 1e3:.0f} ms per call against the same ser2net port."]
    rows = []
    for where, label in (("local", "terminal"), ("rfc2217", "RFC 2217")):
        path = os.path.join(out, f"net-tp-{where}.json")
        if not os.path.exists(path):
            continue
        with open(path) as f:
            results = json.load(f)
        for b in results["benchmarks"]:
            if b.get("aggregate_name", "median") != "median":
                continue
            name = b["name"].split("/")[0].removeprefix("BM_")
            rows.append((name, label, b["bytes_per_second"] / 1024, b["pct_of_bound"]))
    load = ""
    load_path = os.path.join(out, "net-load.txt")
    if os.path.exists(load_path):
        with open(load_path) as f:
            load = f.read().strip()
    if rows:
        lines += [
            "",
            f"64 KiB read, the simulator paced at 115200 baud (8N1), against the protocol's bound on the",
            f"wire (target ≥ {NET_READ_PCT} % over RFC 2217); the terminal's own row is the same read without",
            "ser2net, so the difference between the two is the network's share"
            + (f" (load average {load} on the machine during this run)." if load else "."),
            "",
            "| transfer | port | KiB/s | % of bound | met |",
            "|---|---|---|---|---|",
        ]
        for name, label, kib, pct in sorted(rows):
            met = ("yes" if pct >= NET_READ_PCT else "no") if label != "terminal" else ""
            lines.append(f"| {name} | {label} | {kib:.1f} | {pct:.1f} | {met} |")
    return [""] + lines


def update_net_section(out):
    """Puts bench/net's section into docs/benchmarks.md, keeping the rest."""
    path = os.path.join("docs", "benchmarks.md")
    with open(path) as f:
        text = f.read()
    head, _, rest = text.partition("\n" + NET_HEADING)
    tail = ""
    if rest:
        after = rest.find("\n## ")
        tail = rest[after:] if after >= 0 else ""
    section = "\n".join(net_section(out))
    with open(path, "w") as f:
        f.write(head.rstrip("\n") + "\n" + section + "\n" + tail.lstrip("\n"))
    print(section)


def main():
    if sys.argv[1] == "--net":
        update_net_section(sys.argv[2])
        return
    out, smoke = sys.argv[1], sys.argv[2] == "1"
    docs = out if smoke else "docs"
    os.makedirs(docs, exist_ok=True)
    rows = throughput_rows(out)
    lines = [
        "# Benchmarks",
        "",
        "Regenerate with `bench/run` (a few minutes). Figures from the probe simulator on a",
        f"pseudo-terminal, on {machine()}.",
        "",
    ]
    lines += percall_section(out)
    lines += wine_section(out)
    lines += throughput_section(rows)
    lines += core_section(out)
    lines += watch_section(out)
    core_json = os.path.join(out, "core.json")
    core = json.load(open(core_json)) if os.path.exists(core_json) else None
    lines += run_section(out, core)
    lines += dap_section(out)
    lines += condition_section(out)
    lines += net_section(out)
    if plot(rows, os.path.join(docs, "throughput.png")):
        lines += ["", "![throughput against baud rate](throughput.png)"]
    text = "\n".join(lines) + "\n"
    with open(os.path.join(docs, "benchmarks.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
