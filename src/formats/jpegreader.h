// JPEG photo reader (libjpeg): the rows the toolkit's own JPEG reader gives,
// and whether the file held them all.
#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// How a decode ended. cutShort: the data ended before the last row, or, in a
// file of several scans (progressive, or one scan per component), before the
// last scan, and the decoder made up the rest (a file cut short), in Huffman
// or arithmetic coding. A file whose data is whole but lacks its end marker,
// or holds stray bytes before a marker, decodes as ok; so does an
// arithmetic-coded one without its end marker cut inside its last row of
// blocks, which cannot be told from a whole one. Arithmetic coding cannot
// tell the other way either: a whole file without its end marker whose data
// ends before its last row of blocks (its bottom rows flat) is cutShort, and
// stray bytes before the end marker of such a file are decoded as its data.
enum class jpegReadResult { ok, failed, cutShort };

class jpegPhotoReader {
public:
    explicit jpegPhotoReader(const QString& path);
    ~jpegPhotoReader();
    jpegPhotoReader(const jpegPhotoReader&) = delete;
    jpegPhotoReader& operator=(const jpegPhotoReader&) = delete;

    // Opens the file and reads its header; the rows come at scaleNum / 8 of
    // the size (1 to 8), as libjpeg scales while decoding. False with
    // errorText() set when the file is not a JPEG it can decode.
    bool open(int scaleNum = 8);
    // Another scale before the rows are read; false when libjpeg refuses it.
    bool setScale(int scaleNum);
    int width() const;
    int height() const;
    // 1 for grey rows, 3 for R, G, B rows (CMYK files are turned into RGB
    // the way the toolkit does: each of C, M, Y times K / 255).
    int components() const;

    // Decodes every row in order and hands each to sink(row, samples).
    jpegReadResult readRows(const std::function<void(int, const uint8_t*)>& sink);

    // libjpeg's text of the error that ended the read, or of the early end.
    QString errorText() const { return error; }

    struct state_t;

private:
    std::unique_ptr<state_t> d;
    QFile file;
    QString error;
};

// What the headers of a JPEG file show, walked from its start marker to its
// first scan (all that libjpeg reads for the picture's size) the way libjpeg
// walks them: bytes that are no marker skipped, standalone markers without a
// length.
struct jpegHeaders_t {
    enum state_t {
        whole,            // up to and with the first scan's header
        endsBetween,      // the file ends between segments or inside a marker
        endsInside,       // the file ends inside the segment of marker
        endMarkerFirst,   // an end marker comes before any scan
        scanWithoutFrame, // a scan comes before any frame header
    };
    state_t state = whole;
    int marker = 0;
};
// file is open for reading; its position changes.
jpegHeaders_t walkJpegHeaders(QIODevice& file);

// 16-bit RGB rows of w x h (each 8-bit value v stored as v * 257, grey in
// all three channels) of a JPEG, the pixels the toolkit's reader gives: at
// the file's own size its top-left w x h part (what the file lacks black),
// or with scaleToSize the whole picture decoded at the libjpeg scale the
// toolkit picks and smoothly scaled to w x h. why gets libjpeg's text when
// the result is not ok.
jpegReadResult readJPEG16(const QString& path, uint16_t* out, int w, int h, bool scaleToSize,
                          QString* why = nullptr);
