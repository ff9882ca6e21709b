"""A stand-in for the onnxruntime package, for tests: its version, and
hostile behaviour on demand.

The OCR runner imports it after the engine is built, with standard output
restored, so what it writes here reaches the runner's real standard output.

Controls, through the environment:
  STUB_OCR_HOSTILE       a file naming one mode (read at import; absent or
                         empty: behave):
    stdout-flood         1 GiB of "x" on standard output, then go on
    huge-answer          a 256 MiB JSON answer line, then exit 0
    stderr-flood         100 MB on standard error, then go on
    hang                 leave a child in the group and never end
    answer-then-child    leave a child holding standard output, then go on
                         (the runner answers and exits)
    not-json             a line that is no JSON on standard output, then
                         exit 0
  STUB_OCR_PID_FILE      where the mode writes the runner's process group id
                         once it has started (before it misbehaves)
"""

import os
import subprocess
import sys
import time

__version__ = "1.25.1"

_MiB = 1024 * 1024


def _mode():
    path = os.environ.get("STUB_OCR_HOSTILE")
    if not path:
        return ""
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return ""


def _write_all(fd, data):
    while data:
        written = os.write(fd, data)
        data = data[written:]


def _flood(fd, total, chunk=b"x" * _MiB):
    while total > 0:
        piece = chunk[: min(len(chunk), total)]
        _write_all(fd, piece)
        total -= len(piece)


def _record_group():
    path = os.environ.get("STUB_OCR_PID_FILE")
    if not path:
        return
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(str(os.getpgrp()))
    os.replace(path + ".tmp", path)


def _misbehave(mode):
    if not mode:
        return
    sys.stdout.flush()
    sys.stderr.flush()
    if mode == "stdout-flood":
        _record_group()
        _flood(1, 1024 * _MiB)
    elif mode == "huge-answer":
        _record_group()
        _write_all(1, b'{"text": "')
        _flood(1, 256 * _MiB, b"a" * _MiB)
        _write_all(1, b'"}\n')
        os._exit(0)
    elif mode == "stderr-flood":
        _record_group()
        _flood(2, 100 * 1000 * 1000)
    elif mode == "hang":
        subprocess.Popen(["sleep", "100000"], stdin=subprocess.DEVNULL)
        _record_group()
        while True:
            time.sleep(1000)
    elif mode == "answer-then-child":
        # The child inherits standard output and keeps it open.
        subprocess.Popen(["sleep", "100000"], stdin=subprocess.DEVNULL)
        _record_group()
    elif mode == "not-json":
        _write_all(1, b"engine ready\n")
        os._exit(0)
    elif mode == "ansi-fail":
        pass  # rapidocr's, at its import
    else:
        raise ValueError("unknown STUB_OCR_HOSTILE mode: " + mode)


_misbehave(_mode())
