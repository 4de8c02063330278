#pragma once
// A format includes the model below it: allowed.
#include "core/model/Upward.h"
