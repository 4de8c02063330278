#pragma once
// Includes a format: the arrow that runs up.
#include "formats/Format.h"
