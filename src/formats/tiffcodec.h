// TIFF compression layer: the LZW codec (both code orders), the two TIFF
// predictors and the strip compressors of the TIFF writer.
#pragma once

#include <cstdint>

class QStringList;

struct lzwState_t;
struct lzwCodec_t;

typedef int (*lzwDecoder_t)(lzwCodec_t* codec, uint8_t* out, int64_t size);

// One per caller. Decoding: bufferStart/cursor at the strip's compressed bytes,
// byteCount their number. Encoding: bufferStart/cursor at the output buffer,
// capacity its size, byteCount the bytes written.
struct lzwCodec_t {
    lzwState_t* state = nullptr;
    uint8_t* bufferStart = nullptr;
    int64_t byteCount = 0;
    uint8_t* cursor = nullptr;
    int64_t capacity = 0;
};

int lzwDecoderInit(lzwCodec_t* codec);
// Selects the decoder for the strip's code order and resets the state.
int lzwDecoderStartStrip(lzwCodec_t* codec);
int lzwDecodeNewCodes(lzwCodec_t* codec, uint8_t* out, int64_t size);
int lzwDecodeOldCodes(lzwCodec_t* codec, uint8_t* out, int64_t size);
// The decoder chosen by the last lzwDecoderStartStrip (null before).
lzwDecoder_t lzwSelectedDecoder(const lzwCodec_t* codec);
void lzwCodecFree(lzwCodec_t* codec);

int lzwEncoderInit(lzwCodec_t* codec);
int lzwEncoderStartStrip(lzwCodec_t* codec);
// 0 when the output buffer would overflow (nothing is written past capacity).
int lzwEncode(lzwCodec_t* codec, const uint8_t* in, int64_t size);
int lzwEncoderFinish(lzwCodec_t* codec);

// Predictor 2 (horizontal differencing), undone in place on one row.
void undoHorizontalDifferencing8(uint8_t* row, int64_t rowBytes, int stride);
void undoHorizontalDifferencing16(uint8_t* row, int64_t rowBytes, int stride);
void undoHorizontalDifferencing32(uint8_t* row, int64_t rowBytes, int stride);
// Byte-swap every sample of the row first (foreign byte order); the row ends native.
void undoHorizontalDifferencing16Swapped(uint8_t* row, int64_t rowBytes, int stride);
void undoHorizontalDifferencing32Swapped(uint8_t* row, int64_t rowBytes, int stride);
// Predictor 3; the row ends as native samples. scratch (rowBytes) may be null.
void undoFloatingPointPredictor(uint8_t* row, int64_t rowBytes, int stride, int bitsPerSample);
void undoFloatingPointPredictor(uint8_t* row, int64_t rowBytes, int stride, int bitsPerSample,
                                uint8_t* scratch);

void applyHorizontalDifferencing8(uint8_t* row, int64_t rowBytes, int stride);
void applyHorizontalDifferencing16(uint8_t* row, int64_t rowBytes, int stride);
void applyHorizontalDifferencing32(uint8_t* row, int64_t rowBytes, int stride);
void applyFloatingPointPredictor(uint8_t* row, int64_t rowBytes, int stride, int bitsPerSample);
void applyFloatingPointPredictor(uint8_t* row, int64_t rowBytes, int stride, int bitsPerSample,
                                 uint8_t* scratch);

// Strip compressors of the writer: apply the predictor to each row of the
// strip in place (2 for 1/2-byte samples, 3 for 4-byte floats, stride =
// samplesPerPixel), then LZW-encode into out (capacity at least twice the
// strip's size) or zlib-compress. false on failure; *written = bytes stored.
bool compressLZW(uint8_t* strip, int64_t width, int64_t rows, int bytesPerSample, int samplesPerPixel,
                 uint8_t* out, int64_t capacity, int64_t* written);
bool compressZIP(uint8_t* strip, int64_t width, int64_t rows, int bytesPerSample, int samplesPerPixel,
                 uint8_t* out, int64_t capacity, int64_t* written);

// The decoder's diagnostics go to stdout; tests may also collect them
// (each entry is the text as printed). nullptr ends the capture.
void setLzwMessageCaptureForTests(QStringList* lines);
