/*
 * Helpers for the dark and flat calibration-frame controls of the load dialogs.
 * buildCalibFrameGroup creates a frame's widgets. readCalibFrame loads the file named by the path
 * into the caller's buffer after checking the file kind, the frame size and the buffer, and
 * records the frame's exposure data. calibFrameMismatch and calibFrameMismatchText compare that
 * data with the photo's. clearCalibFrame resets the buffer and the controls. runCalibFrameMaker
 * opens the master-frame maker and hands its output to a path editor.
 */
#include "loading/calibframe.h"
#include "loading/calibframemaker.h"

#include "app/filetypes.h"
#include "app/log.h"
#include "app/textutil.h"
#include "core/pyramid.h"
#include "formats/fits.h"
#include "formats/imageloader.h"
#include "formats/raw.h"
#include "formats/tiffreader.h"
#include "widgets/pathedit.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSizePolicy>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// Shortest text that reads back as the same float.
QString shortestFloat(float value)
{
    char buf[64];
    // Without a precision, to_chars gives the shortest round-trip form, e.g. 2.8f becomes "2.8",
    // not "2.79999995"; 64 bytes leave room for any float in general format.
    const auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::general);
    return QString::fromLatin1(buf, static_cast<int>(res.ptr - buf));
}

QString exposureText(const exifInfo_t* info)
{
    return QStringLiteral("(<b>exposure: %1, ISO : %2, f %3</b>)")
        .arg(exposureTimeText(info->exposureTimeNum, static_cast<int32_t>(info->exposureTimeDen),
                              info->exposureTime),
             QString::number(info->iso), shortestFloat(info->fNumber));
}

} // namespace

void buildCalibFrameGroup(calibFrame_t* frame, const QString& title, int fileKind, bool errorIfEmpty,
                          QWidget* parent)
{
    frame->group = new QGroupBox(title, parent);
    frame->group->setCheckable(true);
    frame->group->setChecked(false);
    frame->path = new pathEdit(false, true, fileKind, QString(), errorIfEmpty, frame->group);
    frame->make = new QPushButton(QCoreApplication::translate("calibFrame", "Make"), frame->group);
    // Fixed to the editor's hinted height, so the button lines up with the editor in the row.
    frame->make->setFixedHeight(frame->path->sizeHint().height());
    auto* row = new QHBoxLayout(frame->group);
    row->addWidget(frame->path, 1);
    row->addWidget(frame->make);
}

QString calibFramePath(const calibFrame_t* frame)
{
    return frame->path->lineEdit->text();
}

bool readCalibFrame(calibFrame_t* frame, pyramid_t* buffer, int width, int height, bool threeSamples,
                    const char* caller, int* sensorWidth, int* sensorHeight)
{
    const QString path = calibFramePath(frame);
    // Only a regular file is read: a pipe would block the open (and with it
    // the window) until someone writes to it; a device is never opened.
    if (!regularFileOrMissing(path)) {
        logMessage("%s: not a regular file, '%s'\n", caller, path.toLocal8Bit().constData());
        return false;
    }
    const int kind = getFileType(path);
    // Null without a buffer; bufferFits is then false, so no loader is ever handed a null
    // destination.
    uint16_t* out = buffer ? static_cast<uint16_t*>(buffer->levels[0].data) : nullptr;
    // Negative sizes count as 0, and the product is 64-bit: 8000 x 6000 gives 48,000,000 without
    // int overflow. A product of zero refuses every read.
    const uint64_t pixels = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0));
    // A frame is read only into a buffer of the photo's size.
    const bool bufferFits = out && pixels > 0 && buffer->levels[0].pixelCount >= pixels &&
                            buffer->channels == (threeSamples ? 3 : 1);
    // One sample a pixel is sensor data, which a turned photo has turned
    // back: the frame may have the photo's size either way round. Three
    // samples a pixel are the photo's own pixels.
    const auto fitsSize = [&](int w, int h) {
        // E.g. a 6000 x 4000 photo: with one sample a pixel, a 4000 x 6000 frame fits too; with
        // three, only 6000 x 4000 does.
        return (w == width && h == height) || (!threeSamples && w == height && h == width);
    };
    const auto giveSize = [&](int w, int h) {
        if (sensorWidth)
            *sensorWidth = w;
        if (sensorHeight)
            *sensorHeight = h;
    };
    imageLoader loader(nullptr);
    exifInfo_t info{};
    bool ok = false;
    switch (kind) {
    case FILETYPE_FITS: {
        int w = 0, h = 0, channels = 0;
        // The header is checked before any load, so a frame of the wrong size or channel count
        // never writes into buffer.
        if (!getFITSinfo(&loader, path, &w, &h, nullptr, &channels, nullptr, nullptr) || !fitsSize(w, h) ||
            !bufferFits)
            break;
        // One sample a pixel takes one plane only: a colour file would not fit.
        if (!threeSamples && channels != 1)
            break;
        ok = loadFITS(&loader, path, w, h, out, !threeSamples, 0.0, 0.0, 1.0, nullptr, nullptr, nullptr, &info,
                      nullptr, nullptr, false, false);
        if (ok) {
            frame->info = info;
            frame->infoValid = true;
            giveSize(w, h);
        }
        break;
    }
    case FILETYPE_RAW: {
        if (threeSamples) {
            logMessage("%s: bad image file format %d, '%s'\n", caller, kind, path.toLocal8Bit().constData());
            break;
        }
        // "-D" data is in the sensor's orientation, whatever the photo's.
        int w = 0, h = 0;
        // Unlike FITS and TIFF, a RAW frame records its info as soon as the header reads, even
        // when its size or the buffer is then refused.
        if (getRAWinfo(&loader, path, &w, &h, nullptr, nullptr, &info, nullptr, nullptr, false, false, nullptr, 0)) {
            frame->info = info;
            frame->infoValid = true;
        } else {
            break;
        }
        if (!fitsSize(w, h) || !bufferFits)
            break;
        QString message;
        ok = loadRAW(&loader, QStringList{ QStringLiteral("-D"), path }, w, h, w, h, 1.0, nullptr, out, &message,
                     nullptr, nullptr, -1, nullptr, -1, false, false);
        if (ok)
            giveSize(w, h);
        break;
    }
    case FILETYPE_TIFF: {
        int w = 0, h = 0, bits = 0;
        if (getTIFFinfo(&loader, path, &w, &h, &bits) == 0 || !fitsSize(w, h) || !bufferFits)
            break;
        ok = loadTIFF(&loader, path, out, nullptr, nullptr, nullptr, &info, w, h, !threeSamples) != 0;
        // The strips are released before info is copied into the frame; a failed load stores no
        // info at all.
        freeExifStrips(&info);
        if (ok) {
            frame->info = info;
            frame->infoValid = true;
            giveSize(w, h);
        }
        break;
    }
    default:
        logMessage("%s: bad image file format %d, '%s'\n", caller, kind, path.toLocal8Bit().constData());
        break;
    }
    return ok;
}

bool calibFrameMismatch(int kind, const exifInfo_t& frame, const exifInfo_t& photo)
{
    // Kind 0 is the dark frame; any other kind is compared as a flat, with f-numbers compared
    // exactly, without tolerance.
    if (kind == 0)
        return frame.iso != photo.iso || !isWithinPercent(frame.exposureTime, photo.exposureTime, 5.0);
    return frame.fNumber != photo.fNumber;
}

void clearCalibFrame(calibFrame_t* frame, pyramid_t* buffer)
{
    // The blockers last until the function returns, so neither widget emits signals for the
    // changes below.
    const QSignalBlocker blockGroup(frame->group);
    const QSignalBlocker blockPath(frame->path);
    if (buffer != nullptr && buffer->levels[0].data != nullptr) {
        // Byte count from level 0 alone: pixels x bytes per sample x channels, e.g. 24,000,000 x 2
        // x 1 = 48,000,000.
        const size_t bytes = static_cast<size_t>(buffer->levels[0].pixelCount) *
                             static_cast<size_t>(buffer->bytesPerSample) * static_cast<size_t>(buffer->channels);
        std::memset(buffer->levels[0].data, 0, bytes);
    }
    frame->group->setChecked(false);
    frame->path->checkPath(QString(), true, false);
}

bool isCalibFrameEnabled(const calibFrame_t* frame)
{
    return frame->group->isChecked() && !calibFramePath(frame).isEmpty();
}

QString calibFrameMismatchText(const calibFrame_t* frame, const QString& messageTemplate,
                               const QString& lightImagePath, const exifInfo_t* lightInfo)
{
    // A frame never read, or a photo without info, gives an empty text, which the caller can take
    // as no warning.
    if (frame == nullptr || !frame->infoValid || lightInfo == nullptr)
        return QString();
    // One multi-argument arg(): a '%' inside a path is never taken as a marker.
    return messageTemplate
        .arg(calibFramePath(frame), exposureText(&frame->info), lightImagePath, exposureText(lightInfo));
}

void runCalibFrameMaker(QWidget* parent, processingProject* project, int kind, int sourceFormat, pathEdit* target)
{
    auto* maker = new calibFrameMaker(parent, project, kind, sourceFormat);
    // exec returns 0 on rejection, so only an accepted maker updates target, and only when a
    // target was given. outputPath is read before the maker is deleted.
    if (maker->exec() != 0 && target)
        target->checkPath(maker->outputPath->validDir(true), false, false);
    delete maker;
}
