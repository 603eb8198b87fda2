#!/usr/bin/env python3
"""The same one-byte acknowledged exchange through pyserial.

usage: pyserial_exchange.py PORT ITERATIONS REPETITIONS
Prints the median time of one exchange in microseconds.
"""
import statistics
import sys
import time

import serial


def exchange(path):
    with serial.Serial(path, 115200, timeout=0.25, exclusive=True) as port:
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
