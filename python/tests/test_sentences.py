"""The package's sentences are the tool's: every piece of wording in
cli/sentences.cpp is in zqprobe.sentences, and for the same failure the
exception says what `zqprobe` prints."""

import ast
import fcntl
import os
import pty
import re
import subprocess

import pytest
from conftest import BLINK, ROOT

import zqprobe
from zqprobe import Probe, ProbeError, Result, sentences


def cpp_literals(path):
    """The string literals of a C++ file, adjacent ones joined."""
    text = path.read_text()
    text = re.sub(r"//[^\n]*", "", text)
    literal = r'"(?:[^"\\\n]|\\.)*"'
    found = []
    for run in re.findall(literal + r"(?:\s*" + literal + r")*", text):
        parts = re.findall(literal, run)
        found.append("".join(ast.literal_eval(p) for p in parts))
    return found


def python_strings(module):
    tree = ast.parse(open(module.__file__).read())
    return [n.value for n in ast.walk(tree) if isinstance(n, ast.Constant)
            and isinstance(n.value, str)]


def test_every_piece_of_the_tools_wording_is_here():
    ours = python_strings(sentences)
    # Include names, format directives and single characters carry no wording.
    pieces = [p for p in cpp_literals(ROOT / "cli" / "sentences.cpp")
              if len(p) > 3 and not p.endswith(".h") and "%" not in p]
    missing = [p for p in pieces if not any(p in s for s in ours)]
    assert pieces and not missing


# The tool's sentences outside cli/sentences.cpp that the package says
# too: each piece must stay in the tool's file and in the package.
ELSEWHERE = [
    ("cli/session.cpp", ": the target is running, and the probe refuses "),
    ("cli/session.cpp", " until it is stopped (zqprobe stop)"),
    ("cli/session.cpp", ": the probe did not complete "),
    ("cli/session.cpp", "; is it connected and powered?"),
    ("cli/workflow/programming.cpp", "verify failed at "),
    ("cli/workflow/programming.cpp", ", the target "),
    ("cli/workflow/programming.cpp", "a kept byte reads back wrong at "),
    ("cli/workflow/programming.cpp", "; flash can only clear bits (1 to 0), so a byte written over "
                                 "one that is not erased keeps the old zeros"),
    ("cli/commands/program.cpp", "; the flash may not have been erased (--no-erase)"),
    ("cli/recovery.cpp", " may be without the bytes they kept, which are saved in "),
    ("cli/recovery.cpp", "; write them back with: "),
    ("cli/recovery_file.cpp", " the erase would keep cannot be saved to a recovery file ("),
    ("cli/commands/debug.cpp", " not reached within "),
    ("cli/commands/debug.cpp", "; the target is stopped at "),
    ("cli/commands/cpu.cpp", ": the probe answered the halt with "),
    ("cli/commands/cpu.cpp", ": the probe answered the halt, but its status "),
    ("cli/commands/helpers.cpp", ": use space0, space1 or space2 (xdata, idata, sfr; or "),
    ("cli/port.cpp", ": COM ports 1 to 255 can be used"),
    # The recovery folders, what each lacked, and the files they hold.
    ("cli/recovery_file.cpp", "zqprobe-recovery"),
    ("cli/recovery_file.cpp", "no state folder (XDG_STATE_HOME) and no temporary folder"),
    ("cli/recovery_file.cpp", ": every name of this second is taken ("),
    ("cli/recovery_file.cpp", " the last)"),
    ("cli/platform_posix.cpp", ": cannot be made ("),
    ("cli/platform_posix.cpp", ": a symbolic link, not a folder of this user's"),
    ("cli/platform_posix.cpp", ": not a folder"),
    ("cli/platform_posix.cpp", ": belongs to another user (user number "),
    ("cli/platform_posix.cpp", ": others may use it, and that cannot be changed ("),
    # A leftover recovery file of the port.
    ("cli/workflow/programming.cpp", "an earlier erase on "),
    ("cli/workflow/programming.cpp", " left the bytes it kept in "),
    ("cli/workflow/programming.cpp", "the recovery file "),
    ("cli/workflow/programming.cpp", ", which may not be back in the flash; write them back "
                                     "with: "),
    ("cli/workflow/programming.cpp", "; then "),
    ("cli/workflow/programming.cpp", " to erase anyway and remove "),
    ("cli/workflow/programming.cpp", ": the recovery file cannot be removed ("),
    ("cli/workflow/programming.cpp", "), so nothing was erased"),
    # The port's lock and who holds it.
    ("cli/workflow/port_lock.cpp", "/lock-"),
    ("cli/workflow/port_lock.cpp", " is in use by "),
    ("cli/workflow/port_lock.cpp", " is still in use after "),
    ("cli/workflow/port_lock.cpp", "another run of zqprobe"),
    ("cli/workflow/port_lock.cpp", " cannot be locked ("),
    ("cli/workflow/source.cpp", "/zqprobe"),
]


def test_the_tools_other_sentences_are_here_too():
    import zqprobe.files
    import zqprobe.ports
    import zqprobe.probe

    ours = [s for m in (sentences, zqprobe.probe, zqprobe.ports, zqprobe.files)
            for s in python_strings(m)]
    for path, piece in ELSEWHERE:
        assert any(piece in s for s in cpp_literals(ROOT / path)), (path, piece)
        assert any(piece in s for s in ours), piece


def tool_sentence(tool, port, *command, exit_code=1):
    run = subprocess.run([tool, "--port", port, *command], capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == exit_code, run.stderr
    line = run.stderr.strip().splitlines()[-1]
    assert line.startswith("zqprobe: ")
    return line[len("zqprobe: "):]


def package_sentence(port, call):
    # Closed before the tool runs on the port: an open Probe holds its lock.
    with Probe(port) as probe, pytest.raises(ProbeError) as caught:
        call(probe)
    return caught.value


@pytest.fixture
def silent_line():
    """A pseudo-terminal with nothing behind it: a probe that never answers."""
    master, slave = pty.openpty()
    yield os.ttyname(slave)
    os.close(slave)
    os.close(master)


def test_the_same_failure_reads_the_same(tmp_path, zqprobe_tool, zqsim, silent_line):
    regular = tmp_path / "file"
    regular.write_text("")
    held = os.open(zqsim.port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
    os.environ.pop("ZQEMU_COM7", None)
    try:
        cases = [
            # port, the tool's command, the package's call, result code
            (str(tmp_path / "absent"), ["info"], lambda p: p.info(), Result.ZQ_ERR_PORT),
            ("COM7", ["info"], lambda p: p.info(), Result.ZQ_ERR_PORT),
            (str(regular), ["info"], lambda p: p.info(), Result.ZQ_ERR_PORT),
            (zqsim.port, ["info"], lambda p: p.info(), Result.ZQ_ERR_PORT),
            (silent_line, ["read", "data", "xdata", "0", "1"],
             lambda p: p.read("xdata", 0, 1), Result.ZQ_ERR_NO_ACK),
        ]
        for port, command, call, code in cases:
            error = package_sentence(port, call)
            assert error.code == code, port
            assert error.sentence == str(error) == tool_sentence(zqprobe_tool, port, *command)
    finally:
        os.close(held)
    # A running target, and a verify mismatch (the tool's exit 3).
    with Probe(zqsim.port) as probe:
        probe.program(str(BLINK))
        probe.write("code", 0x0090, b"\x00", erase=None)
    error = package_sentence(zqsim.port, lambda p: p.verify(str(BLINK)))
    assert str(error) == tool_sentence(zqprobe_tool, zqsim.port, "verify", str(BLINK),
                                       exit_code=3)
    with Probe(zqsim.port) as probe:
        probe.go()
    error = package_sentence(zqsim.port, lambda p: p.step())
    assert error.code == Result.ZQ_ERR_NO_ACK
    assert str(error) == tool_sentence(zqprobe_tool, zqsim.port, "step")


def test_sentences_name_the_device_and_the_wait():
    cases = [
        (sentences.port_failure("COM3", "/dev/ttyS2", sentences.MISSING, 115200),
         "COM3 (/dev/ttyS2): no such device; is the probe plugged in, and is this its port?"),
        (sentences.result_sentence("COM3", Result.ZQ_ERR_NO_ACK, "HardwareValidate", 20, 5.0,
                                   115200),
         "COM3: no answer from the probe within 5 s; is it connected and powered?"),
        (sentences.result_sentence("COM3", Result.ZQ_ERR_NO_ACK, "CpuStop", 10, 0.01, 115200),
         "COM3: the probe refused CpuStop; is the target connected and powered?"),
        (sentences.result_sentence("COM3", Result.ZQ_ERR_SHORT_REPLY, "CpuGetPC", 20, 0, 9600),
         "COM3: the probe's reply to CpuGetPC was cut short; is the baud rate (9600) right and "
         "the probe powered?"),
        (sentences.wait_text(10), "2.5 s"),
    ]
    for got, want in cases:
        assert got == want


def test_port_forms_are_the_tools():
    table = [
        (3, (3, "COM3", False)), ("3", (3, "COM3", False)), ("com10", (10, "COM10", False)),
        ("\\\\.\\COM12", (12, "COM12", False)),
    ]
    for given, want in table:
        assert zqprobe.ports.resolve(given) == want
    for bad, message in [
        ("COM0", "port COM0: COM ports 1 to 255 can be used"),
        ("COM1x", "port COM1x: a COM port is named COM<n> with n from 1 to 255"),
        ("socket://host", "port socket://host: a network port is named rfc2217://HOST:PORT or "
                          "socket://HOST:PORT, with an IPv6 address in brackets ([::1]) and a "
                          "port from 1 to 65535"),
    ]:
        with pytest.raises(zqprobe.PortNameError, match=re.escape(message)):
            zqprobe.ports.resolve(bad)


def test_the_waits_are_the_librarys():
    # The attempt counts the sentences of a silent probe are worded from,
    # as the protocol's table gives them to the entry points: a row waits
    # the default count unless it says Waiting(...), none when it is not
    # acknowledged.
    import zqprobe.probe

    text = (ROOT / "protocol" / "protocol.h").read_text()
    counts = {k: int(v) for k, v in re.findall(r"(kAttempts\w+) = (\d+);", text)}
    rows = {}
    for body in re.findall(r"inline constexpr Command k\w+ =(.*?);", text, re.S):
        named = re.search(r'"(\w+)"', body)
        if named is None:
            continue  # a row made from another (WithByte): that row's name and waits
        name = named.group(1)
        waiting = re.search(r"Waiting\((kAttempts\w+)\)", body)
        rows[name] = (0 if "Unacknowledged()" in body
                      else counts[waiting.group(1)] if waiting else counts["kAttemptsDefault"])
    row = {
        "HardwareValidate": "HardwareValidate", "GetSerialID": "GetSerialID",
        "GetEmulatorVer": "GetEmulatorVer", "CpuReset": "CpuReset", "CpuDack": "CpuDack",
        "CpuHaltEx": "CpuHalt", "CpuGo": "CpuGo", "CpuStep": "CpuStep", "CpuStop": "CpuStop",
        "CpuGetPC": "CpuGetPC", "CpuSetPC": "CpuSetPC", "CpuGetACC": "CpuGetACC",
        "CpuSetACC": "CpuSetACC", "SetBreakPoint": "SetBreakPoint",
        "killBreakPoint": "killBreakPoint", "MemoryReadData": "MemoryReadData",
        "MemoryWriteData": "MemoryWriteData", "MemoryReadCode_Speedup": "MemoryReadCode",
        "MemoryReadCodeNDACK_Speedup": "MemoryReadCodeNDACK",
        "MemoryWriteCodeNDACK_Speedup": "MemoryWriteCodeNDACK",
        "FlashErase": "FlashErase", "SubSectorInFlashErase": "SubSectorInFlashErase",
    }
    ours = {name: zqprobe.probe._ATTEMPTS.get(name, zqprobe.probe._DEFAULT) for name in row}
    assert ours == {name: rows[r] for name, r in row.items()}
