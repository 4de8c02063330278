#pragma once
// Reads an Imaris scene file with the HDF5 library into the model: the reader the
// helper program runs for the engine, and the fuzz target runs in-process. Failures
// are reported as import failures and leave the model as it was.

namespace quillmere {

class MorphologyData;

bool readImarisScene(const char* fileName, MorphologyData& model);

} // namespace quillmere
