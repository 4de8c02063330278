"""Prints the dendrite and axon lengths that NEURON's Import3d reads from
Neurolucida ASC, SWC and Eutectics files (chosen by the ".swc" and ".nts" endings),
MorphML files (chosen by a "<morphml" or "<neuroml" root near the start), and
classic Neurolucida record files (version 1) named after the argument "--classic":
one line per file,
"<path>\t<dendrite>\t<axon>\t<sections>", or "<path>\tERROR\t<text>" when NEURON
cannot read it. Apical dendrites and every other non-soma, non-axon type count as
dendrites; lengths are the arc lengths of each section's 3-D points. Import3d_MorphML
reads no cable groups: every section of a MorphML file, soma cables included, is a
dendrite.

Eutectics lines leave out the soma outline's section and the segment from the soma
centre that NEURON puts before each tree's first point: the lengths are those of the
points the file gives (every section is "dend" there, so an axon is one of type 2).

SWC lines carry six more columns, each a dendrite and an axon length, that say
where NEURON's sections part from the file's own parent links and tree types:
  "<soma dendrite>\t<soma axon>": the segments from a soma point to the first point
  of a neurite that NEURON keeps in the neurite's section (it leaves them out only
  where it wires the neurite to the soma);
  "<relinked dendrite>\t<relinked axon>": what NEURON adds (or, when negative,
  drops) by running a section through consecutive lines whose second point names
  another parent: the length it draws less the length to the named parent (none
  when that is a soma point, where a neurite starts);
  "<axon in dendrites>\t<dendrite in axons>": sections that take their type from
  their own points, here an axon section in a neurite that starts as a dendrite,
  and a dendrite section in one that starts as an axon.

With "--hoc" first, the other arguments are hoc files that NEURON runs (a file
that defines a cell template is given as "<path>::<template>", and one cell of it
is made). For each file it prints "<path>\tHOC\t<sections>" and then one line per
section, "<path>\tSECTION\t<name>\t<3-D points>\t<length>\t<parent>\t<position
on the parent>\t<surface area>" (parent "-" and position -1 for a section without
one; the area is that of the section's segments, in square micrometres), or
"<path>\tERROR\t<text>" when NEURON cannot run it. Names inside a template cell
lose the cell's prefix. A ".asc" or ".swc" file among them is not run but read with
NEURON's own importer (Import3d), and its sections are printed the same way."""
import contextlib
import io
import math
import sys

from neuron import h

h.load_file("stdlib.hoc")
h.load_file("import3d.hoc")


def clear():
    for section in list(h.allsec()):
        h.delete_section(sec=section)


def is_dendrite(name):
    return name.startswith("dend") or name.startswith("apic")


def is_eutectics(path):
    return path.lower().endswith(".nts")


def is_morphml(path):
    with open(path, "rb") as file:
        head = file.read(4096)
    return b"<morphml" in head or b"<neuroml" in head


def lengths(path, classic):
    if classic:
        reader = h.Import3d_Neurolucida_read()
    elif path.lower().endswith(".swc"):
        reader = h.Import3d_SWC_read()
    elif is_eutectics(path):
        reader = h.Import3d_Eutectic_read()
    elif is_morphml(path):
        reader = h.Import3d_MorphML()
    else:
        reader = h.Import3d_Neurolucida3()
    # The classic, Eutectics and MorphML readers have no quiet switch; the MorphML
    # reader prints every element it passes over.
    if not classic and not is_eutectics(path) and not is_morphml(path):
        reader.quiet = 1
    with contextlib.redirect_stdout(io.StringIO()):
        reader.input(path)
    gui = h.Import3d_GUI(reader, 0)
    gui.instantiate(None)
    dendrite = 0.0
    axon = 0.0
    count = 0
    for section in h.allsec():
        name = section.name()
        count += 1
        if is_dendrite(name):
            dendrite += section.L
        elif name.startswith("axon"):
            axon += section.L
    if is_eutectics(path):
        dendrite = 0.0
        axon = 0.0
        for section in reader.sections:
            if int(section.iscontour_):
                continue
            if int(section.type) == 2:
                axon += section_length(section)
            else:
                dendrite += section_length(section)
    return reader, dendrite, axon, count


def point(reader, index):
    return (reader.x.x[index], reader.y.x[index], reader.z.x[index])


def section_length(section):
    total = 0.0
    for k in range(int(section.first) + 1, int(section.raw.ncol())):
        total += math.dist([section.raw.x[c][k - 1] for c in range(3)],
                           [section.raw.x[c][k] for c in range(3)])
    return total


def neurite_slot(section):
    """0 for a neurite that starts as a dendrite, 1 for one that starts as an axon."""
    while section.parentsec is not None and int(section.parentsec.type) != 1:
        section = section.parentsec
    return 1 if int(section.type) == 2 else 0


def swc_differences(reader):
    """Soma-joining, relinked and retyped lengths, each as [dendrite, axon]."""
    soma = [0.0, 0.0]
    relinked = [0.0, 0.0]
    retyped = [0.0, 0.0]
    for section in reader.sections:
        kind = int(section.type)
        if kind == 1:
            continue
        slot = 1 if kind == 2 else 0
        if neurite_slot(section) != slot:
            retyped[1 - slot] += section_length(section)
        count = int(section.raw.ncol())
        parent = section.parentsec
        # A child section's first 3-D point is a copy of its parent point; the
        # section's own points follow in file order from index section.id.
        offset = 0 if parent is None else 1
        if parent is not None and int(parent.type) == 1 and int(section.first) == 0 and count > 1:
            soma[slot] += math.dist([section.raw.x[c][0] for c in range(3)],
                                    [section.raw.x[c][1] for c in range(3)])
        for k in range(offset + 1, count):
            index = int(section.id) + k - offset
            named = int(reader.pix2ix(index))
            if named == index - 1:
                continue
            drawn = math.dist(point(reader, index - 1), point(reader, index))
            # From a soma point or no parent a neurite starts: no length of its own.
            true = 0.0
            if named >= 0 and int(reader.type.x[named]) != 1:
                true = math.dist(point(reader, named), point(reader, index))
            relinked[slot] += drawn - true
    return soma, relinked, retyped


def import3d(path):
    reader = h.Import3d_SWC_read() if path.lower().endswith(".swc") else h.Import3d_Neurolucida3()
    reader.quiet = 1
    with contextlib.redirect_stdout(io.StringIO()):
        reader.input(path)
        h.Import3d_GUI(reader, 0).instantiate(None)


def hoc_sections(argument):
    path, _, template = argument.partition("::")
    if path.lower().endswith((".asc", ".swc")):
        import3d(path)
    elif not h.load_file(1, path):
        raise RuntimeError("NEURON could not run the file")
    cell = getattr(h, template)() if template else None

    def short(section):
        name = section.name()
        return name.split(".", 1)[1] if cell is not None and "." in name else name

    lines = []
    for section in h.allsec():
        parent = section.parentseg()
        lines.append("%s\tSECTION\t%s\t%d\t%.6f\t%s\t%g\t%.6f" % (
            path, short(section), int(section.n3d()), section.L if section.n3d() > 1 else 0.0,
            "-" if parent is None else short(parent.sec), -1 if parent is None else parent.x,
            sum(segment.area() for segment in section)))
    print("%s\tHOC\t%d" % (path, len(lines)))
    print("\n".join(lines), flush=True)


if len(sys.argv) > 1 and sys.argv[1] == "--hoc":
    for argument in sys.argv[2:]:
        try:
            hoc_sections(argument)
        except Exception as error:  # NEURON raises RuntimeError from hoc
            print("%s\tERROR\t%s" % (argument.partition("::")[0], str(error).replace("\n", " ")), flush=True)
        clear()
    sys.exit(0)

classic = False
for path in sys.argv[1:]:
    if path == "--classic":
        classic = True
        continue
    try:
        reader, dendrite, axon, count = lengths(path, classic)
        line = "%s\t%.6f\t%.6f\t%d" % (path, dendrite, axon, count)
        if path.lower().endswith(".swc") and not classic:
            for pair in swc_differences(reader):
                line += "\t%.6f\t%.6f" % (pair[0], pair[1])
        print(line, flush=True)
    except Exception as error:  # NEURON raises RuntimeError from hoc
        print("%s\tERROR\t%s" % (path, str(error).replace("\n", " ")), flush=True)
    clear()
