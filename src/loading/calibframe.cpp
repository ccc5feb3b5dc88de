#include "loading/calibframe.h"

#include "app/textutil.h"
#include "core/pyramid.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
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

void buildCalibFrameGroup(calibFrame_t* frame, const QString& title, QWidget* parent)
{
    frame->group = new QGroupBox(title, parent);
    frame->group->setCheckable(true);
    frame->group->setChecked(false);
    frame->path = new QLineEdit(frame->group);
    frame->make = new QPushButton(QCoreApplication::translate("calibFrame", "Make"), frame->group);
    auto* row = new QHBoxLayout(frame->group);
    row->addWidget(frame->path, 1);
    row->addWidget(frame->make);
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
    frame->path->setText(QString());
}

bool isCalibFrameEnabled(const calibFrame_t* frame)
{
    return frame->group->isChecked() && !frame->path->text().isEmpty();
}

QString calibFrameMismatchText(const calibFrame_t* frame, const QString& messageTemplate,
                               const QString& lightImagePath, const exifInfo_t* lightInfo)
{
    if (frame == nullptr || !frame->infoValid || lightInfo == nullptr)
        return QString();
    // One multi-argument arg(): a '%' inside a path is never taken as a marker.
    return messageTemplate
        .arg(frame->path->text(), exposureText(&frame->info), lightImagePath, exposureText(lightInfo));
}
