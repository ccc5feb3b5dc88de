// PNG reader through the toolkit's image reader.
#pragma once

#include <QString>

#include <cstdint>

class imageLoader;

// Reads an 8-bit PNG of exactly width x height into interleaved 16-bit RGB
// (v * 257). Other pixel formats log "loadPNG: Failed to load image: '<path>',
// UNSUPPORTED IMAGE DATA FORMAT." and give 0; a file that cannot be read or
// has another size gives 0. 1 on success.
int loadPNG(imageLoader* loader, const QString& path, int width, int height, uint16_t* rgb);
