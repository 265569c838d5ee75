#!/usr/bin/env python3
"""Runs the real program under an X display and measures what playing costs.

    tools/measure_play.py [--program build/kivo] [--rom IMAGE] [--seconds 20] [--warmup 3]
                          [--size 1,2,3,4] [--filter 0,1,2,3,4] [--sound on,off]
                          [--reduce-cpu on,off] [--play] [--threads] [--floor SECONDS]
                          [--screenshots DIR]

Each combination of the listed window sizes, filters (0 none, 1 Software 2x, 2 Scale2x,
3 Blur, 4 Scale3x), sound and Reduce CPU usage settings is one run: the program starts
with that "kivo.cfg" and the image, plays for the warm-up, and is then measured for the
given seconds. A run prints one line: the settings, the CPU the whole process used in
that time (user + system time of all its threads, in per cent of one core), the pictures
shown per second (frame skip is 0, so every emulated frame is one picture), the CPU of
the X server in that time when it runs on this machine (it does the enlarging), and the
load average of the machine before and after. --threads adds a line per thread of the
program: its CPU in that time as the clock ticks count it and as the scheduler measures it
(/proc/.../schedstat, to the nanosecond), and how often a second it was put on a processor,
which is how often it woke up.

On a virtual machine a wake-up itself may cost the woken thread much of that, more as
the host is busier. --floor measures, after each run, for the given seconds, the CPU of
a process that does nothing but wake up once a frame period: what any program that shows
every frame pays there at the least.

The image is homebrew/2048/2048.gb of the public test ROMs unless --rom names another;
their folder is found as the tests find it: KIVO_TESTROMS from the environment, else the
folder the program's build was configured with (KIVO_TESTROMS in the CMakeCache.txt beside
the program), else ../shared/testroms beside this checkout.

Sound plays through SDL's disk driver at real pace (SDL_DISKAUDIODELAY=46, the 46.4 ms
that one of the program's 2048-frame callbacks lasts, unless the environment sets another;
into /dev/null), as a real device does; "off" is the program's Sound on setting, with the
same device open. Without DISPLAY the script runs itself under xvfb-run. --screenshots
saves the whole screen after each run as DIR/size<S>_filter<F>.png (compare two with
ImageMagick's `compare -metric AE`).

A game left alone may show the same picture frame after frame, which costs less to
present than a moving one. --play starts the game from its title screen with the
Start button (Enter) and then presses the arrow keys in turn, one every half second,
as a player of 2048 does: its tiles then slide and the picture changes.

The frame count comes from the program itself: with KIVO_FRAME_LOG set, the real
backend appends "<monotonic ns> <pictures so far>" to that file about once a second.
"""
import argparse
import ctypes
import itertools
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GAME_IN_TESTROMS = os.path.join("homebrew", "2048", "2048.gb")
SCREEN = "1280x1024x24"
XK_ESCAPE = 0xFF1B
XK_RETURN = 0xFF0D
XK_ARROWS = (0xFF51, 0xFF52, 0xFF53, 0xFF54)  # left, up, right, down
PLAY_KEY_PERIOD = 0.5
# The main window opens at (150, 150); this point lies in its client area at every size.
CLIENT_POINT = (200, 240)


class FakeInput:
    """Pointer clicks and key presses through the XTest extension."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for f in (self.x11.XFlush, self.x11.XCloseDisplay):
            f.argtypes = [ctypes.c_void_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                        ctypes.POINTER(ctypes.c_uint)]
        self.x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            sys.exit("measure_play: cannot open the X display")

    def window_titles(self):
        """The titles of the top-level windows on the screen."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        titles = []
        if not self.x11.XQueryTree(self.display, self.x11.XDefaultRootWindow(self.display),
                                   ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return titles
        for i in range(count.value):
            name = ctypes.c_char_p()
            if self.x11.XFetchName(self.display, children[i], ctypes.byref(name)) and name.value:
                titles.append(name.value.decode("utf-8", "replace"))
                self.x11.XFree(name)
        if children:
            self.x11.XFree(children)
        return titles

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XFlush(self.display)

    def press(self, keysym):
        code = self.x11.XKeysymToKeycode(self.display, keysym)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.x11.XFlush(self.display)
        time.sleep(0.05)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XFlush(self.display)


def cpu_seconds(pid):
    """User + system time of the whole process so far (all its threads)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_times(pid):
    """Per thread of the process: name -> (user + system seconds, run seconds, times run)."""
    threads = {}
    folder = f"/proc/{pid}/task"
    for tid in os.listdir(folder):
        try:
            with open(f"{folder}/{tid}/stat") as f:
                head, tail = f.read().rsplit(")", 1)
            with open(f"{folder}/{tid}/schedstat") as f:
                run_ns, _, slices = (int(v) for v in f.read().split())
        except OSError:
            continue  # the thread ended
        fields = tail.split()
        name = f"{head.split('(', 1)[1]} [{tid}]"
        ticks = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        threads[name] = (ticks, run_ns / 1e9, slices)
    return threads


def thread_lines(before, after, seconds):
    """What each thread that ran in the measured time cost, busiest first."""
    rows = []
    for name, (ticks1, run1, slices1) in after.items():
        ticks0, run0, slices0 = before.get(name, (0.0, 0.0, 0))
        rows.append((run1 - run0, name, ticks1 - ticks0, (slices1 - slices0) / seconds))
    rows.sort(reverse=True)
    return [f"    {name:24s} cpu {100.0 * ticks / seconds:5.2f} %  run {100.0 * run / seconds:5.2f} %  "
            f"woken {woken:6.1f} /s" for run, name, ticks, woken in rows]


# Wakes up once a frame period for the given seconds, doing nothing else, and prints
# its CPU in that time as measure() counts it and as the scheduler measures it.
FLOOR_PROGRAM = """
import os, sys, time
def run_s():
    with open("/proc/self/schedstat") as f:
        return int(f.read().split()[0]) / 1e9
period, seconds = 1 / 59.7275, float(sys.argv[1])
start, run0, cpu0 = time.monotonic(), run_s(), sum(os.times()[:2])
due = start
while due - start < seconds:
    due += period
    time.sleep(max(0.0, due - time.monotonic()))
wall = time.monotonic() - start
print(100 * (sum(os.times()[:2]) - cpu0) / wall, 100 * (run_s() - run0) / wall)
"""


def floor_line(seconds):
    result = subprocess.run([sys.executable, "-c", FLOOR_PROGRAM, str(seconds)], capture_output=True,
                            text=True, check=True)
    cpu, run = (float(v) for v in result.stdout.split())
    return (f"    floor: waking {59.7275:.2f} times a second for nothing costs cpu {cpu:5.2f} %  "
            f"run {run:5.2f} %  load {load_average():.2f}")


def load_average():
    return os.getloadavg()[0]


def x_server_pid():
    """The X server of this display, when it runs here (xvfb-run's Xvfb), else None."""
    display = os.environ.get("DISPLAY", "").split(".")[0]
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if args and os.path.basename(args[0]).startswith(b"X") and display.encode() in args[1:]:
            return int(entry)
    return None


def wait_playing(fake, seconds, play):
    """Waits the seconds; while playing, presses an arrow key every PLAY_KEY_PERIOD."""
    if not play:
        time.sleep(seconds)
        return
    end = time.monotonic() + seconds
    for key in itertools.cycle(XK_ARROWS):
        left = end - time.monotonic()
        if left <= 0:
            return
        fake.press(key)
        time.sleep(max(0.0, min(PLAY_KEY_PERIOD - 0.05, end - time.monotonic())))


def close_program(process, fake):
    """Esc in the window, as a user closes it; killed if it does not end."""
    fake.click(*CLIENT_POINT)
    time.sleep(0.3)
    fake.press(XK_ESCAPE)
    try:
        return process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


def start(folder, rom, sound, log):
    env = dict(os.environ)
    env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE="/dev/null",
               SDL_DISKAUDIODELAY=os.environ.get("SDL_DISKAUDIODELAY", "46"))
    if log:
        env["KIVO_FRAME_LOG"] = log
    args = [os.path.join(folder, "kivo")] + ([rom] if rom else [])
    return subprocess.Popen(args, cwd=folder, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def testroms_folder(program):
    """The public test ROMs' folder, found as the tests find it: KIVO_TESTROMS from the
    environment, else the one the build of the program was configured with (its
    CMakeCache.txt), else ../shared/testroms beside this checkout."""
    if os.environ.get("KIVO_TESTROMS"):
        return os.environ["KIVO_TESTROMS"]
    cache = os.path.join(os.path.dirname(os.path.abspath(program)), "CMakeCache.txt")
    try:
        with open(cache) as f:
            for line in f:
                name, _, value = line.rstrip("\n").partition("=")
                if name.split(":")[0] == "KIVO_TESTROMS" and value:
                    return value
    except OSError:
        pass
    return os.path.join(ROOT, "..", "shared", "testroms")


def wait_until(ready, what, timeout=20):
    """Polls until ready() is true; a slow start-up on a loaded machine only takes longer."""
    deadline = time.monotonic() + timeout
    while not ready():
        if time.monotonic() > deadline:
            sys.exit(f"measure_play: {what} did not come within {timeout} s")
        time.sleep(0.05)


def wait_for_main_window(fake):
    wait_until(lambda: any(t.startswith("KIVO") for t in fake.window_titles()), "the main window")


def default_settings(program, fake):
    """The "kivo.cfg" the program writes when it closes with nothing changed."""
    folder = tempfile.mkdtemp(prefix="kivo_measure_")
    try:
        shutil.copy2(program, os.path.join(folder, "kivo"))
        process = start(folder, None, True, None)
        wait_for_main_window(fake)
        time.sleep(0.5)  # the menu bar and the first paint, before the click
        if close_program(process, fake) != 0:
            sys.exit("measure_play: the program did not close with status 0")
        with open(os.path.join(folder, "kivo.cfg")) as f:
            return f.read().split("\n")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def with_values(lines, values):
    """The settings with the value line after each named comment line replaced."""
    out = list(lines)
    for comment, value in values.items():
        index = out.index(comment)
        out[index + 1] = str(value)
    return "\n".join(out)


def last_log_line(path):
    try:
        with open(path) as f:
            lines = [line.split() for line in f if line.strip()]
    except FileNotFoundError:
        return None
    return (int(lines[-1][0]), int(lines[-1][1])) if lines else None


def measure(args, settings, fake, size, filter_, sound, reduce_cpu):
    folder = tempfile.mkdtemp(prefix="kivo_measure_")
    try:
        shutil.copy2(args.program, os.path.join(folder, "kivo"))
        os.mkdir(os.path.join(folder, "save"))
        with open(os.path.join(folder, "kivo.cfg"), "w") as f:
            f.write(with_values(settings, {
                "#Video size:": size,
                "#Video filter:": filter_,
                "#Sound on:": 1 if sound else 0,
                "#Reduce cpu usage:": 1 if reduce_cpu else 0,
            }))
        log = os.path.join(folder, "frames.log")
        load_before = load_average()
        process = start(folder, os.path.abspath(args.rom), sound, log)
        wait_until(lambda: last_log_line(log) is not None, "the first picture")
        if args.play:
            fake.click(*CLIENT_POINT)  # the keys go to the window with the focus
            time.sleep(0.3)
            fake.press(XK_RETURN)
        wait_playing(fake, args.warmup, args.play)
        first = last_log_line(log)
        server = x_server_pid()
        server0 = cpu_seconds(server) if server else 0.0
        threads0 = thread_times(process.pid) if args.threads else {}
        cpu0, wall0 = cpu_seconds(process.pid), time.monotonic()
        wait_playing(fake, args.seconds, args.play)
        last = last_log_line(log)
        cpu1, wall1 = cpu_seconds(process.pid), time.monotonic()
        threads1 = thread_times(process.pid) if args.threads else {}
        server1 = cpu_seconds(server) if server else 0.0
        load_after = load_average()
        if args.screenshots:
            os.makedirs(args.screenshots, exist_ok=True)
            shot = os.path.join(args.screenshots, f"size{size}_filter{filter_}.png")
            subprocess.run(["import", "-window", "root", shot], check=False)
        status = close_program(process, fake)
        cpu = 100.0 * (cpu1 - cpu0) / (wall1 - wall0)
        server_cpu = f"  X server {100.0 * (server1 - server0) / (wall1 - wall0):5.1f} %" if server else ""
        fps = float("nan")
        if first and last and last[0] > first[0]:
            fps = (last[1] - first[1]) / ((last[0] - first[0]) / 1e9)
        print(f"size {size}x  filter {filter_}  sound {'on ' if sound else 'off'}  "
              f"reduce-cpu {'on ' if reduce_cpu else 'off'}  cpu {cpu:5.1f} %  "
              f"frames/s {fps:6.2f}{server_cpu}  load {load_before:.2f} -> {load_after:.2f}"
              + ("" if status == 0 else f"  (exit {status})"), flush=True)
        for line in thread_lines(threads0, threads1, wall1 - wall0) if args.threads else []:
            print(line, flush=True)
        if args.floor:
            print(floor_line(args.floor), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def on_off(text):
    return [{"on": True, "off": False}[v] for v in text.split(",")]


def numbers(text):
    return [int(v) for v in text.split(",")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "kivo"))
    parser.add_argument("--rom", help=f"default: {GAME_IN_TESTROMS} in the test ROMs' folder")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--warmup", type=float, default=3)
    parser.add_argument("--size", type=numbers, default=[1, 2, 3, 4])
    parser.add_argument("--filter", type=numbers, default=[0, 1, 2, 3, 4])
    parser.add_argument("--sound", type=on_off, default=[True, False])
    parser.add_argument("--reduce-cpu", type=on_off, default=[True])
    parser.add_argument("--play", action="store_true")
    parser.add_argument("--threads", action="store_true")
    parser.add_argument("--floor", type=float, default=0)
    parser.add_argument("--screenshots")
    args = parser.parse_args()
    if args.rom is None:
        args.rom = os.path.join(testroms_folder(args.program), GAME_IN_TESTROMS)
    missing = [path for path in (args.program, args.rom) if not os.path.isfile(path)]
    if missing:
        sys.exit("measure_play: missing " + " and ".join(missing))
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", f"-screen 0 {SCREEN}", sys.executable,
                               os.path.abspath(__file__)] + sys.argv[1:])
    signal.signal(signal.SIGINT, signal.default_int_handler)
    fake = FakeInput()
    settings = default_settings(args.program, fake)
    print(f"{os.path.basename(args.rom)}, {args.seconds:g} s after {args.warmup:g} s, "
          f"{os.cpu_count()} cores" + (", playing" if args.play else ""), flush=True)
    for size, filter_, sound, reduce_cpu in itertools.product(args.size, args.filter, args.sound,
                                                              args.reduce_cpu):
        measure(args, settings, fake, size, filter_, sound, reduce_cpu)


if __name__ == "__main__":
    main()
