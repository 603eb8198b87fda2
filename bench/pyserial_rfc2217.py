#!/usr/bin/env python3
"""The same one-byte acknowledged exchange through pyserial's RFC 2217
client, opening the port for every exchange as the library does. The URL
carries ?ign_set_control: a pseudo-terminal has no modem lines, and ser2net
does not answer pyserial's DTR and RTS settings for it.

usage: pyserial_rfc2217.py URL ITERATIONS REPETITIONS
Prints the median time of one exchange in microseconds.
"""
import statistics
import sys
import time

import serial


def exchange(url):
    with serial.serial_for_url(url, 115200, timeout=0.25) as port:
        port.reset_input_buffer()
        port.write(b"\x72")
        if port.read(1) != b"\x03":
            raise SystemExit("no acknowledge")


def main():
    url, iterations, repetitions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    samples = []
    for _ in range(repetitions):
        start = time.perf_counter()
        for _ in range(iterations):
            exchange(url)
        samples.append((time.perf_counter() - start) / iterations * 1e6)
    print(f"{statistics.median(samples):.2f}")


if __name__ == "__main__":
    main()
