"""Prints what each program that reads a file makes of its soma and its trees: the
soma's surface and the total length of the other sections, in micrometres.

Arguments are paths; a hoc file that defines a cell template is given as
"<path>::<template>", and one cell of it is made. For each file, one line per program:
"<path>\t<program>\t<surface>\t<length>", or "<path>\t<program>\tERROR\t<text>" when the
program cannot read it. Programs:
- NEURON: its Import3d readers for ".swc" and ".asc" files, load_file for ".hoc" ones;
  the surface is that of the sections named "soma...", the length that of the others;
- MorphIO (".swc" and ".asc"): whether it reads the file, and its kind of soma in place
  of the surface;
- NeuroM (".swc" and ".asc"): soma.area and the total_length feature.
MorphIO and NeuroM come from PYTHONPATH; where they cannot be imported their lines say
ERROR with "absent"."""
import contextlib
import io
import sys

from neuron import h

h.load_file("stdlib.hoc")
h.load_file("import3d.hoc")

try:
    import morphio
    import neurom
    morphio.set_maximum_warnings(0)
    PEERS = None
except Exception as error:  # the peers are optional
    PEERS = "absent: %s" % error


def clear():
    for section in list(h.allsec()):
        h.delete_section(sec=section)


def neuron_reading(argument):
    path, _, template = argument.partition("::")
    lower = path.lower()
    cell = None
    with contextlib.redirect_stdout(io.StringIO()):
        if lower.endswith(".swc") or lower.endswith(".asc"):
            reader = h.Import3d_SWC_read() if lower.endswith(".swc") else h.Import3d_Neurolucida3()
            reader.quiet = 1
            reader.input(path)
            h.Import3d_GUI(reader, 0).instantiate(None)
        else:
            if not h.load_file(1, path):
                raise RuntimeError("NEURON could not run the file")
            if template:
                cell = getattr(h, template)()
    surface = 0.0
    length = 0.0
    count = 0
    for section in h.allsec():
        count += 1
        name = section.name()
        if cell is not None and "." in name:
            name = name.split(".", 1)[1]
        if name.startswith("soma"):
            surface += sum(segment.area() for segment in section)
        elif section.n3d() > 1:
            length += section.L
    if count == 0:
        raise RuntimeError("no sections")
    return surface, length


def print_line(path, program, values):
    print("%s\t%s\t%s" % (path, program, values), flush=True)


for argument in sys.argv[1:]:
    path = argument.partition("::")[0]
    try:
        surface, length = neuron_reading(argument)
        print_line(path, "NEURON", "%.6f\t%.6f" % (surface, length))
    except Exception as error:  # NEURON raises RuntimeError from hoc
        print_line(path, "NEURON", "ERROR\t" + str(error).replace("\n", " "))
    clear()
    if not path.lower().endswith((".swc", ".asc")):
        continue
    if PEERS is not None:
        print_line(path, "MorphIO", "ERROR\t" + PEERS)
        print_line(path, "NeuroM", "ERROR\t" + PEERS)
        continue
    try:
        kind = str(morphio.Morphology(path).soma_type).split(".")[-1]
        print_line(path, "MorphIO", "%s\t0" % kind)
    except Exception as error:
        print_line(path, "MorphIO", "ERROR\t" + str(error).replace("\n", " ")[:300])
    try:
        morphology = neurom.load_morphology(path)
        print_line(path, "NeuroM", "%.6f\t%.6f" % (morphology.soma.area,
                                                   neurom.features.get("total_length", morphology)))
    except Exception as error:
        print_line(path, "NeuroM", "ERROR\t" + str(error).replace("\n", " ")[:300])
