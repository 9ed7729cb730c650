#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_fasta_input into corpus/fuzz_fasta_input.

Each seed is the target's input: a form byte, a member-size byte, then the
rest (see fuzz_fasta_input.cpp). Form 0 takes the rest as the file's
content, so the gzip and bgzip seeds are made here with zlib; forms 1-3
have the target compress the text itself. The seeds are committed; run
this again only to change them. Every byte is fixed (no times in headers).
"""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "fuzz_fasta_input")

PLAIN = b">sp|P12345|ABC_HUMAN An example protein\nMKTAYIAKQRQISFVKSHFSRQ\nLEERLGLIEVQAPILSRVGDGTQDNLSGAEKAVQVKVKALPDAQ\n>two\nACDEFGHIKLMNPQRSTVWY\n>three  with a description\nacdefghik-lm*npq\n"


def member(text, name=None, header_crc=False, level=6):
    """One gzip member, without a time, optionally with a file name and a header CRC."""
    flags = (0x08 if name else 0) | (0x02 if header_crc else 0)
    head = b"\x1f\x8b\x08" + bytes([flags]) + b"\0\0\0\0\0\xff"
    if name:
        head += name + b"\0"
    if header_crc:
        head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    data = c.compress(text) + c.flush()
    return head + data + struct.pack("<II", zlib.crc32(text), len(text) & 0xFFFFFFFF)


BGZF_END = bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")


def block(text, before=b""):
    """One block as bgzip writes it: a member with the "BC" extra field giving its size,
    behind the subfields `before`."""
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    data = c.compress(text) + c.flush()
    extra_length = len(before) + 6
    size = 12 + extra_length + len(data) + 8
    head = (b"\x1f\x8b\x08\x04\0\0\0\0\0\xff" + struct.pack("<H", extra_length) + before + b"BC\x02\x00" +
            struct.pack("<H", size - 1))
    return head + data + struct.pack("<II", zlib.crc32(text), len(text))


def blocks(text, size, end=True):
    out = b"".join(block(text[i:i + size]) for i in range(0, len(text), size))
    return out + (BGZF_END if end else b"")


def seed(form, member_byte=0, head=False, repeat=0):
    return bytes([form | (4 if head else 0) | (repeat << 3), member_byte])


LONG = b">long one line of residues\n" + b"ACDEFGHIKLMNPQRSTVWY" * 5000 + b"\n>after\nKLM\n"
MANY = (b">r\n" + b"MKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQ\n" * 3) * 20000

SEEDS = {
    # The file as it is: plain text, its odd line ends and its errors.
    "plain": seed(0) + PLAIN,
    "plain-head-first": seed(0, head=True) + PLAIN,
    "crlf-no-final-lf": seed(0) + b">a b\r\nAC DE\r\n\r\n>b\r\nKL\rM\r\nNP",
    "bom": seed(0) + b"\xef\xbb\xbf>bom\nACDE\n",
    "bom-then-blank": seed(0) + b"\xef\xbb\xbf\n  \t\n>x\nAC\n",
    "white-space-gaps-stops": seed(0) + b"\n \t\n>g\nA-C*D\tE\vF\fG \n\n>h\n-a-\n",
    "bad-byte": seed(0) + b">x\nACDE\nAC1E\n",
    "text-before-header": seed(0) + b"ACDE\n>x\nAC\n",
    "no-residues": seed(0) + b">a\n>b\nAC\n",
    "last-without-residues": seed(0) + b">a\nAC\n>b\n  \n",
    "empty": seed(0),
    "blank-only": seed(0) + b"\n \r\n\t\n",
    "repeated-records": seed(0, repeat=5) + b">r\nACDEFGHIKLMNPQRSTVWY\n",
    # gzip and bgzip files made here.
    "gzip-one-member": seed(0) + member(PLAIN),
    "gzip-one-member-head-first": seed(0, head=True) + member(PLAIN),
    "gzip-two-members": seed(0) + member(PLAIN[:50]) + member(PLAIN[50:]),
    "gzip-empty-member-between": seed(0) + member(PLAIN[:70]) + member(b"") + member(PLAIN[70:]),
    "gzip-name-and-header-crc": seed(0) + member(PLAIN, name=b"proteins.fa", header_crc=True),
    "gzip-crlf-bom": seed(0) + member(b"\xef\xbb\xbf>w\r\nACDE\r\n>v\r\nKL"),
    "gzip-long-line": seed(0) + member(LONG, level=9),
    "gzip-long-line-head-first": seed(0, head=True) + member(LONG, level=9),
    "gzip-many-blocks": seed(0) + member(MANY, level=9),
    "gzip-repeated-members": seed(0, repeat=3) + member(PLAIN),
    "gzip-bad-residue": seed(0) + member(b">x\nAC\nA#C\n"),
    "gzip-cut-short": seed(0) + member(PLAIN)[:-9],
    "gzip-bad-crc": seed(0) + member(PLAIN)[:-8] + b"\0\0\0\0" + member(PLAIN)[-4:],
    "gzip-trailing-garbage": seed(0) + member(PLAIN) + b"xy",
    "gzip-padding-zeros": seed(0) + member(PLAIN) + b"\0" * 8,
    "gzip-magic-only": seed(0) + b"\x1f\x8b",
    "gzip-not-deflate": seed(0) + b"\x1f\x8b\x07\0\0\0\0\0\0\xff" + b"\0" * 12,
    "bgzip": seed(0) + blocks(PLAIN, 64),
    "bgzip-tiny-blocks": seed(0) + blocks(PLAIN, 3),
    "bgzip-no-end-block": seed(0) + blocks(PLAIN, 64, end=False),
    "bgzip-many-blocks": seed(0) + blocks(MANY, 65280),
    "bgzip-end-block-only": seed(0) + BGZF_END,
    "bgzip-then-gzip-member": seed(0) + blocks(PLAIN[:50], 16, end=False) + member(PLAIN[50:]),
    # A block whose "BC" subfield stands behind one of 300 bytes, without the
    # end block: cut short all the same.
    "bgzip-late-subfield-no-end-block": seed(0) + block(PLAIN, b"XY" + struct.pack("<H", 300) + bytes(300)),
    "bgzip-late-subfield": seed(0) + block(PLAIN, b"XY" + struct.pack("<H", 300) + bytes(300)) + BGZF_END,
    "gzip-padding-then-member": seed(0) + member(PLAIN[:50]) + b"\0\0" + member(PLAIN[50:]),
    "gzip-one-byte-after": seed(0) + member(PLAIN) + b"\x1f",
    # The text compressed by the target.
    "form1-one-member": seed(1) + PLAIN,
    "form1-repeated-head-first": seed(1, head=True, repeat=6) + PLAIN,
    # 16384 copies of 350 bytes: more text than the decompressor queues ahead.
    "form1-queue-full": seed(1, 255, repeat=7) + PLAIN + b">q\n" + b"ACDEFGHIKLMNPQRSTVWY" * 7 + b"\n",
    "form2-bgzip-bytes": seed(2, 0) + b">a\r\nAC\r\n>b\nDE",
    "form2-bgzip-blocks": seed(2, 1) + PLAIN,
    "form2-bgzip-repeated": seed(2, 255, repeat=6) + PLAIN,
    "form3-members-bom": seed(3, 0) + b"\xef\xbb\xbf>m\nACDE\n>n\nK1\n",
    "form3-members-repeated": seed(3, 2, head=True, repeat=4) + PLAIN,
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print(f"{len(SEEDS)} seeds in {OUT}", file=sys.stderr)


if __name__ == "__main__":
    main()
