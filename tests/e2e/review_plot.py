#!/usr/bin/python3
"""Where the review window's plot lies in a picture of the window (raw RGB
on standard input, W by H pixels): the largest area that is not the
window's own background, found along a row and a column through it.

  convert shot.png -crop WxH+X+Y rgb:- | review_plot.py W H

Prints "LEFT TOP WIDTH HEIGHT" relative to the picture."""
import sys

import numpy as np


def longest_run(mask):
    best, start, best_start = 0, None, 0
    for i, m in enumerate(list(mask) + [False]):
        if m and start is None:
            start = i
        elif not m and start is not None:
            if i - start > best:
                best, best_start = i - start, start
            start = None
    return best_start, best


def main():
    w, h = int(sys.argv[1]), int(sys.argv[2])
    raw = np.frombuffer(sys.stdin.buffer.read(), dtype=np.uint8)[: w * h * 3].reshape(h, w, 3)
    # The window's background: the colour of its top left corner's row.
    background = raw[h // 2, 1]
    other = np.any(raw != background, axis=2)
    # A row a third of the way down crosses the plot; then a column through
    # its middle.
    row = h // 3
    left, width = longest_run(other[row])
    top, height = longest_run(other[:, left + width // 2])
    print(left, top, width, height)


main()
