#include "loading/calibframe.h"

#include "app/log.h"
#include "app/textutil.h"
#include "core/pyramid.h"
#include "widgets/pathedit.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSizePolicy>
#include <QPushButton>
#include <QSignalBlocker>

#include <charconv>
#include <cstring>

namespace {

// Shortest text that reads back as the same float.
QString shortestFloat(float value)
{
    char buf[64];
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
    frame->make->setFixedHeight(frame->path->sizeHint().height());
    auto* row = new QHBoxLayout(frame->group);
    row->addWidget(frame->path, 1);
    row->addWidget(frame->make);
}

QString calibFramePath(const calibFrame_t* frame)
{
    return frame->path->lineEdit->text();
}

bool readCalibFrame(calibFrame_t* frame, pyramid_t* buffer, const char* caller)
{
    (void)buffer;
    frame->infoValid = false;
    logMessage("%s: calibration frames cannot be read in this version, '%s'\n", caller,
               calibFramePath(frame).toLocal8Bit().constData());
    return false;
}

void clearCalibFrame(calibFrame_t* frame, pyramid_t* buffer)
{
    const QSignalBlocker blockGroup(frame->group);
    const QSignalBlocker blockPath(frame->path);
    if (buffer != nullptr && buffer->levels[0].data != nullptr) {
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
    if (frame == nullptr || !frame->infoValid || lightInfo == nullptr)
        return QString();
    // One multi-argument arg(): a '%' inside a path is never taken as a marker.
    return messageTemplate
        .arg(calibFramePath(frame), exposureText(&frame->info), lightImagePath, exposureText(lightInfo));
}
