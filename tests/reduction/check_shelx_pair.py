#!/usr/bin/env python3
"""Reads komavil's SHELX pair with independent readers: the instruction file with shelxfile,
the reflection file with cctbx (iotbx), and compares them with NAME.cif and the text itself.

check_shelx_pair.py NAME-shelx.ins NAME-shelx.hkl NAME.cif [FORMULA Z]
Exit status 0 when they agree, 1 when not, 77 when a reader is not installed.
"""
import sys

try:
    from cctbx import sgtbx
    from iotbx import reflection_file_reader
    from shelxfile import Shelxfile
except ImportError as e:
    print(f"skipped: {e}")
    sys.exit(77)


def cif_items(path):
    items = {}
    with open(path) as f:
        for line in f:
            words = line.split(None, 1)
            if len(words) == 2 and words[0].startswith("_"):
                items[words[0]] = words[1].strip().strip("'")
    return items


def twin_domains(path):
    """The rows of the CIF's _twin_individual_ loop as 3x3 matrices, in domain order."""
    rows, in_loop, names = [], False, 0
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("_twin_individual_"):
                in_loop, names = True, names + 1
            elif in_loop and line and line[0].isdigit():
                v = [float(x) for x in line.split()[1:10]]
                rows.append([v[0:3], v[3:6], v[6:9]])
            elif in_loop and names and (not line or line.startswith(("_", "loop_"))):
                in_loop = False
    return rows


def main():
    ins_path, hkl_path, cif_path = sys.argv[1:4]
    faults = []
    cif = cif_items(cif_path)

    shx = Shelxfile()
    shx.read_file(ins_path)
    cell = [float(x) for x in shx.cell]
    want = [float(cif[f"_cell_{n}"]) for n in ("length_a", "length_b", "length_c",
                                               "angle_alpha", "angle_beta", "angle_gamma")]
    if any(abs(a - b) > 1e-3 for a, b in zip(cell, want)):
        faults.append(f"cell {cell} against {want}")

    # The group SHELX builds from LATT and SYMM, against the Hall symbol of NAME.cif.
    group = sgtbx.space_group()
    latt = shx.latt.N
    group.expand_conventional_centring_type("PIRFABC"[abs(latt) - 1])
    if latt > 0:
        group.expand_inv(sgtbx.tr_vec((0, 0, 0)))
    for card in shx.symmcards:
        if not card.centric:
            group.expand_smx(sgtbx.rt_mx(",".join(card.symms)))
    expected = sgtbx.space_group(cif["_space_group_name_Hall"])
    if group != expected:
        faults.append(f"LATT/SYMM give {sgtbx.space_group_info(group=group)} "
                      f"({group.order_z()} operations), the CIF {cif['_space_group_name_Hall']} "
                      f"({expected.order_z()})")
    if len(sys.argv) > 5:
        formula = sys.argv[4].split()
        z = float(sys.argv[5])
        elements = [w.rstrip("0123456789.") for w in formula]
        counts = [float(w[len(e):] or 1) * z for w, e in zip(formula, elements)]
        sfac = [str(x).capitalize() for x in shx.sfac_table.elements_list]
        unit = [float(x) for x in shx.unit.values]
        if [e.capitalize() for e in elements] != sfac or counts != unit:
            faults.append(f"SFAC {sfac} UNIT {unit} against {elements} {counts}")
    # A TWIN instruction: its matrix to the powers 1 to N-1 gives the CIF's domains 2 to N,
    # with as many BASF fractions as there are domains after the first.
    domains = twin_domains(cif_path)
    if shx.twin is not None:
        m = [float(x) for x in shx.twin.matrix]
        m = [m[0:3], m[3:6], m[6:9]]
        n = int(shx.twin.n_value)
        if n != len(domains):
            faults.append(f"TWIN with {n} components, the CIF {len(domains)} domains")
        power = m
        for k in range(1, min(n, len(domains))):
            if any(abs(power[i][j] - domains[k][i][j]) > 1e-3 for i in range(3) for j in range(3)):
                faults.append(f"TWIN matrix to the power {k}: {power}, domain {k + 1}: {domains[k]}")
            power = [[sum(m[i][t] * power[t][j] for t in range(3)) for j in range(3)]
                     for i in range(3)]
        # shelxfile keeps no BASF values: read them from the text, continuation lines included.
        basf, card = [], False
        with open(ins_path) as f:
            for line in f:
                words = line.split()
                if words and (words[0].upper() == "BASF" or (card and line.startswith(" "))):
                    values = words[1:] if words[0].upper() == "BASF" else words
                    card = values[-1:] == ["="]
                    basf += [float(x) for x in values if x != "="]
                else:
                    card = False
        if len(basf) != n - 1 or not all(0 <= x <= 1 for x in basf):
            faults.append(f"BASF {basf} for {n} components")
    if shx.hklf.n != 4 and shx.hklf.n != 5:
        faults.append(f"HKLF {shx.hklf.n}")

    # The reflections: every line before 0 0 0, as the fixed columns give them.
    lines = []
    with open(hkl_path) as f:
        for line in f:
            h, k, l = int(line[0:4]), int(line[4:8]), int(line[8:12])
            if h == k == l == 0:
                break
            lines.append(((h, k, l), float(line[12:20]), float(line[20:28])))
    arrays = reflection_file_reader.any_reflection_file(hkl_path + "=hklf4").as_miller_arrays()
    a = arrays[0]
    if a.size() != len(lines):
        faults.append(f"cctbx reads {a.size()} reflections, the file holds {len(lines)}")
    else:
        for (hkl, i, s), h2, i2, s2 in zip(lines, a.indices(), a.data(), a.sigmas()):
            if hkl != tuple(h2) or abs(i - i2) > 1e-6 or abs(s - s2) > 1e-6:
                faults.append(f"{hkl} {i} {s} read as {h2} {i2} {s2}")
                break
    print(f"{len(lines)} reflections, LATT {latt}, group order {group.order_z()}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


sys.exit(main())
