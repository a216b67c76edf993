#!/usr/bin/env python3
"""Frame pacing of the intro on the desktop backends, measured as a user runs it.

Each case starts the intro on a private Xvfb (with openbox), waits for its tube scene and, over
SECONDS of it (default 20), reports the frames shown a second against the display's refresh
(60 a second where, as on Xvfb, none is reported), the longest gap between two frames shown,
and the CPU of the intro's threads, with the renderer's own threads (Mesa's llvmpipe, Wine's
wined3d) and the servers (Xvfb, wineserver) beside them, in % of one core.

    bench/pacing.py [--seconds N] [--before DIR] [--cases sdl-fullscreen,...] LINUX-BUILD [WIN-BUILD]

--before DIR runs the same cases with DIR/valdomira and DIR/valdomira.exe (and the archive
beside them) too, so old and new come out of one run, side by side.

Frames shown: on SDL a small preloaded library counts SDL_RenderPresent; on Windows the intro's
own "-debug" report (once a second: frames drawn, shown, the longest gap) is read from its log,
so a build without that report gives the CPU only. One function per backend (case_sdl,
case_wine); a new backend adds its own and an entry in CASES.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TUBE_SCENE_AFTER_SPAWN = 13.0  # the title scene ends about 11.5 s after the demo thread starts
REFRESH_HZ = 60.0  # Xvfb reports no rate
TICKS = os.sysconf("SC_CLK_TCK")

PRESENT_COUNTER = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
static FILE* out;
void SDL_RenderPresent(void* renderer)
{
    static void (*real)(void*);
    if (!real)
        real = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_RenderPresent");
    real(renderer);
    if (!out) {
        const char* path = getenv("PACING_PRESENTS");
        out = path ? fopen(path, "w") : NULL;
        if (!out)
            return;
        setvbuf(out, NULL, _IOLBF, 0);
    }
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    fprintf(out, "%ld.%09ld\n", (long)t.tv_sec, t.tv_nsec);
}
"""


def log(*args):
    print(*args, file=sys.stderr, flush=True)


class Display:
    """A private Xvfb of the given depth with openbox on it."""

    def __init__(self, depth):
        r, w = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x%d" % depth, "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            c = os.read(r, 1)
            if not c:
                break
            number += c
        os.close(r)
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name)
        self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.5)

    def close(self):
        for p in (self.wm, self.server):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


def thread_ticks(pid):
    """{tid: (name, utime + stime)} of a process."""
    out = {}
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                    name = f.read().strip()
                with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                out[tid] = (name, int(fields[11]) + int(fields[12]))
            except OSError:
                pass
    except OSError:
        pass
    return out


def process_ticks(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return 0


def renderer_thread(name):
    return name.startswith("llvmpipe") or name.startswith("wined3d") or name.startswith("gallium")


def wait_for_line(path, text, timeout):
    end = time.time() + timeout
    while time.time() < end:
        try:
            with open(path, errors="replace") as f:
                if text in f.read():
                    return time.time()
        except OSError:
            pass
        time.sleep(0.05)
    return None


def find_pid(name, timeout=30, cwd=None, environ=None):
    """A process of ours called name: running in cwd, or with environ's entry in its environment."""
    end = time.time() + timeout
    while time.time() < end:
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/comm" % entry) as f:
                        if f.read().strip() != name:
                            continue
                    if cwd and os.path.realpath(os.readlink("/proc/%s/cwd" % entry)) != os.path.realpath(cwd):
                        continue
                    if environ:
                        with open("/proc/%s/environ" % entry, "rb") as f:
                            if environ.encode() not in f.read().split(b"\0"):
                                continue
                    return int(entry)
                except OSError:
                    pass
        time.sleep(0.1)
    return None


def xdotool(env, *args):
    subprocess.run(["xdotool"] + list(args), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=20)


def window_key(env, key):
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Valdomira$"], env=env,
                         capture_output=True, text=True).stdout.split()
    if ids:
        xdotool(env, "windowactivate", "--sync", ids[-1], "key", key)


def window_mode(env, windowed):
    """Alt+Enter to the intro's window once it is full screen, when the case is windowed."""
    if windowed:
        window_key(env, "alt+Return")


def wine_prefix(wine_run):
    with open(wine_run) as f:
        m = re.search(r"^WINEPREFIX=(.*)$", f.read(), re.M)
    return m.group(1).strip() if m else ""


def measure(pid, seconds, others):
    """CPU over the window: the intro's own threads, its renderer threads, the other processes."""
    t0 = time.time()
    a = thread_ticks(pid)
    oa = {k: process_ticks(p) for k, p in others.items()}
    time.sleep(seconds)
    b = thread_ticks(pid)
    ob = {k: process_ticks(p) for k, p in others.items()}
    wall = time.time() - t0
    own = render = 0
    for tid, (name, ticks) in b.items():
        d = ticks - a.get(tid, (name, 0))[1]
        if renderer_thread(name):
            render += d
        else:
            own += d
    pct = lambda ticks: 100.0 * ticks / TICKS / wall
    result = {"own": pct(own), "renderer": pct(render), "start": t0, "end": t0 + wall}
    for k in others:
        result[k] = pct(ob[k] - oa[k])
    return result


def frames_from_times(times, start, end):
    inside = [t for t in times if start <= t <= end]
    if len(inside) < 2:
        return None
    gaps = [b - a for a, b in zip(inside, inside[1:])]
    rate = (len(inside) - 1) / (inside[-1] - inside[0])
    return {"rate": rate, "longest": max(gaps) * 1000, "over25": sum(1 for g in gaps if g > 0.025)}


def frames_from_debug(log_path, first, count):
    """The intro's own report: the lines after the demo thread's start, seconds first..first+count."""
    with open(log_path, errors="replace") as f:
        lines = f.read().splitlines()
    try:
        at = lines.index(" - spawning demo thread")
    except ValueError:
        return None
    pattern = re.compile(r" - debug: (\d+) frames drawn, (\d+) shown, longest frame ([0-9.]+) ms")
    reports = [m for m in (pattern.match(l) for l in lines[at + 1:]) if m]
    window = reports[first:first + count]
    if not window:
        return None
    shown = sum(int(m.group(2)) for m in window)
    drawn = sum(int(m.group(1)) for m in window)
    return {"rate": shown / len(window), "drawn": drawn / len(window),
            "longest": max(float(m.group(3)) for m in window)}


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def case_sdl(binary, windowed, seconds, work):
    """SDL2 under Xvfb: full screen as the intro starts, or windowed after Alt+Enter."""
    shim = os.path.join(work, "present_counter.so")
    if not os.path.exists(shim):
        src = os.path.join(work, "present_counter.c")
        with open(src, "w") as f:
            f.write(PRESENT_COUNTER)
        subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", shim, src, "-ldl"], check=True)
    run = tempfile.mkdtemp(dir=work)
    exe = os.path.join(run, "valdomira")
    shutil.copy(binary, exe)
    os.symlink(os.path.join(os.path.dirname(os.path.abspath(binary)), "valdo21.pak"), os.path.join(run, "valdo21.pak"))
    presents = os.path.join(run, "presents.txt")
    display = Display(24)
    env = dict(display.env, KORVEX_BACKEND="sdl", KORVEX_IGNORE_COMMAND_LINE="0", SDL_AUDIODRIVER="dummy",
               LD_PRELOAD=shim, PACING_PRESENTS=presents)
    try:
        started = time.time()
        proc = subprocess.Popen([exe, "-log"], cwd=run, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        spawned = wait_for_line(os.path.join(run, "valdomira.log"), " - spawning demo thread", 60)
        if spawned is None:
            stop(proc)
            return None
        window_mode(display.env, windowed)
        time.sleep(max(0.0, spawned + TUBE_SCENE_AFTER_SPAWN - time.time()))
        cpu = measure(proc.pid, seconds, {"Xvfb": display.server.pid})
        stop(proc)
        with open(presents) as f:
            times = [float(l) for l in f if l.strip()]
        frames = frames_from_times(times, cpu["start"], cpu["end"])
        if frames and times:
            frames["first"] = (times[0] - started) * 1000
        return {"frames": frames, "cpu": cpu}
    finally:
        display.close()


def case_wine(exe, windowed, seconds, work, wine_run):
    """The Windows build under Wine: full screen as it starts on a 24-bit screen, or windowed on a
    16-bit screen, where DirectDraw offers no mode and the intro stays in its window."""
    run = tempfile.mkdtemp(dir=work)
    local = os.path.join(run, "valdomira.exe")
    shutil.copy(exe, local)
    os.symlink(os.path.join(os.path.dirname(os.path.abspath(exe)), "valdo21.pak"), os.path.join(run, "valdo21.pak"))
    display = Display(16 if windowed else 24)
    env = dict(display.env, KORVEX_IGNORE_COMMAND_LINE="0")
    try:
        proc = subprocess.Popen([wine_run, "./valdomira.exe", "-log", "-debug"], cwd=run, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log_path = os.path.join(run, "valdomira.log")
        spawned = wait_for_line(log_path, " - spawning demo thread", 90)
        pid = find_pid("valdomira.exe", 5, cwd=run)
        server = find_pid("wineserver", 5, environ="WINEPREFIX=" + wine_prefix(wine_run))
        if spawned is None or pid is None:
            stop(proc)
            return None
        time.sleep(max(0.0, spawned + TUBE_SCENE_AFTER_SPAWN - time.time()))
        others = {"Xvfb": display.server.pid}
        if server:
            others["wineserver"] = server
        cpu = measure(pid, seconds, others)
        window_key(display.env, "Escape")
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            os.kill(pid, signal.SIGKILL)
            stop(proc)
        frames = frames_from_debug(log_path, int(TUBE_SCENE_AFTER_SPAWN), int(seconds))
        return {"frames": frames, "cpu": cpu}
    finally:
        display.close()


CASES = {
    "sdl-fullscreen": lambda b, s, w: case_sdl(b.linux, False, s, w),
    "sdl-windowed": lambda b, s, w: case_sdl(b.linux, True, s, w),
    "wine-fullscreen": lambda b, s, w: b.windows and case_wine(b.windows, False, s, w, b.wine_run),
    "wine-windowed": lambda b, s, w: b.windows and case_wine(b.windows, True, s, w, b.wine_run),
}


class Build:
    def __init__(self, name, linux, windows, wine_run):
        self.name, self.linux, self.windows, self.wine_run = name, linux, windows, wine_run


def describe(result):
    if not result:
        return "did not run"
    f, c = result["frames"], result["cpu"]
    if f:
        frames = "%6.2f shown/s (%.3f a refresh), longest gap %5.1f ms" % (f["rate"], f["rate"] / REFRESH_HZ,
                                                                          f["longest"])
        if "over25" in f:
            frames += ", %d over 25 ms" % f["over25"]
        if "first" in f:
            frames += ", first picture %.0f ms" % f["first"]
    else:
        frames = "frames not counted"
    cpu = "intro %5.1f%%, renderer threads %5.1f%%" % (c["own"], c["renderer"])
    cpu += "".join(", %s %5.1f%%" % (k, c[k]) for k in ("wineserver", "Xvfb") if k in c)
    return frames + "; " + cpu


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("linux_build")
    ap.add_argument("windows_build", nargs="?")
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--before", help="a folder with the old valdomira, valdomira.exe and valdo21.pak")
    ap.add_argument("--cases", default=",".join(CASES))
    args = ap.parse_args()
    for tool in ("Xvfb", "openbox", "xdotool", "cc"):
        if not shutil.which(tool):
            sys.exit("pacing: %s is not installed" % tool)
    args.linux_build = os.path.abspath(args.linux_build)
    if args.before:
        args.before = os.path.abspath(args.before)
    win = os.path.abspath(args.windows_build) if args.windows_build else None
    wine_run = os.path.join(win, "wine-run") if win else None
    builds = [Build("after", os.path.join(args.linux_build, "valdomira"),
                    os.path.join(win, "valdomira.exe") if win else None, wine_run)]
    if args.before:
        exe = os.path.join(args.before, "valdomira.exe")
        builds.insert(0, Build("before", os.path.join(args.before, "valdomira"),
                               exe if win and os.path.exists(exe) else None, wine_run))
    work = tempfile.mkdtemp(prefix="korvex-pacing-")
    rows = []
    try:
        for case in args.cases.split(","):
            for b in builds:
                log("pacing: %s, %s ..." % (case, b.name))
                rows.append((case, b.name, CASES[case](b, args.seconds, work)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("Frame pacing over %g s of the tube scene (refresh: %g Hz, none reported)" % (args.seconds, REFRESH_HZ))
    for case, name, result in rows:
        print("%-16s %-6s %s" % (case, name, describe(result)))


if __name__ == "__main__":
    main()
