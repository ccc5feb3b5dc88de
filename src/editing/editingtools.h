// The editing panels of the central column: healing, crop and geometry, and
// the layers panel.
#pragma once

#include "editing/croptool.h"
#include "editing/healingtool.h"
#include "editing/layerstool.h"
