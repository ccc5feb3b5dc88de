// BMP checks the toolkit's reader leaves out.
#pragma once

#include <QString>

// True for an uncompressed BMP (BI_RGB or BI_BITFIELDS) whose file ends
// before its last row: the toolkit's reader gives the rows it found as a
// whole picture. RLE data has no size to check here; a file that does not
// open or is no BMP gives false (its reader tells).
bool bmpCutShort(const QString& path);
