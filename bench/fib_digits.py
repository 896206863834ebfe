#!/usr/bin/env python3
"""Prints the view field listing that bignum.r2s must leave for F(N).

F(N) is computed with Python's own integers, independently of the
interpreter, then written in base-65536 digits, most significant first, each
as the listing prints a number element: a blank, then /digit/. F(0) = 0 is
the empty expression, so its listing is empty.

usage: fib_digits.py N
"""
import sys


def fib(n):
    a, b = 0, 1
    for _ in range(n):
        a, b = b, a + b
    return a


def digits(value):
    out = []
    while value:
        out.append(value & 0xFFFF)
        value >>= 16
    return out[::-1]


def main():
    n = int(sys.argv[1])
    sys.stdout.write("".join(" /%d/" % d for d in digits(fib(n))))


if __name__ == "__main__":
    main()
