#include "presets/settingsfile.h"

#include "app/log.h"
#include "app/kneepoints.h"
#include "app/textutil.h"
#include "app/version.h"
#include "core/tonemap/tmsettings.h"
#include "presets/atomicfile.h"

#include <QDomDocument>
#include <QFile>
#include <QLocale>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

QString fixed(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

void setFixed(QDomElement& e, const char* name, double v, int decimals)
{
    e.setAttribute(QLatin1String(name), fixed(v, decimals));
}

void setInt(QDomElement& e, const char* name, qint64 v)
{
    e.setAttribute(QLatin1String(name), QString::number(v));
}

QDomElement addSection(QDomDocument& doc, QDomElement& root, const char* name)
{
    QDomElement e = doc.createElement(QLatin1String(name));
    root.appendChild(e);
    return e;
}

void writeCurve(QDomDocument& doc, QDomElement& root, const char* name, const toneCurve_t& curve)
{
    QDomElement e = addSection(doc, root, name);
    setInt(e, "Type", curve.type);
    if (curve.isDefault) {
        setInt(e, "Count", 0);
        return;
    }
    setInt(e, "Count", curve.points.size());
    for (int i = 0; i < curve.points.size(); ++i) {
        QDomElement p = doc.createElement(QStringLiteral("KneePoint%1").arg(i + 1));
        setFixed(p, "X", curve.points[i]->x(), 3);
        setFixed(p, "Y", curve.points[i]->y(), 3);
        e.appendChild(p);
    }
}

void writeKneePoints(QDomDocument& doc, QDomElement& parent, const QString& prefix,
                     const QList<selKneePoints_t*>& points)
{
    for (int i = 0; i < points.size(); ++i) {
        QDomElement p = doc.createElement(prefix + QString::number(i + 1));
        setFixed(p, "X", points[i]->x, 3);
        setFixed(p, "Y", points[i]->y, 3);
        setFixed(p, "Sigma", points[i]->sigma, 2);
        parent.appendChild(p);
    }
}

// Decimal attributes go through a 32-bit float, as the format always did.
double readReal(const QDomElement& e, const char* name)
{
    bool ok = false;
    const float v = QLocale::c().toFloat(e.attribute(QLatin1String(name)), &ok);
    return ok ? double(v) : 0.0;
}

qint64 readInt(const QDomElement& e, const char* name)
{
    bool ok = false;
    const qint64 v = e.attribute(QLatin1String(name)).toLongLong(&ok, 10);
    return ok ? v : 0;
}

uint8_t readFlag(const QDomElement& e, const char* name)
{
    return readInt(e, name) != 0 ? 1 : 0;
}

// Reads up to settingsFileMaxPoints points from the child nodes starting at
// first; positions without a node give zeros.
QList<selKneePoints_t*> readKneePoints(const QDomElement& e, qint64 first, qint64 count, bool* capped)
{
    QList<selKneePoints_t*> list;
    if (count <= 0)
        return list;
    if (count > settingsFileMaxPoints) {
        *capped = true;
        count = settingsFileMaxPoints;
    }
    const QDomNodeList children = e.childNodes();
    for (qint64 i = 0; i < count; ++i) {
        auto* p = new selKneePoints_t();
        const qint64 pos = first + i;
        if (pos < children.count()) {
            const QDomElement c = children.at(int(pos)).toElement();
            p->x = readReal(c, "X");
            p->y = readReal(c, "Y");
            p->sigma = readReal(c, "Sigma");
        }
        list.append(p);
    }
    return list;
}

void readCurve(const QDomElement& e, toneCurve_t* curve, bool* capped)
{
    curve->type = int32_t(readInt(e, "Type"));
    qint64 count = readInt(e, "Count");
    if (count < 2) {
        curve->setStraight();
        return;
    }
    if (count > settingsFileMaxPoints) {
        *capped = true;
        count = settingsFileMaxPoints;
    }
    const QDomNodeList children = e.childNodes();
    curve->clearPoints();
    for (qint64 i = 0; i < count; ++i) {
        double x = 0.0, y = 0.0;
        if (i < children.count()) {
            const QDomElement c = children.at(int(i)).toElement();
            x = readReal(c, "X");
            y = readReal(c, "Y");
        }
        curve->points.append(new QPointF(x, y));
    }
    curve->isDefault = 0;
}

void readSection(const QDomElement& e, int n, tmSettings_t* s, bool* capped)
{
    const QString name = e.tagName();
    if (name == QLatin1String("GlobalOp")) {
        s->compression = readReal(e, "Compression");
        s->gamma = readReal(e, "Gamma");
    } else if (name == QLatin1String("LocalContrastOp")) {
        s->lcEnabled = readFlag(e, "Enabled");
        s->lcStrength = readReal(e, "Strength");
        s->lcHighlights = readReal(e, "Highlights");
        s->lcShadows = readReal(e, "Shadows");
        s->lcBlackness = readReal(e, "Blackness");
        s->lcRange = readReal(e, "Range");
        s->lcMicro = readReal(e, "Micro");
        s->lcDetails = n > 43 ? readReal(e, "Details") : 0.0;
    } else if (name == QLatin1String("MaskOp")) {
        s->maskEnabled = readFlag(e, "Enabled");
        if (n > 40) {
            s->maskHighlights = readReal(e, "Highlights");
            s->maskShadows = readReal(e, "Shadows");
        } else if (n == 40) {
            s->maskHighlights = s->maskShadows = readReal(e, "Strength");
        }
    } else if (name == QLatin1String("HistogramClip")) {
        s->autoClipping = readFlag(e, "AutoClipping");
        s->whitePoint = s->whiteClipped = readReal(e, "WhitePoint");
        s->blackPoint = s->blackClipped = readReal(e, "BlackPoint");
        if (s->autoClipping) {
            s->blackPointValue = 0.0;
            s->whitePointValue = 1.0;
        } else {
            s->whitePointValue = readReal(e, "WhitePointValue");
            s->blackPointValue = readReal(e, "BlackPointValue");
        }
    } else if (name == QLatin1String("Other")) {
        s->sharpness = readReal(e, "Sharpness");
    } else if (name == QLatin1String("ColorAdjust")) {
        s->color.temperature = readReal(e, "Temperature");
        s->color.tint = readReal(e, "Tint");
        s->color.hue = readReal(e, "Hue");
        s->color.balance = n > 43 ? readReal(e, "Balance") : 1.0;
    } else if (name == QLatin1String("Vignette")) {
        s->vigAmount = readReal(e, "Amount");
        s->vigSmoothness = readReal(e, "Smoothness");
        s->vigSize = readReal(e, "Size");
        s->vigRoundness = readReal(e, "Roundness");
        if (n >= 42) {
            s->vigCenterX = readReal(e, "CenterX");
            s->vigCenterY = readReal(e, "CenterY");
        }
    } else if (name == QLatin1String("LUT")) {
        s->lutFilePath = e.attribute(QStringLiteral("FilePath"));
        s->lutOpacity = readReal(e, "Opacity");
    } else if (name == QLatin1String("Saturation")) {
        s->color.saturation = readReal(e, "Saturation");
        const qint64 b = readInt(e, "BrightnessSelectivePointCount");
        const qint64 h = readInt(e, "HueSelectivePointCount");
        QList<selKneePoints_t*> brightness = readKneePoints(e, 0, b, capped);
        QList<selKneePoints_t*> hues = readKneePoints(e, std::max<qint64>(b, 0), h, capped);
        freeKneePoints(s->color.brightnessSelectivePoints);
        freeKneePoints(s->color.hueSelectivePoints);
        s->color.brightnessSelectivePoints = brightness;
        s->color.hueSelectivePoints = hues;
    } else if (name.startsWith(QLatin1String("Curve"))) {
        if (name == QLatin1String("Curve_R"))
            readCurve(e, &s->curveR, capped);
        else if (name == QLatin1String("Curve_G"))
            readCurve(e, &s->curveG, capped);
        else if (name == QLatin1String("Curve_B"))
            readCurve(e, &s->curveB, capped);
        else
            readCurve(e, &s->curveL, capped);
    }
}

} // namespace

QByteArray settingsFileBytes(const tmSettings_t* s)
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("Brivalosettings"));
    root.setAttribute(QStringLiteral("SettingsFileVersion"), QLatin1String(settingsFileVersionText));
    root.setAttribute(QStringLiteral("ProgramVersion"), QStringLiteral(BRIVALO_VERSION));
    doc.appendChild(root);

    QDomElement e = addSection(doc, root, "GlobalOp");
    setFixed(e, "Compression", s->compression, 2);
    setFixed(e, "Gamma", s->gamma, 2);

    e = addSection(doc, root, "LocalContrastOp");
    setInt(e, "Enabled", s->lcEnabled ? 1 : 0);
    setFixed(e, "Strength", s->lcStrength, 2);
    setFixed(e, "Highlights", s->lcHighlights, 2);
    setFixed(e, "Shadows", s->lcShadows, 2);
    setFixed(e, "Blackness", s->lcBlackness, 2);
    setFixed(e, "Range", s->lcRange, 2);
    setFixed(e, "Micro", s->lcMicro, 2);
    setFixed(e, "Details", s->lcDetails, 2);

    e = addSection(doc, root, "MaskOp");
    setInt(e, "Enabled", s->maskEnabled ? 1 : 0);
    setFixed(e, "Highlights", s->maskHighlights, 2);
    setFixed(e, "Shadows", s->maskShadows, 2);

    e = addSection(doc, root, "HistogramClip");
    setInt(e, "AutoClipping", s->autoClipping ? 1 : 0);
    setFixed(e, "WhitePoint", s->whitePoint, 4);
    setFixed(e, "BlackPoint", s->blackPoint, 4);
    if (!s->autoClipping) {
        setFixed(e, "WhitePointValue", s->whitePointValue, 4);
        setFixed(e, "BlackPointValue", s->blackPointValue, 4);
    }

    e = addSection(doc, root, "Other");
    setFixed(e, "Sharpness", s->sharpness, 2);

    e = addSection(doc, root, "ColorAdjust");
    setFixed(e, "Temperature", s->color.temperature, 3);
    setFixed(e, "Tint", s->color.tint, 3);
    setFixed(e, "Hue", s->color.hue, 3);
    setFixed(e, "Balance", s->color.balance, 3);

    e = addSection(doc, root, "Vignette");
    setFixed(e, "Amount", s->vigAmount, 2);
    setFixed(e, "Smoothness", s->vigSmoothness, 2);
    setFixed(e, "Size", s->vigSize, 2);
    setFixed(e, "Roundness", s->vigRoundness, 2);
    setFixed(e, "CenterX", s->vigCenterX, 6);
    setFixed(e, "CenterY", s->vigCenterY, 6);

    e = addSection(doc, root, "LUT");
    e.setAttribute(QStringLiteral("FilePath"), s->lutFilePath);
    setFixed(e, "Opacity", s->lutOpacity, 2);

    e = addSection(doc, root, "Saturation");
    setFixed(e, "Saturation", s->color.saturation, 2);
    setInt(e, "BrightnessSelectivePointCount", s->color.brightnessSelectivePoints.size());
    setInt(e, "HueSelectivePointCount", s->color.hueSelectivePoints.size());
    writeKneePoints(doc, e, QStringLiteral("BrightnessSelectivePoint"), s->color.brightnessSelectivePoints);
    writeKneePoints(doc, e, QStringLiteral("HueSelectivePoint"), s->color.hueSelectivePoints);

    writeCurve(doc, root, "Curve", s->curveL);
    writeCurve(doc, root, "Curve_R", s->curveR);
    writeCurve(doc, root, "Curve_G", s->curveG);
    writeCurve(doc, root, "Curve_B", s->curveB);

    QByteArray bytes;
    QTextStream stream(&bytes, QIODevice::WriteOnly);
    stream.setCodec("UTF-8");
    doc.save(stream, 4);
    stream.flush();
    return bytes;
}

bool writeSettingsFile(const QString& fileName, const tmSettings_t* settings)
{
    // Not QSaveFile: it commits a file cut short by a partial write.
    const bool ok = writeFileAtomically(fileName, settingsFileBytes(settings));
    if (!ok) {
        printf("Error! Cannot open file for writing: %s\n", fileName.toLocal8Bit().constData());
        fflush(stdout);
    }
    return ok;
}

int settingsVersionNumber(const QString& text)
{
    bool ok = false;
    const float v = QLocale::c().toFloat(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v))
        return 0;
    // The small bias keeps 4.1 at 41 although 4.1f is slightly below it.
    const double n = std::floor(double(v) * 10.0 + 1e-3);
    return int(std::clamp(n, -1e9, 1e9));
}

int readSettingsBytes(const QByteArray& raw, tmSettings_t* target, bool silent)
{
    const int nul = raw.indexOf('\0');
    QString text = QString::fromUtf8(nul >= 0 ? raw.left(nul) : raw);
    if (text.startsWith(QLatin1String("<!--*["))) {
        const int end = raw.indexOf('\n');
        const QString firstLine = QString::fromUtf8(end >= 0 ? raw.left(end + 1) : raw);
        if (!firstLine.isEmpty())
            text.remove(firstLine);
    }

    QDomDocument doc;
    if (!doc.setContent(text, false)) {
        logMessage("Error! Failed to parse XML\n");
        return -1;
    }
    const QDomElement root = doc.elementsByTagName(QStringLiteral("Brivalosettings")).item(0).toElement();
    const int n = root.isNull() ? 0 : settingsVersionNumber(root.attribute(QStringLiteral("SettingsFileVersion")));
    if (n <= 39) {
        logMessage("Unsupported version of settings file\n");
        return 1;
    }

    prepareTmSettingsForParse(target, silent);
    bool capped = false;
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.isElement())
            readSection(node.toElement(), n, target, &capped);
    }
    if (capped)
        logMessage("%s: more than %d points in a list, the rest ignored\n", "loadSettings", settingsFileMaxPoints);
    return 0;
}

int readSettingsFile(const QString& fileName, tmSettings_t* target, bool silent)
{
    logMessage("Loading settings: %s\n", fileName.toUtf8().constData());
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        logMessage("Error! File not found: %s\n", fileName.toUtf8().constData());
        return -1;
    }
    const QByteArray raw = file.readAll();
    file.close();
    return readSettingsBytes(raw, target, silent);
}
