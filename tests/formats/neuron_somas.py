"""Prints what NEURON makes of the soma and the trees of each file given as
"<kind>:<path>", kind one of "hoc" (run by load_file), "classic" (the classic
Neurolucida record reader), "nts" (the Eutectics reader), "morphml" (the MorphML
reader), "swc" and "asc" (the SWC and Neurolucida ASC readers). One line per file,
flushed as it is done, so that a caller learns which file a crash of NEURON came at:

  "<path>\tOK\t<soma surface>\t<tree length>\t<soma sections>"
  "<path>\tERROR\t<text>"

The soma surface is the area of NEURON's soma sections in square micrometres, the
tree length the sum of the lengths of all other sections. NEURON's MorphML reader
gives no section a type: there, the soma sections are those made of the cables that
the file puts in a group whose name holds "soma" (a group text of the cable, or a
cable group), their surface is that of the cones between their points, as NEURON
computes a section's area, and lengths are those of the sections' points."""
import contextlib
import io
import math
import sys
import xml.etree.ElementTree as ElementTree

from neuron import h

h.load_file("stdlib.hoc")
h.load_file("import3d.hoc")


def clear():
    for section in list(h.allsec()):
        h.delete_section(sec=section)


def cables_of(path):
    """The ids of the cables in a soma group, and the cable id of each of NEURON's
    sections: the reader starts a section wherever a segment names another cable
    than the segment before it."""
    soma_ids = set()
    order = []
    for element in ElementTree.parse(path).iter():
        tag = element.tag.rpartition("}")[2]
        if tag == "segment":
            cable = int(element.get("cable"))
            if not order or order[-1] != cable:
                order.append(cable)
        elif tag == "cable" and element.get("id") is not None:
            for group in element:
                if group.tag.endswith("}group") and "soma" in (group.text or "").lower():
                    soma_ids.add(int(element.get("id")))
        elif tag == "cablegroup" and "soma" in (element.get("name") or "").lower():
            for cable in element:
                if cable.tag.endswith("}cable") and cable.get("id") is not None:
                    soma_ids.add(int(cable.get("id")))
    return soma_ids, order


def cones(section):
    raw = section.raw
    area = 0.0
    for k in range(int(section.first) + 1, int(raw.ncol())):
        r1 = section.d.x[k - 1] / 2.0
        r2 = section.d.x[k] / 2.0
        length = math.dist([raw.x[c][k - 1] for c in range(3)], [raw.x[c][k] for c in range(3)])
        area += math.pi * (r1 + r2) * math.sqrt((r1 - r2) ** 2 + length ** 2)
    return area


def read(kind, path):
    if kind == "hoc":
        if not h.load_file(1, path):
            raise RuntimeError("NEURON could not run the file")
        return None
    reader = {
        "classic": h.Import3d_Neurolucida_read,
        "nts": h.Import3d_Eutectic_read,
        "morphml": h.Import3d_MorphML,
        "swc": h.Import3d_SWC_read,
        "asc": h.Import3d_Neurolucida3,
    }[kind]()
    if kind in ("swc", "asc"):
        reader.quiet = 1
    with contextlib.redirect_stdout(io.StringIO()):
        reader.input(path)
        h.Import3d_GUI(reader, 0).instantiate(None)
    return reader


def measure(kind, path):
    reader = read(kind, path)
    soma = 0.0
    length = 0.0
    somas = 0
    if kind == "morphml":
        soma_ids, order = cables_of(path)
        for index, section in enumerate(reader.sections):
            if order[index] in soma_ids:
                soma += cones(section)
                somas += 1
            else:
                length += sum(
                    math.dist([section.raw.x[c][k - 1] for c in range(3)], [section.raw.x[c][k] for c in range(3)])
                    for k in range(int(section.first) + 1, int(section.raw.ncol())))
        return soma, length, somas
    for section in h.allsec():
        if section.name().split(".")[-1].startswith("soma"):
            soma += sum(segment.area() for segment in section)
            somas += 1
        else:
            length += section.L
    return soma, length, somas


for argument in sys.argv[1:]:
    kind, _, path = argument.partition(":")
    try:
        soma, length, somas = measure(kind, path)
        print("%s\tOK\t%.6f\t%.6f\t%d" % (path, soma, length, somas), flush=True)
    except Exception as error:  # NEURON raises RuntimeError from hoc
        print("%s\tERROR\t%s" % (path, str(error).replace("\n", " ")), flush=True)
    clear()
