#!/usr/bin/env python3
"""Development aid: writes the demo model table defn.tsv and master-codes.txt.

The committed defn.tsv is the source the build reads; this script only
regenerates it deterministically (fixed seed) from the brand and type lists
in Marca1.tsv and Tipo.tsv next to it.

    python3 make_defn.py           write defn.tsv and master-codes.txt
    python3 make_defn.py --check   check every <Table>.tsv against schema.sql

Standard library only.
"""

import os
import random
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SEED = 20261201
NULL = "\\N"

# The station's remote codes (defn.Master). The demo ROM database of the
# firmware builder holds exactly these 40 codes; every row uses one of them.
MASTER_GROUPS = {
    "tv":    ["Q0001", "Q0002", "Q0004", "Q0005", "Q0007", "Q0010",
              "Q0012", "Q0015", "Q0018", "Q0021", "Q0023", "Q0027"],
    "vcr":   ["Q0030", "Q0031", "Q0034", "Q0036", "Q0039", "Q0042"],
    "dvd":   ["Q0045", "Q0047", "Q0050", "Q0053", "Q0056", "Q0058", "Q0061"],
    "sat":   ["Q0064", "Q0066", "Q0070", "Q0073", "Q0075"],
    "dtt":   ["Q0080", "Q0082", "Q0085", "Q0088"],
    "combo": ["Q0091", "Q0094", "Q0097"],
    "aux":   ["Q0100", "Q0104", "Q0108"],
}

# Type name -> (code group, universal code letter, how many models per brand)
TYPE_INFO = {
    "TV":      ("tv",    "T", (3, 7)),
    "VCR":     ("vcr",   "V", (2, 4)),
    "DVD":     ("dvd",   "D", (2, 4)),
    "SAT":     ("sat",   "S", (2, 5)),
    "DTT":     ("dtt",   "S", (2, 4)),
    "TV/VCR":  ("combo", "T", (1, 3)),
    "TV/DVD":  ("combo", "T", (1, 3)),
    "VCR/DVD": ("dvd",   "V", (1, 3)),
    "DVD-R":   ("dvd",   "D", (1, 4)),
    "HDD-REC": ("dvd",   "D", (1, 3)),
    "AUX":     ("aux",   "A", (1, 2)),
}
COMBI = {"TV/VCR": "TV+VCR", "TV/DVD": "TV+DVD", "VCR/DVD": "VCR+DVD"}
TV_LIKE = ("TV", "TV/VCR", "TV/DVD")

# Model name patterns per brand and type:
#   #  a digit    %  a capital letter    $  a screen size    anything else as is
PATTERNS = {
    "AIWA": {"TV": ["TV-C$##", "TV-A$##"], "VCR": ["HV-FX####", "HV-MX##"],
             "TV/VCR": ["VX-T$##"], "DVD": ["XD-DV###", "XD-DV#%"]},
    "AKAI": {"TV": ["CT-$##%", "CFT $##"], "VCR": ["VS-G###", "VS-F###%"],
             "TV/VCR": ["VT-$##"], "DVD": ["DV-P####"]},
    "ALBA": {"TV": ["CTV $##", "AMB $##", "Eclipse $"], "DVD": ["DVD ####"],
             "TV/DVD": ["LCDVD $##"], "DTT": ["STB ##"]},
    "AMSTRAD": {"SAT": ["SRX ###", "SRD ###"], "TV": ["TVR $##"], "DVD": ["DX ####"]},
    "BEKO": {"TV": ["$ C ###", "$%###"], "DVD": ["DVD-###"]},
    "BLAUPUNKT": {"TV": ["IP $-##", "M $##"], "VCR": ["RTV-###"], "SAT": ["SAT ###"]},
    "BRANDT": {"TV": ["BT $##", "PM$##"], "VCR": ["VK ##"], "DVD": ["DVD ###"]},
    "DAEWOO": {"TV": ["DTH-$##", "DTE-$##%"], "VCR": ["DV-K###", "SV-###"],
               "DVD": ["DVG-####"], "TV/VCR": ["DVQ-$##"], "VCR/DVD": ["SD-####"]},
    "FERGUSON": {"TV": ["T$##", "F$##%"], "VCR": ["FV ##"], "SAT": ["SRD ###"]},
    "FINLUX": {"TV": ["$-##%", "$FLD##"], "VCR": ["VR ###"]},
    "FUNAI": {"TV": ["TV-$##", "$-%##"], "VCR": ["V-###"], "TV/VCR": ["TVCR $##"],
              "VCR/DVD": ["DPVR-####"], "DVD": ["DVD-###"]},
    "GOLDSTAR": {"TV": ["CF-$%##", "CI-$%##"], "VCR": ["GHV-####"]},
    "GRUNDIG": {"TV": ["ST $-##", "M $-###", "P $-##"], "VCR": ["GV ####", "VS ###"],
                "SAT": ["STR ####", "DTR ####"], "DVD": ["GDP ####"], "DVD-R": ["GDR ####"]},
    "HITACHI": {"TV": ["C$%##", "CL$##"], "VCR": ["VT-F###", "VT-M###"], "DVD": ["DV-P###"]},
    "JVC": {"TV": ["AV-$%##", "AV $ %##", "LT-$%##"], "VCR": ["HR-J###", "HR-S####"],
            "DVD": ["XV-N###", "XV-S##"], "DVD-R": ["DR-M##"], "HDD-REC": ["DR-MH##"],
            "VCR/DVD": ["HR-XV##"]},
    "KATHREIN": {"SAT": ["UFS ###", "UFD ###"], "DTT": ["UFT ###"]},
    "LG": {"TV": ["$LC##", "CT-$M##", "RZ-$%##"], "VCR": ["LV-####", "LV ###%"],
           "DVD": ["DV ###", "DK-###"], "DVD-R": ["DR-####"], "HDD-REC": ["RH-####"],
           "TV/DVD": ["M$##D"], "VCR/DVD": ["RC-###"]},
    "LOEWE": {"TV": ["XELOS $", "AKTIV $ ##", "CONCEPT $"], "VCR": ["VIEWVISION ##"],
              "DVD": ["XEMIX ####"]},
    "METZ": {"TV": ["$ TL ##", "TALIO $"], "VCR": ["VR ####"]},
    "MIVAR": {"TV": ["$M##", "$ M ##"], "TV/VCR": ["$V##"], "TV/DVD": ["$D##"]},
    "NOKIA": {"TV": ["$ ## %", "SPACE $"], "SAT": ["MEDIAMASTER ###", "DBOX ##"]},
    "NORDMENDE": {"TV": ["SPECTRA $##", "F $##"], "VCR": ["V ###"]},
    "ORION": {"TV": ["TV$##", "CT-$##"], "VCR": ["VH-###"], "TV/VCR": ["TVCR-$##"],
              "DVD": ["DVD-####"]},
    "PANASONIC": {"TV": ["TX-$%##", "TX $ %##", "TC-$%##"],
                  "VCR": ["NV-FJ###", "NV-HD###", "NV-SD ###"],
                  "DVD": ["DVD-S##", "DVD-RV##"], "DVD-R": ["DMR-E##", "DMR-ES##"],
                  "HDD-REC": ["DMR-EH##"], "DTT": ["TU-CT##"]},
    "PHILIPS": {"TV": ["$PT####/##", "$PW ####", "$PFL####"], "VCR": ["VR ###/##", "VR####"],
                "DVD": ["DVP ####", "DVD ###"], "DVD-R": ["DVDR ####", "DVDR##"],
                "SAT": ["DSR ####"], "HDD-REC": ["HDRW ###"], "DTT": ["DTR ###"],
                "VCR/DVD": ["DVP ###VR"]},
    "PIONEER": {"DVD": ["DV-###", "DV-####"], "DVD-R": ["DVR-###"], "HDD-REC": ["DVR-###H"],
                "TV": ["PDP-###%"], "AUX": ["VSX-###", "A-###"]},
    "SABA": {"TV": ["M $##", "T $##"], "VCR": ["VR ####"]},
    "SAMSUNG": {"TV": ["CW-$%##", "CS-$%##", "LE$%##", "WS-$%##"],
                "VCR": ["SV-###", "SV-####%"], "DVD": ["DVD-P###", "DVD-####"],
                "DVD-R": ["DVD-R###", "DVD-HR###"], "VCR/DVD": ["DVD-V####"],
                "SAT": ["DSB-####", "DSR ####"], "TV/DVD": ["LE$%##D"]},
    "SANYO": {"TV": ["C$%##", "CE$%##"], "VCR": ["VHR-####"], "DVD": ["DVD-SL##"]},
    "SELECO": {"TV": ["$ SE ##", "$ %##"], "VCR": ["SVR ###"]},
    "SHARP": {"TV": ["$ %##", "LC-$%#"], "VCR": ["VC-M###", "VC-A###"], "DVD": ["DV-S##"],
              "TV/VCR": ["$VT-##"]},
    "SONY": {"TV": ["KV-$%%##", "KV $ %%##", "KDL-$%####"], "VCR": ["SLV-%###", "SLV-SE###"],
             "DVD": ["DVP-NS###", "DVP-S###"], "DVD-R": ["RDR-GX###", "RDR-HX###"],
             "HDD-REC": ["RDR-HXD###"], "SAT": ["VTX-D###"], "AUX": ["STR-DE###"]},
    "TECHNISAT": {"SAT": ["DIGIT ##", "DIGIPAL #", "SKYSTAR ##"], "DTT": ["TECHNIBOX T#"]},
    "TELEFUNKEN": {"TV": ["PALCOLOR $##", "S $##"], "VCR": ["M ####"], "DVD": ["DVD ###"]},
    "THOMSON": {"TV": ["$ DH ##", "$%###", "$ MG ##%"], "VCR": ["VPH ###", "VTH ###"],
                "DVD": ["DTH ###", "DVD ##"], "DVD-R": ["DTH ####"], "SAT": ["DSI ####"],
                "DTT": ["DTI ####"]},
    "TOSHIBA": {"TV": ["$%###", "$ %% ##"], "VCR": ["V-###", "V-###%"],
                "DVD": ["SD-###", "SD-###%"], "DVD-R": ["D-R#", "RD-X#"],
                "TV/DVD": ["$%3##DG"], "HDD-REC": ["RD-XS##"]},
    "HUMAX": {"SAT": ["VA-FOX", "F1-####", "IR-####"], "DTT": ["F3-FOX T", "DTT ####"],
              "HDD-REC": ["PVR-####"]},
    "TELESYSTEM": {"SAT": ["TS ####", "TS %###"], "DTT": ["TS ## T"]},
    "D'ANDREA": {"TV": ["DA $##", "DA-$%##"], "DTT": ["DA-T ###"], "AUX": ["DA-AMP ##"]},
    "TÉLÉAVIA": {"TV": ["TA $##", "ST $##"], "VCR": ["VTA ###"]},
    "SKYMASTER": {"SAT": ["DX ##", "XLS ####"], "DTT": ["DTR ####"]},
    "YAMAHA": {"AUX": ["RX-V###", "DSP-A###"], "DVD": ["DVD-S###", "DV-C####"]},
}
BIG = {"SONY", "PANASONIC", "PHILIPS", "SAMSUNG", "LG", "GRUNDIG", "THOMSON", "TOSHIBA", "JVC"}
SIZES = [14, 15, 20, 21, 21, 25, 28, 29, 29, 32, 37, 42]
LETTERS = "ABCDEFHKLMNPRSTVWX"

# Hand-picked rows, inserted into their brand's block: models that differ only
# by blanks, "KV" and "29" searches (also in types DVD and DVD-R), the
# characters - / . and a double quote, a mixed-case name.
# (brand, type, model, nulls) where nulls names the code columns left Null.
SPECIAL = [
    ("SONY", "TV", "KV 29FX", ()),
    ("SONY", "TV", "KV29 FX", ()),
    ("SONY", "TV", "KV 29 FX20", ()),
    ("SONY", "TV", "KV-29X5", ("Codice_IR",)),
    ("SONY", "DVD", "DVP-NS 29", ()),
    ("SONY", "DVD-R", "RDR-GX 290", ()),
    ("JVC", "TV", "AV-29KV1", ()),
    ("JVC", "DVD", "XV-N29SL", ()),
    ("PANASONIC", "DVD", "DVD-S29", ()),
    ("PANASONIC", "VCR", "NV-FJ 620/B", ()),
    ("PANASONIC", "TV", "TX-W 32D3F/T", ()),
    ("SAMSUNG", "DVD-R", "DVD-R 129", ("PROUNO",)),
    ("LG", "DVD", "DV 2900", ()),
    ("PHILIPS", "TV", "29PT 5507/01", ()),
    ("PHILIPS", "DVD-R", "DVDR 3290/31", ()),
    ("THOMSON", "DVD", "DTH 229", ("Codice_Universale",)),
    ("MIVAR", "TV", '32" LCD', ()),
    ("MIVAR", "TV/DVD", '26" LCD/DVD', ()),
    ("GRUNDIG", "VCR", "GV 4.50/S", ()),
    ("TELESYSTEM", "SAT", "TS 7.0 DVB", ()),
    ("D'ANDREA", "DTT", "DA-T 1.2", ("Codice_IR", "PROUNO")),
    ("ALBA", "TV", "Smart Vision 21", ()),
]

COLUMNS = ["IDM", "IDT", "Marca", "Modello1", "Modello_SenzaSpazi", "Tipo",
           "Codice_IR", "Codice_Universale", "PROUNO", "Corvin_5x1",
           "Decoder", "Combi", "Univ_TV", "Brand", "Master"]


def read_tsv(name):
    """Header and data rows of a <Table>.tsv; comment lines are skipped."""
    with open(os.path.join(HERE, name), encoding="utf-8", newline="") as f:
        text = f.read()
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    header = lines[0].split("\t")
    rows = []
    for no, line in enumerate(lines[1:], 2):
        if line.startswith("#"):
            continue
        rows.append((no, line.split("\t")))
    return header, rows


def make_model(rng, pattern):
    out = []
    for ch in pattern:
        if ch == "#":
            out.append(rng.choice("0123456789"))
        elif ch == "%":
            out.append(rng.choice(LETTERS))
        elif ch == "$":
            out.append(str(rng.choice(SIZES)))
        else:
            out.append(ch)
    return "".join(out)


def generate():
    rng = random.Random(SEED)
    _, brand_rows = read_tsv("Marca1.tsv")
    _, type_rows = read_tsv("Tipo.tsv")
    brand_id = {r[1]: int(r[0]) for _, r in brand_rows if int(r[0]) != 0}
    type_id = {r[1]: int(r[0]) for _, r in type_rows}
    order = sorted(brand_id, key=lambda b: brand_id[b])      # order of entry
    missing = set(PATTERNS) ^ set(brand_id)
    assert not missing, "brands without patterns or unknown: %r" % missing

    # Per brand and type: usual IR code, usual universal code, usual master code.
    usual = {}
    for b in order:
        for t in PATTERNS[b]:
            group = TYPE_INFO[t][0]
            usual[b, t] = (rng.randint(1, 999), rng.randint(1, 599),
                           rng.choice(MASTER_GROUPS[group]))

    seen = set()

    def row(b, t, model, nulls=()):
        group, letter, _ = TYPE_INFO[t]
        ir, univ, master = usual[b, t]
        if rng.random() < 0.25:
            ir = rng.randint(1, 999)
        if rng.random() < 0.2:
            univ = rng.randint(1, 599)
        if rng.random() < 0.25:
            master = rng.choice(MASTER_GROUPS[group])
        r = {
            "IDM": str(brand_id[b]), "IDT": str(type_id[t]), "Marca": b,
            "Modello1": model, "Modello_SenzaSpazi": model.replace(" ", ""),
            "Tipo": t,
            "Codice_IR": "%04d" % ir,
            "Codice_Universale": "%s%03d" % (letter, univ),
            "PROUNO": "%04d" % (1000 + rng.randint(0, 899)),
            "Corvin_5x1": "%03d" % rng.randint(1, 350),
            "Decoder": ("D%d" % rng.randint(1, 4)) if group in ("sat", "dtt") and rng.random() < 0.6 else NULL,
            "Combi": COMBI.get(t, NULL),
            "Univ_TV": ("U%03d" % rng.randint(1, 250)) if t in TV_LIKE else NULL,
            "Brand": NULL if rng.random() < 0.2 else re.sub("[^A-Z]", "", b.replace("É", "E"))[:3],
            "Master": master,
        }
        # a few older models have no code of one kind or another
        for col, p in (("Codice_IR", 0.01), ("Codice_Universale", 0.015), ("PROUNO", 0.03)):
            if rng.random() < p:
                r[col] = NULL
        for col in nulls:
            r[col] = NULL
        return r

    def new_model(b, t):
        for _ in range(50):
            m = make_model(rng, rng.choice(PATTERNS[b][t]))
            key = (b, t, m.replace(" ", ""))
            if key not in seen:
                seen.add(key)
                return m
        return None

    for b, t, m, _ in SPECIAL:
        seen.add((b, t, m.replace(" ", "")))

    blocks = []
    for b in order:
        block = []
        for t in PATTERNS[b]:
            lo, hi = TYPE_INFO[t][2]
            n = rng.randint(lo, hi)
            if b in BIG:
                n += n // 2
            for _ in range(n):
                m = new_model(b, t)
                if m:
                    block.append(row(b, t, m))
        rng.shuffle(block)
        for sb, st, sm, nulls in SPECIAL:
            if sb == b:
                block.insert(rng.randint(0, len(block)), row(b, st, sm, nulls))
        blocks.append((b, block))

    # Models added in later catalogue releases, appended after all brands.
    late = []
    for _ in range(30):
        b = rng.choice(order)
        t = rng.choice(list(PATTERNS[b]))
        m = new_model(b, t)
        if m:
            late.append(row(b, t, m))

    rows = [r for _, bl in blocks for r in bl] + late

    # Every master code is used at least once.
    used = {}
    for r in rows:
        used[r["Master"]] = used.get(r["Master"], 0) + 1
    for group, codes in MASTER_GROUPS.items():
        for code in codes:
            if code in used:
                continue
            cands = [r for r in rows if TYPE_INFO[r["Tipo"]][0] == group and used[r["Master"]] > 1]
            r = rng.choice(cands)
            used[r["Master"]] -= 1
            r["Master"] = code
            used[code] = 1
    return blocks, late


def write():
    blocks, late = generate()
    path = os.path.join(HERE, "defn.tsv")
    n = 0
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\t".join(COLUMNS) + "\n")
        f.write("# Demo models, generated by make_defn.py (seed %d). Stored order matters to the\n" % SEED)
        f.write("# search: rows are grouped by brand in order of entry, then later additions.\n")
        for b, block in blocks:
            f.write("# %s\n" % b)
            for r in block:
                f.write("\t".join(r[c] for c in COLUMNS) + "\n")
                n += 1
        f.write("# models added in later catalogue releases\n")
        for r in late:
            f.write("\t".join(r[c] for c in COLUMNS) + "\n")
            n += 1
    with open(os.path.join(HERE, "master-codes.txt"), "w", encoding="ascii", newline="\n") as f:
        for code in sorted(c for g in MASTER_GROUPS.values() for c in g):
            f.write(code + "\n")
    print("defn.tsv: %d rows" % n)


def schema_columns():
    with open(os.path.join(HERE, "schema.sql"), encoding="utf-8") as f:
        sql = f.read()
    tables = {}
    for name, body in re.findall(r"CREATE TABLE (\w+) \((.*?)\);", sql, re.S):
        cols = {}
        for line in body.split("\n"):
            m = re.match(r"\s*(\w+)\s+(\w+)", line)
            if m:
                cols[m.group(1)] = m.group(2)
        tables[name] = cols
    return tables


def check():
    errors = []
    tables = schema_columns()
    data = {}
    for table, cols in tables.items():
        header, rows = read_tsv(table + ".tsv")
        bad = [h for h in header if h not in cols]
        if bad or len(set(header)) != len(header):
            errors.append("%s: bad header %r" % (table, header))
        for no, r in rows:
            if len(r) != len(header):
                errors.append("%s.tsv:%d: %d fields, header has %d" % (table, no, len(r), len(header)))
                continue
            for h, v in zip(header, r):
                try:
                    v.encode("cp1252")
                except UnicodeEncodeError:
                    errors.append("%s.tsv:%d: %s not Windows-1252: %r" % (table, no, h, v))
                if cols[h] in ("INTEGER", "REAL") and v != NULL:
                    try:
                        float(v) if cols[h] == "REAL" else int(v)
                    except ValueError:
                        errors.append("%s.tsv:%d: %s not a number: %r" % (table, no, h, v))
        data[table] = [dict(zip(header, r)) for _, r in rows]
        print("%-13s %4d rows" % (table, len(rows)))

    brands = {int(r["IDSEC"]): r["Marca1"] for r in data["Marca1"]}
    types = {int(r["IDT"]): r["Tipo"] for r in data["Tipo"]}
    with open(os.path.join(HERE, "master-codes.txt"), encoding="ascii") as f:
        masters = set(f.read().split())
    if len(masters) != 40:
        errors.append("master-codes.txt: %d codes" % len(masters))
    used_types, used_masters = set(), set()
    for i, r in enumerate(data["defn"]):
        idm, idt = int(r["IDM"]), int(r["IDT"])
        if idm == 0 or brands.get(idm) != r["Marca"]:
            errors.append("defn row %d: brand %d %r" % (i, idm, r["Marca"]))
        if idt in (0, 12, -1) or types.get(idt) != r["Tipo"]:
            errors.append("defn row %d: type %d %r" % (i, idt, r["Tipo"]))
        if r["Modello_SenzaSpazi"] != r["Modello1"].replace(" ", ""):
            errors.append("defn row %d: space-free name %r" % (i, r["Modello_SenzaSpazi"]))
        if r["Master"] not in masters:
            errors.append("defn row %d: master %r" % (i, r["Master"]))
        used_types.add(idt)
        used_masters.add(r["Master"])
    if used_types != set(types) - {0, 12, -1}:
        errors.append("defn: types used %r" % sorted(used_types))
    if used_masters != masters:
        errors.append("defn: master codes not used %r" % sorted(masters - used_masters))

    keys = {(r["Command"], r["FormName"]) for r in data["Traduzioni"]}
    for k in keys:
        langs = sorted(int(r["Lingua"]) for r in data["Traduzioni"]
                       if (r["Command"], r["FormName"]) == k)
        if langs != [1, 2, 3, 4, 5]:
            errors.append("Traduzioni %r: languages %r" % (k, langs))
    print("Traduzioni keys: %d" % len(keys))
    for e in errors:
        print("ERROR", e)
    return not errors


if __name__ == "__main__":
    if sys.argv[1:] == ["--check"]:
        sys.exit(0 if check() else 1)
    write()
