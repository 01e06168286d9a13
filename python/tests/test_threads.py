"""The GIL is released while rendering, and Ctrl-C stops a long render."""
import os
import signal
import subprocess
import sys
import threading
import time

import numpy
import pytest

import tavrin

# Long enough for other threads to be seen running (a fraction of a second).
SLOW = dict(preset="deep-spiral", size=(1800, 1200), iterations=12000)


def test_other_python_threads_run_during_a_render():
    counts = []
    stop = threading.Event()
    started = threading.Event()

    def count():
        n = 0
        started.set()
        while not stop.is_set():
            n += 1
            if n % 1000 == 0:
                counts.append(time.monotonic())
    counter = threading.Thread(target=count)
    counter.start()
    started.wait()
    begin = time.monotonic()
    tavrin.render(threads=2, **SLOW)
    end = time.monotonic()
    stop.set()
    counter.join()
    during = [t for t in counts if begin < t < end]
    # A render holding the GIL would let the counter in only at its
    # switch interval, if at all; released, it counts all along.
    assert len(during) > 50, (len(during), end - begin)


def test_renders_in_several_python_threads_at_once():
    keywords = dict(family="julia", size=(160, 120), tile=7)
    want = tavrin.render(threads=1, **keywords)
    results = [None] * 6

    def run(i):
        results[i] = tavrin.render(threads=2, **keywords)
    workers = [threading.Thread(target=run, args=(i,)) for i in range(len(results))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert all(numpy.array_equal(r, want) for r in results)


INTERRUPTED = r"""
import os, signal, sys, time, tavrin
# Ctrl-C raises here even where this test was started with SIGINT ignored
# (a job a shell put in the background), which Python would keep.
signal.signal(signal.SIGINT, signal.default_int_handler)
save = sys.argv[1] if len(sys.argv) > 1 else None
print("rendering", flush=True)
start = time.monotonic()
try:
    tavrin.render(preset="deep-spiral", size=(6000, 6000), iterations=32767, save=save)
except KeyboardInterrupt:
    if save is not None and os.listdir(os.path.dirname(save)):
        sys.exit("files left: %s" % os.listdir(os.path.dirname(save)))
    print("interrupted after %.2f s" % (time.monotonic() - start), flush=True)
    sys.exit(0)
print("finished", flush=True)
sys.exit(1)
"""


@pytest.mark.parametrize("saving", [False, True], ids=["array", "array and PNG"])
def test_ctrl_c_raises_keyboard_interrupt(saving, tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    args = [str(tmp_path / "x.png")] if saving else []
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED, *args], stdout=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline() == "rendering\n"
        time.sleep(0.5)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
        waited = time.monotonic() - sent
    finally:
        child.kill()
    assert child.returncode == 0, out
    assert out.startswith("interrupted after")
    # Tiles already running finish; none start after the signal.
    assert waited < 20, waited
