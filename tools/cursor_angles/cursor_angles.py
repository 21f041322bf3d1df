#!/usr/bin/env python3
"""The move-attack's "attack" cursor angles on a hexagonal board, from the
board's geometry alone.

Cells lie in rows dist * sqrt(3) / 2 apart; odd rows are shifted by half a
cell.  The neighbour in direction d (0..5) of a cell in an even row is at
(row, column) + EVEN[d], in an odd row + ODD[d].  Striking a target from
its neighbour in direction d shows "attack" + k: k is the heading from that
neighbour to the target (degrees in [0, 360), atan2 of the x difference
over the z difference), rounded to the nearest multiple of 15.

Prints one line "d k" per direction the target has a neighbour in; with
--check FILE compares them with the file instead (exit 1 when they differ).

  cursor_angles.py [--rows R] [--columns C] [--dist D] [--check FILE] ROW COLUMN
"""
import argparse
import math
import sys

EVEN = [(1, 0), (0, 1), (-1, 0), (-1, -1), (0, -1), (1, -1)]
ODD = [(1, 1), (0, 1), (-1, 1), (-1, 0), (0, -1), (1, 0)]


def centre(row, column, dist):
    x = (column + (0.5 if row % 2 else 0.0)) * dist
    z = row * dist * math.sqrt(3.0) / 2.0
    return x, z


def angles(rows, columns, dist, row, column):
    out = []
    tx, tz = centre(row, column, dist)
    for d in range(6):
        dr, dc = (ODD if row % 2 else EVEN)[d]
        nr, nc = row + dr, column + dc
        if not (0 <= nr < rows and 0 <= nc < columns):
            continue
        nx, nz = centre(nr, nc, dist)
        degrees = math.degrees(math.atan2(tx - nx, tz - nz)) % 360.0
        out.append((d, int(round(degrees / 15.0)) * 15 % 360))
    return out


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=8)
    parser.add_argument("--columns", type=int, default=10)
    parser.add_argument("--dist", type=float, default=2.0)
    parser.add_argument("--check", metavar="FILE")
    parser.add_argument("row", type=int)
    parser.add_argument("column", type=int)
    args = parser.parse_args(argv)
    lines = ["%d %d" % dk for dk in angles(args.rows, args.columns, args.dist, args.row, args.column)]
    if args.check is None:
        print("\n".join(lines))
        return 0
    with open(args.check) as f:
        recorded = [line.strip() for line in f if line.strip()]
    if recorded != lines:
        print("%s differs from the geometry's angles:\n%s" % (args.check, "\n".join(lines)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
