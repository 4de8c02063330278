"""Prints the dendrite and axon lengths that NEURON's Import3d reads from
Neurolucida ASC files: one line per file, "<path>\t<dendrite>\t<axon>\t<sections>",
or "<path>\tERROR\t<text>" when NEURON cannot read it. Apical dendrites count as
dendrites; lengths are the arc lengths of each section's 3-D points."""
import sys

from neuron import h

h.load_file("stdlib.hoc")
h.load_file("import3d.hoc")


def clear():
    for section in list(h.allsec()):
        h.delete_section(sec=section)


def lengths(path):
    reader = h.Import3d_Neurolucida3()
    reader.quiet = 1
    reader.input(path)
    gui = h.Import3d_GUI(reader, 0)
    gui.instantiate(None)
    dendrite = 0.0
    axon = 0.0
    count = 0
    for section in h.allsec():
        name = section.name()
        count += 1
        if name.startswith("dend") or name.startswith("apic"):
            dendrite += section.L
        elif name.startswith("axon"):
            axon += section.L
    return dendrite, axon, count


for path in sys.argv[1:]:
    try:
        dendrite, axon, count = lengths(path)
        print("%s\t%.6f\t%.6f\t%d" % (path, dendrite, axon, count), flush=True)
    except Exception as error:  # NEURON raises RuntimeError from hoc
        print("%s\tERROR\t%s" % (path, str(error).replace("\n", " ")), flush=True)
    clear()
