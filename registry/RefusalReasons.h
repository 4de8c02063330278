#pragma once
// Why no format recognises a file, where the engine can tell: files of kinds it knows
// but does not read (a binary AmiraMesh file, a NEURON hoc script of another layout, an
// SWC file that lists a child before its parent) are refused by the content tests like
// any other, and the user is owed the reason.

#include "core/text/String.h"

#include <cstddef>

namespace quillmere {

// The reason, as a phrase that follows "no format recognises the file: ", judged from
// what the content tests look at (the first contentWindowBytes); the empty text when
// the engine cannot tell, and for bytes that some content test accepts.
String whyNoFormatRecognises(const char* data, size_t size);

// The same for bytes that every content test has already refused, so that a caller
// that ran them does not run them again.
String whyRefused(const char* data, size_t size);

} // namespace quillmere
