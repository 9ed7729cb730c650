#!/usr/bin/env python3
"""Writes a FASTA file that makes sharded runs hard to get right.

Every record starts with letters the encoder does not recognise, so the
code carried in from the record before decides its first windows wherever
a shard boundary falls. Half the records end in leucines and a quarter
start with 19 such letters and then W L L: the first window of such a
record is a hit when the record before leaves the code of L (its unknown
slots 18 and 19 then read L) and none when it leaves another code. Identifiers mix short ones (names of their own),
long ones and repeats (generated names), and short ones that look like
generated names, so that a shard must know the names taken before it.
Some records are shorter than a window, a few longer than a sequence line
holds, and many hold the motifs the example network scores as hits, in
runs close enough to make repeats.

usage: shard-input.py RECORDS SEED > input.fa
"""
import random
import sys

LETTERS = "ACDEFGHIKLMNPQRSTVWY"
UNKNOWN = "BJOUXZ"
MOTIFS = ["AILWLVA", "GVLWIMS", "TFIWLLN"]


def residues(rng, length):
    if rng.random() < 0.25:
        seq = [rng.choice(UNKNOWN) for _ in range(19)] + list("WLL")
    else:
        seq = [rng.choice(UNKNOWN) for _ in range(rng.randint(1, 30))]
    while len(seq) < length:
        if rng.random() < 0.04:
            seq.extend(rng.choice(MOTIFS))
        else:
            seq.append(rng.choice(LETTERS))
    if rng.random() < 0.5:
        seq = seq[:max(length - 8, 1)] + list("LLLLLLLL")
    return "".join(seq[:max(length, 1)])


def identifier(rng, i):
    kind = rng.random()
    if kind < 0.3:
        return "s%d" % (i % 97)  # short; repeats past 97 records
    if kind < 0.4:
        return "~%04d" % rng.randint(1, 60)  # looks like a generated name
    if kind < 0.45:
        return ""
    return "sp|P%05d|PROT_%d" % (rng.randint(0, 99999), i)


def main():
    records, seed = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    out = sys.stdout
    for i in range(1, records + 1):
        r = rng.random()
        length = rng.randint(3, 30) if r < 0.1 else rng.randint(5000, 5600) if r < 0.13 else rng.randint(40, 400)
        out.write(">%s test record %d\n" % (identifier(rng, i), i))
        seq = residues(rng, length)
        for at in range(0, len(seq), 60):
            out.write(seq[at:at + 60] + "\n")


if __name__ == "__main__":
    main()
