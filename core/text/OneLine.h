#pragma once
// Texts from the caller (file names, comments, names) that a writer puts on one line
// of its output: a line end inside them would start a line the reader takes for data
// or a command.

#include "core/text/String.h"

namespace quillmere {

// The text with every CR, LF and NUL (each ends a line for the readers) as a blank.
inline String oneLineText(StringView text)
{
    String line(text);
    line.replaceChar('\r', ' ');
    line.replaceChar('\n', ' ');
    line.replaceChar('\0', ' ');
    return line;
}

} // namespace quillmere
