#!/usr/bin/env python3
"""Development aid: writes codici.tsv, the demo remote codes.

The committed codici.tsv is the source the build reads; this script only
regenerates it deterministically from the code list in
../catalogue/master-codes.txt and the choices below.

    python3 make_codici.py

Standard library only.
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))

NEC1, RC5, SIRC, RAW = 1, 2, 3, 4
CARRIER = {NEC1: 38, RC5: 36, SIRC: 40, RAW: 38}
KEYS = 7  # the demo remote has seven keys

# Learned codes: big enough that three of them do not fit one image.
RAW_CODES = ["Q0080", "Q0082", "Q0085", "Q0088"]
RAW_RECORD = 88  # bytes a key: 44 mark/space pairs
RAW_UNIT = 5  # lengths in units of 2^5 = 32 us

# Two-device codes: keys 0-3 through the first chip family, 4-6 through
# the second.
DUAL = {"Q0091": (NEC1, RC5), "Q0094": (RC5, SIRC), "Q0097": (SIRC, NEC1)}
DUAL_SPLIT = 4

# Sent without carrier (Portante 0).
NO_CARRIER = ["Q0108"]

# The rest by turns.
ROTATION = [NEC1, RC5, SIRC]

# Command ranges per family: RC5 takes 6 bits, SIRC 7, NEC1 8.
COMMAND_MAX = {NEC1: 0xFF, RC5: 0x3F, SIRC: 0x7F}
DEVICE_MAX = {NEC1: 0xFF, RC5: 0x1F, SIRC: 0x1F}


def commands(number, family, count, offset=0):
    top = COMMAND_MAX[family] + 1
    return ["%02X" % ((number * 7 + 3 * k + offset) % top) for k in range(count)]


def raw_record(number, key):
    """A learned 40-bit pulse-distance frame, zero-padded to RAW_RECORD."""
    data = [0x40, 0x04, number & 0xFF, (0x10 + key) & 0xFF]
    x = 0
    for b in data:
        x ^= b
    data.append(x)
    pairs = [(108, 54)]  # 3456 us mark, 1728 us space
    for byte in data:
        for bit in range(8):
            pairs.append((14, 40 if byte >> bit & 1 else 13))
    pairs.append((14, 255))
    out = bytearray()
    for m, s in pairs:
        out += bytes([m, s])
    assert len(out) <= RAW_RECORD
    out += bytes(RAW_RECORD - len(out))
    return out.hex().upper()


def main():
    with open(os.path.join(HERE, "..", "catalogue", "master-codes.txt")) as f:
        codes = [line.strip() for line in f if line.strip()]
    rows = []
    turn = 0
    for code in codes:
        number = int(code[1:])
        if code in RAW_CODES:
            keys = " ".join(raw_record(number, k) for k in range(KEYS))
            rows.append((code, RAW, 0, CARRIER[RAW], 0, "%02X" % RAW_UNIT, keys))
            continue
        if code in DUAL:
            first, second = DUAL[code]
            device = number % (min(DEVICE_MAX[first], DEVICE_MAX[second]) + 1)
            keys = commands(number, first, DUAL_SPLIT) + ["|"] + \
                commands(number, second, KEYS - DUAL_SPLIT, 40)
            rows.append((code, first, second, CARRIER[first], CARRIER[second],
                         "%02X" % device, " ".join(keys)))
            continue
        family = ROTATION[turn % len(ROTATION)]
        turn += 1
        carrier = 0 if code in NO_CARRIER else CARRIER[family]
        device = number % (DEVICE_MAX[family] + 1)
        rows.append((code, family, 0, carrier, 0, "%02X" % device,
                     " ".join(commands(number, family, KEYS))))

    with open(os.path.join(HERE, "codici.tsv"), "w", newline="\n") as f:
        f.write("# Demo remote codes, one object each (see README.md). Written by\n"
                "# make_codici.py. Portante and Portante1 in kHz (0: no carrier).\n"
                "# Dispositivo and the keys in hex; a\n"
                "# key's record is one blank-separated group, and \"|\" separates the\n"
                "# keys of the first chip family from those of the second.\n")
        f.write("IdTelecomando\tIdIntegrato\tIdIntegrato1\tPortante\tPortante1\tDispositivo\tTasti\n")
        for row in rows:
            f.write("\t".join(str(v) for v in row) + "\n")


if __name__ == "__main__":
    main()
