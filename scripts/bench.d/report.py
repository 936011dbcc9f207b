#!/usr/bin/python3
"""The table of scripts/bench, from what its runs left in the results folder,
with each of the performance goals checked against it, for each JACK server
the runs went through (the in-process runs in the folder itself, each
server's in a folder of its name), and the servers' figures side by side.

    report.py RESULTS_FOLDER [SERVER...]    (default: jackd)
"""
import glob
import json
import os
import platform
import re
import statistics
import subprocess
import sys

KITS = [
    ("r23", "2,849 × 23 B + 1 × 8 B"),
    ("r256", "255 × 256 B + 1 × 255 B"),
    ("r4096", "15 × 4,096 B + 1 × 4,095 B"),
    ("r65535", "1 × 65,535 B"),
]
# Goals on the wall time through JACK: the script's wall time at least this
# multiple of ours, and ours within a multiple of the two-client floor.
SCRIPT_GOALS = {"r23": 1.05, "r256": 1.15, "r4096": 1.15, "r65535": 1.15}
FLOOR_GOAL = 1.05
# This round's goals, on each server: ours within this multiple of the
# floor, the script's wall at least ours, our CPU at most this share of the
# script's, and the start on jackd within this many ms.
ROUND_FLOOR_GOAL = 1.03
ROUND_CPU_GOAL = 0.8
ROUND_START_GOAL_MS = 20
# The goals of the earlier rounds, on the wall time as a multiple of the floor.
WALL_GOALS = {"r23": 1.15, "r256": 1.08, "r4096": 1.05}


def read_pairs(path):
    pairs = {}
    with open(path) as f:
        for line in f:
            if "=" in line:
                key, value = line.strip().split("=", 1)
                pairs[key] = float(value)
    return pairs


# One process cycle at the benchmark's servers' period, 64 frames at 48 kHz.
CYCLE_MS = 64 / 48.0


def cycle_floor_ms(image_path):
    """The transfer's physical floor against a module that answers in the
    cycle that completes a record: a record's chunks 1 ms apart, the pause
    after its last one running while it is answered, and never less than the
    one cycle that carries a record and its answer."""
    image = open(image_path, "rb").read()
    total = offset = 0
    while offset < len(image):
        size = (image[offset] << 8 | image[offset + 1]) + 2
        total += max(-(-size // 23) * 1.0, CYCLE_MS)
        offset += size
    return total


def records_and_chunks(image_path):
    image = open(image_path, "rb").read()
    records = chunks = offset = 0
    while offset < len(image):
        size = (image[offset] << 8 | image[offset + 1]) + 2
        records += 1
        chunks += -(-size // 23)
        offset += size
    return records, chunks


def device_times(path, request_text):
    """Monotonic ns of the first update request and the last acceptance."""
    first = last = None
    with open(path) as f:
        for line in f:
            stamp, _, text = line.partition(" ")
            if first is None and ("<- F0 " + request_text) in text:
                first = int(stamp)
            if "-> F0 1A F7" in text:
                last = int(stamp)
    return first, last


def client_events(path, first_request_ns):
    """JACK clients the program opened, and how many of them it closed again
    before its first request (opened only to be closed)."""
    opened = early = 0
    with open(path) as f:
        for line in f:
            stamp, sign, _ = line.rstrip("\n").split(" ", 2)
            if sign in ("port", "connect"):
                continue
            if sign == "+":
                opened += 1
            elif first_request_ns is not None and int(stamp) < first_request_ns:
                early += 1
    return opened, early


def timeline(folder, who, name, request_text):
    base = os.path.join(folder, "%s-%s-1" % (who, name))
    run = read_pairs(base + ".run")
    start = run["start_ns"]
    events = []
    with open(base + ".wire.clients") as f:
        for line in f:
            stamp, sign, what = line.rstrip("\n").split(" ", 2)
            events.append((int(stamp), "%s %s" % (sign, what)))
    first, last = device_times(base + ".device", request_text)
    with open(base + ".device") as f:
        for line in f:
            stamp, _, text = line.partition(" ")
            if "<- F0 3" in text or "<- F0 4" in text:
                events.append((int(stamp), "first chunk at the device"))
                break
    if first:
        events.append((first, "first update request at the device"))
    if last:
        events.append((last, "last reply (0x1A) from the device"))
    events.append((int(run["end_ns"]), "exit"))
    return [((stamp - start) / 1e6, what) for stamp, what in sorted(events)]


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def machine():
    model = platform.processor() or "?"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return "%d cores (nproc), %s, Linux %s" % (os.cpu_count() or 0, model, platform.release())


SERVER_NAME = {"jackd": "jackd", "pipewire": "PipeWire's JACK"}


def section(folder, server, request_text, with_inprocess):
    """The tables and goals of one server's runs, and their figures."""
    sub = os.path.join(folder, server)
    rt = read_pairs(os.path.join(sub, "roundtrip-split.txt"))
    rt_one = read_pairs(os.path.join(sub, "roundtrip-one.txt"))
    load = json.load(open(os.path.join(folder, "load.json")))
    kits = [(n, l) for n, l in KITS if os.path.exists(os.path.join(folder, n + ".img"))]
    transfer_floors = {}

    rows = []
    figures = {}
    for name, label in kits:
        records, chunks = records_and_chunks(os.path.join(folder, name + ".img"))
        transfer_floors[name] = cycle_floor_ms(os.path.join(folder, name + ".img"))
        for who in ("inprocess", "ours", "also", "script"):
            if who == "inprocess" and not with_inprocess:
                continue
            where = folder if who == "inprocess" else sub
            runs = sorted(glob.glob(os.path.join(where, "%s-%s-*.run" % (who, name))))
            if not runs:
                continue
            walls, cpus, rss, shm, starts, ends, trips = [], [], [], [], [], [], []
            gaps, under, same, seen, clients, probes, threads = [], [], [], [], [], [], []
            mains, others, wakes = [], [], []
            for run in runs:
                base = run[:-4]
                r = read_pairs(run)
                walls.append(r["wall_ms"])
                cpus.append(r["user_ms"] + r["sys_ms"])
                rss.append(r["maxrss_kb"])
                shm.append(r.get("jack_shm_kb", 0))
                threads.append(r.get("threads", 0))
                if "voluntary_switches" in r:
                    wakes.append(r["voluntary_switches"] / (r["wall_ms"] / 1e3))
                mains.append(r.get("main_thread_ms"))
                others.append(r.get("other_threads_ms"))
                if who == "inprocess":
                    i = read_pairs(base + ".inproc")
                    starts.append((i["first_request_ns"] - r["start_ns"]) / 1e6)
                    ends.append((r["end_ns"] - i["last_reply_ns"]) / 1e6)
                    trips.append(i["rt_mean_ms"])
                else:
                    first, last = device_times(base + ".device", request_text)
                    starts.append((first - r["start_ns"]) / 1e6 if first else None)
                    ends.append((r["end_ns"] - last) / 1e6 if last else None)
                    opened, early = client_events(base + ".wire.clients", first)
                    clients.append(opened)
                    probes.append(early)
                    w = read_pairs(base + ".wire")
                    if w["gaps"] > 0:
                        gaps.append(w["min_gap_frames"] / 48.0)
                        under.append(w["under_1ms"])
                        same.append(100.0 * w["same_frame"] / w["gaps"])
                        seen.append(w["chunks"])
            # The round trip a client of the program's own shape can have:
            # ours and the script's RtMidi both keep an input and an output
            # client (one client with both ports would make a loop with the
            # one-client device, which JACK runs a cycle late).
            trip = median(trips) if who == "inprocess" else rt["rt_mean_ms"]
            floor = chunks + records * trip
            split_floor = chunks + records * (trip if who == "inprocess" else rt["rt_mean_ms"])
            # The pause after a record's last chunk runs while its reply is on
            # the way: only the round trip beyond it is time no pause counts.
            strict = chunks + records * max(0.0, trip - 1.0)
            f = {
                "wall": median(walls), "floor": floor, "split_floor": split_floor, "strict": strict, "cpu": median(cpus), "rss": median(rss),
                "shm": median(shm), "start": median(starts), "end": median(ends),
                "gap": min(gaps) if gaps else None, "under": max(under) if under else None,
                "same": median(same), "seen": min(seen) if seen else None, "runs": len(runs),
                "clients": median(clients), "probes": median(probes), "threads": median(threads),
                "chunks": chunks, "main": median(mains), "others": median(others),
                "wakes": median(wakes) if wakes else None,
            }
            f["own"] = f["rss"] - f["shm"]
            figures[(who, name)] = f
            rows.append((label, who, f, chunks))

    # This round's floor, one for every program on a kit: the transfer's
    # (cycle_floor_ms) with our own start (exec to the first request) and
    # close (last reply to the exit) beside it.
    for (who, name), f in figures.items():
        ours = figures.get(("ours", name), f)
        f["cycle_floor"] = transfer_floors[name] + (ours["start"] or 0) + (ours["end"] or 0)

    out = []
    out.append("Machine: " + machine())
    out.append("JACK: %s, dummy driver, period 64 at 48 kHz (1.333 ms). Round trip to the device from a listening "
               "client, an input and an output client: mean %.3f ms, median %.3f ms (%d probes, min %.3f, "
               "max %.3f); one client with both ports: mean %.3f ms, median %.3f ms."
               % (SERVER_NAME.get(server, server), rt["rt_mean_ms"], rt["rt_median_ms"], rt["probes"], rt["rt_min_ms"], rt["rt_max_ms"],
                  rt_one["rt_mean_ms"], rt_one["rt_median_ms"]))
    out.append("Each figure is the median of %d runs. Floor = chunks × 1 ms + records × round trip, the round "
               "trip of a listening client shaped as the program's own are (korvanel-update and the script: an "
               "input and an output client; in-process: the loopback's own mean round trip); two-client floor: "
               "the same with the input-and-output-client round trip for every run; "
               "strict floor = chunks × 1 ms + records × (round trip − 1 ms), "
               "as the pause after a record's last chunk overlaps its round trip."
               % max(f["runs"] for f in figures.values()))
    out.append("")
    who_name = {"inprocess": "in-process", "ours": "JACK: korvanel-update", "also": "JACK: korvanel-update, other build",
                "script": "JACK: user's script"}

    def num(v, fmt):
        return "–" if v is None else fmt % v

    out.append("| kit (65,535 B) | run | chunks | wall s | floor s | × floor | × two-client floor "
               "| × strict floor | CPU ms | CPU % of wall | CPU ms: main thread + others (sampled) |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|")
    for label, who, f, chunks in rows:
        out.append("| %s | %s | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.0f | %.1f | %s |" % (
            label, who_name[who], chunks, f["wall"] / 1e3, f["floor"] / 1e3, f["wall"] / f["floor"],
            f["wall"] / f["split_floor"], f["wall"] / f["strict"], f["cpu"], 100 * f["cpu"] / f["wall"],
            "–" if f["main"] is None else "%.0f + %.0f" % (f["main"], f["others"])))
    out.append("")
    out.append("| kit | run | exec → 1st request ms | last reply → exit ms | JACK clients opened "
               "(closed before the request) | threads | peak RSS MiB: own + JACK shm "
               "| closest chunks ms | chunk gaps < 1 ms | same frame % |")
    out.append("|---|---|---|---|---|---|---|---|---|---|")
    for label, who, f, chunks in rows:
        jack = who != "inprocess"
        out.append("| %s | %s | %s | %s | %s | %d | %.1f + %.1f | %s | %s | %s |" % (
            label, who_name[who], num(f["start"], "%.1f"), num(f["end"], "%.1f"),
            "%d (%d)" % (f["clients"], f["probes"]) if jack else "–", f["threads"], f["own"] / 1024,
            f["shm"] / 1024, num(f["gap"], "%.3f"),
            "%d of %d" % (f["under"], chunks - 1) if jack else "–", num(f["same"], "%.1f")))
    out.append("")
    missed = ["%s %s (%d of %d)" % (who, name, f["seen"], f["chunks"]) for (who, name), f in figures.items()
              if f["seen"] is not None and f["seen"] < f["chunks"]]
    out.append("The listener saw every chunk of every run." if not missed else
               "The listener's connection to the wire comes a few cycles after the program's own; it saw fewer "
               "chunks (the least of the runs) in: " + ", ".join(missed) + ".")
    stalled = sorted(os.path.basename(p)[len("stalled-"):-len(".run")]
                     for p in glob.glob(os.path.join(sub, "stalled-*.run")))
    out.append("No run stalled at its close." if not stalled else
               "Stalled at the close (the image whole at the device, the program still running 30 s on; stopped, "
               "left out of the figures and made again), as who-kit-run-try: " + ", ".join(stalled) + ".")
    # What each program's libjack wrote on its error stream (PipeWire's
    # asserts its checks there), counted by program.
    complaints = {}
    for path in glob.glob(os.path.join(sub, "*-*-*.err")):
        who = os.path.basename(path).split("-")[0]
        with open(path, errors="replace") as f:
            lines = [line.strip() for line in f if "failed at" in line]
        for line in lines:
            complaints.setdefault(who, {}).setdefault(line, 0)
            complaints[who][line] += 1
    if not complaints:
        out.append("No run's program wrote a library check's failure on its error stream.")
    for who, lines in sorted(complaints.items()):
        for line, count in sorted(lines.items()):
            out.append("On its error stream, %s's runs wrote %d × `%s`." % (who_name.get(who, who), count, line))
    idle = [100 * (r["user_ms"] + r["sys_ms"]) / r["wall_ms"]
            for r in map(read_pairs, glob.glob(os.path.join(sub, "*.listener")))]
    if idle:
        out.append("A JACK client woken every cycle costs %.2f %% CPU of its wall time here (the listener's own, "
                   "median of its runs)." % median(idle))
    pause = read_pairs(os.path.join(folder, "pause.txt"))
    out.append("The 1 ms pause here: the updater's Sleep(1) lasts %.4f ms on average (timer slack %d ns after "
               "timeBeginPeriod(1)); a plain nanosleep lasts %.4f ms with the slack of %d ns the process starts "
               "with, %.4f ms with the least slack." % (
                   pause["sleep1_mean_ms"], pause["timer_slack_ns_after_timeBeginPeriod"],
                   pause["nanosleep_mean_ms"], pause["timer_slack_ns_at_start"],
                   pause["nanosleep_least_slack_mean_ms"]))
    out.append("")
    also = any(who == "also" for who, _ in figures)
    out.append("| kit | user's script ÷ korvanel-update: wall | CPU |" + (" other build ÷ korvanel-update: wall |"
                                                                        " user's script ÷ other build: wall |"
                                                                        if also else ""))
    out.append("|---|---|---|" + ("---|---|" if also else ""))
    for name, label in kits:
        o, s, a = figures.get(("ours", name)), figures.get(("script", name)), figures.get(("also", name))
        if o and s:
            out.append("| %s | %.3f | %.2f |" % (label, s["wall"] / o["wall"], s["cpu"] / o["cpu"]) +
                       (" %.3f | %.3f |" % (a["wall"] / o["wall"], s["wall"] / a["wall"]) if a else ""))
    out.append("")
    for who in ("ours", "script") if "r4096" in dict(kits) else ():
        out.append("Timeline of %s's first run with 4,096-byte records, from the exec (JACK clients "
                   "+ opened, - closed; their ports and connections):" % who_name[who].split(": ")[1])
        out.append("")
        out.append("```")
        for at, what in timeline(sub, who, "r4096", request_text):
            out.append("%9.1f ms  %s" % (at, what))
        out.append("```")
        out.append("")
    bench = {b["name"]: b for b in load["benchmarks"]}
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

    def ms(name):
        b = bench[name]
        return b["real_time"] * scale[b["time_unit"]]

    load_ms, validate_ms = ms("BM_LoadKitFile"), ms("BM_ValidateKitImage")
    out.append("Largest kit (257 records of 255 B) from korvanel_bench: load %.3f ms, validation %.4f ms, "
               "together %.3f ms." % (load_ms, validate_ms, load_ms + validate_ms))
    out.append("")

    out.append("Goals:")

    def goal(text, met):
        out.append("- [%s] %s" % ("met" if met else "NOT met", text))

    for name, _ in kits:
        if ("ours", name) not in figures or ("script", name) not in figures:
            continue
        o, s = figures[("ours", name)], figures[("script", name)]
        label = dict(KITS)[name]
        goal("%s: ours %.3f × floor (≤ %.2f; floor %.3f s); the script %.3f × floor"
             % (label, o["wall"] / o["cycle_floor"], ROUND_FLOOR_GOAL, o["cycle_floor"] / 1e3,
                s["wall"] / o["cycle_floor"]),
             o["wall"] / o["cycle_floor"] <= ROUND_FLOOR_GOAL)
        goal("%s: the script's wall ÷ ours %.3f (≥ 1.00)" % (label, s["wall"] / o["wall"]), s["wall"] >= o["wall"])
        goal("%s: our CPU %.0f ms, %.2f × the script's %.0f ms (≤ %.1f)"
             % (label, o["cpu"], o["cpu"] / s["cpu"], s["cpu"], ROUND_CPU_GOAL), o["cpu"] <= ROUND_CPU_GOAL * s["cpu"])
    closest = min(figures[("ours", n)]["gap"] for n, _ in kits)
    goal("no two chunks closer than 1.000 ms on the wire: closest %.3f ms" % closest, closest >= 1.0 - 1e-9)
    first = max(figures[("ours", n)]["start"] for n, _ in kits)
    if server == "jackd":
        goal("exec to the first request ≤ %d ms on jackd: at most %.1f ms (median of each kit's runs)"
             % (ROUND_START_GOAL_MS, first), first <= ROUND_START_GOAL_MS)
    own = max(figures[("ours", n)]["own"] for n, _ in kits) / 1024
    goal("own peak memory ≤ 8 MiB beside libjack's segment: at most %.1f MiB" % own, own <= 8)
    out.append("")
    out.append("Goals of the earlier rounds:")

    for name, limit in SCRIPT_GOALS.items():
        if name not in dict(kits):
            continue
        o, s = figures[("ours", name)], figures[("script", name)]
        goal("through JACK, %s: the script's wall %.3f × ours (≥ %.2f)" % (dict(KITS)[name], s["wall"] / o["wall"],
                                                                          limit),
             s["wall"] / o["wall"] >= limit)
    for name, _ in kits:
        f = figures[("ours", name)]
        goal("through JACK, %s: wall %.3f × the two-client floor (≤ %.2f)" % (dict(KITS)[name],
                                                                              f["wall"] / f["split_floor"],
                                                                              FLOOR_GOAL),
             f["wall"] / f["split_floor"] <= FLOOR_GOAL)
    worst = max(figures[("ours", n)]["cpu"] / figures[("ours", n)]["wall"] for n, _ in kits)
    goal("CPU ≤ 4 %% of the wall through JACK: at most %.1f %%" % (100 * worst), worst <= 0.04)
    start = max(figures[("ours", n)]["start"] for n, _ in kits)
    goal("exec to first request ≤ 30 ms with a running server: at most %.1f ms (median of each kit's runs)"
         % start, start <= 30)
    for name, limit in WALL_GOALS.items():
        if name not in dict(kits):
            continue
        f = figures[("ours", name)]
        label = dict(KITS)[name]
        goal("through JACK, %s: wall %.3f × floor (≤ %.2f; × two-client floor: %.3f; × strict floor: %.3f)"
             % (label, f["wall"] / f["floor"], limit, f["wall"] / f["split_floor"], f["wall"] / f["strict"]),
             f["wall"] / f["floor"] <= limit)
    goal("CPU ≤ 3 %% of the wall through JACK: at most %.1f %%" % (100 * worst), worst <= 0.03)
    least = min(figures[("script", n)]["cpu"] / figures[("ours", n)]["cpu"] for n, _ in kits)
    goal("CPU at least 4 times below the script's: at least %.2f times" % least, least >= 4)
    goal("load and validation of the largest kit ≤ 2 ms: %.3f ms" % (load_ms + validate_ms),
         load_ms + validate_ms <= 2)
    return out, figures


def side_by_side(servers, figures):
    """Each goal's figure on every server, the first server's as the one
    the others are held to (the same, or better)."""
    out = ["The servers side by side (korvanel-update unless named; medians as above):", ""]
    out.append("| kit | figure | " + " | ".join(SERVER_NAME.get(s, s) for s in servers) + " |")
    out.append("|---|---|" + "---|" * len(servers))
    rows = [
        ("wall s", lambda o, s: "%.3f" % (o["wall"] / 1e3)),
        ("user's script's wall s", lambda o, s: "%.3f" % (s["wall"] / 1e3)),
        ("script's wall ÷ ours", lambda o, s: "%.3f" % (s["wall"] / o["wall"])),
        ("floor s (cycle a one-chunk record, start and close)", lambda o, s: "%.3f" % (o["cycle_floor"] / 1e3)),
        ("ours × floor", lambda o, s: "%.3f" % (o["wall"] / o["cycle_floor"])),
        ("script × floor", lambda o, s: "%.3f" % (s["wall"] / o["cycle_floor"])),
        ("× two-client floor", lambda o, s: "%.3f" % (o["wall"] / o["split_floor"])),
        ("CPU ms: ours / script", lambda o, s: "%.0f / %.0f (%.2f ×)" % (o["cpu"], s["cpu"], o["cpu"] / s["cpu"])),
        ("CPU % of wall", lambda o, s: "%.1f" % (100 * o["cpu"] / o["wall"])),
        ("wake-ups a second: ours / script", lambda o, s: "–" if o["wakes"] is None or s["wakes"] is None
         else "%.0f / %.0f" % (o["wakes"], s["wakes"])),
        ("exec → 1st request ms", lambda o, s: "–" if o["start"] is None else "%.1f" % o["start"]),
        ("last reply → exit ms", lambda o, s: "–" if o["end"] is None else "%.1f" % o["end"]),
        ("closest chunks ms", lambda o, s: "–" if o["gap"] is None else "%.3f" % o["gap"]),
        ("own peak memory MiB", lambda o, s: "%.1f" % (o["own"] / 1024)),
    ]
    for name, label in KITS:
        if not all(("ours", name) in figures[s] and ("script", name) in figures[s] for s in servers):
            continue
        for text, show in rows:
            out.append("| %s | %s | %s |" % (label, text, " | ".join(
                show(figures[s][("ours", name)], figures[s][("script", name)]) for s in servers)))
    return out


def main():
    folder = sys.argv[1]
    servers = sys.argv[2:] or ["jackd"]
    request_text = None
    config = glob.glob(os.path.join(folder, "..", "generated", "shared", "model_config.h"))
    if config:
        m = re.search(r"kUpdateRequest\[7\] = \{([^}]*)\}", open(config[0]).read())
        request_text = " ".join("%02X" % int(b.strip(), 0) for b in m.group(1).split(","))
    out, figures = [], {}
    for i, server in enumerate(servers):
        if len(servers) > 1:
            out += ["#### On %s" % SERVER_NAME.get(server, server), ""]
        lines, figures[server] = section(folder, server, request_text, i == 0)
        out += lines + [""]
    if len(servers) > 1:
        out += side_by_side(servers, figures)
    print("\n".join(out).rstrip("\n"))


if __name__ == "__main__":
    main()
