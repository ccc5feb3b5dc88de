// The 3D LUT library's widgets as the window uses them: the browser strip of
// the central column (lutSelectTool), its entries and thumbnail worker, the
// "3d LUT" panel of the "Tone mapping" tab (lutGroup) and the import dialog.
#pragma once

#include "panels/lutbrowser.h"
#include "panels/lutgroup.h"
#include "panels/lutimport.h"
#include "panels/lutitems.h"
#include "panels/lutlibrary.h"
