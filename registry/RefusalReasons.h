#pragma once
// Why no format recognises a file, where the engine can tell: files of kinds it knows
// but does not read (a binary AmiraMesh file, a NEURON hoc script of another layout, an
// SWC file that lists a child before its parent) are refused by the content tests like
// any other, and the user is owed the reason.

#include "core/text/String.h"

#include <cstddef>

namespace quillmere {

// For bytes that every content test refused: the reason, as a phrase that follows "no
// format recognises the file: ", judged from what the content tests look at (the first
// contentWindowBytes); the empty text when the engine cannot tell.
String whyRefused(const char* data, size_t size);

} // namespace quillmere
