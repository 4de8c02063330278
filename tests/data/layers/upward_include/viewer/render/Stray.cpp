// In a folder the rooms do not name.
#include "formats/Format.h"
