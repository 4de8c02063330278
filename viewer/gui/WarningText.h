#pragma once
// Texts of the warnings page: one line per morphology warning.

#include "core/model/Warnings.h"
#include "core/text/String.h"

namespace quillmere {

// x, y, z and diameter with six decimals, joined by ", ".
String sampleText(const Sample& sample);
// One warning line; empty for an unknown code.
String warningText(const MorphologyWarning& warning);

} // namespace quillmere
