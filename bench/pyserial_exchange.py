#!/usr/bin/env python3
"""The same one-byte acknowledged exchange through pyserial.

usage: pyserial_exchange.py PORT ITERATIONS REPETITIONS
Prints the median time of one exchange in microseconds. PORT is a device,
or a URL such as rfc2217://HOST:PORT?ign_set_control for pyserial's RFC 2217
client (?ign_set_control: a pseudo-terminal has no modem lines, and ser2net
does not answer pyserial's DTR and RTS settings for it). The port is opened
for every exchange, as the library opens it for every call.
"""
import statistics
import sys
import time

import serial


def opened(path):
    if "://" in path:
        return serial.serial_for_url(path, 115200, timeout=0.25)
    return serial.Serial(path, 115200, timeout=0.25, exclusive=True)


def exchange(path):
    with opened(path) as port:
        port.reset_input_buffer()
        port.write(b"\x72")
        if port.read(1) != b"\x03":
            raise SystemExit("no acknowledge")


def main():
    path, iterations, repetitions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    samples = []
    for _ in range(repetitions):
        start = time.perf_counter()
        for _ in range(iterations):
            exchange(path)
        samples.append((time.perf_counter() - start) / iterations * 1e6)
    print(f"{statistics.median(samples):.2f}")


if __name__ == "__main__":
    main()
