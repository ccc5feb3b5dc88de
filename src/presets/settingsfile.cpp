/*
 * Turns tone-mapping settings into an XML document and reads them back. settingsFileBytes builds
 * one element per section with fixed-decimal attributes; its output is written atomically to
 * settings files and is also embedded by the project writer. Every read goes through
 * readSettingsChecked, which applies a size cap, decides the encoding, strips one special first
 * line, checks the shape, parses with the DOM and checks the root's version number. Only then does
 * it prepare the target and hand each child element to readSection. The public readers differ only
 * in where the bytes come from and whether a reason or target is wanted; a null target only
 * validates.
 */
#include "presets/settingsfile.h"

#include "app/filebeside.h"
#include "app/log.h"
#include "app/kneepoints.h"
#include "app/textutil.h"
#include "app/version.h"
#include "app/xmlcheck.h"
#include "core/tonemap/tmsettings.h"
#include "presets/atomicfile.h"

#include <QDomDocument>
#include <QFile>
#include <QLocale>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// QString::number does not depend on the locale, matching the QLocale::c() parsing used on read.
// fixed(2.5, 2) gives "2.50".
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

// A default curve is written with Count 0 and no points, which readCurve reads back as a straight
// curve since it treats any count below 2 that way.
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
        // Points are named KneePoint1..N, but readCurve finds them by position among the children,
        // not by name.
        QDomElement p = doc.createElement(QStringLiteral("KneePoint%1").arg(i + 1));
        setFixed(p, "X", curve.points[i]->x(), 3);
        setFixed(p, "Y", curve.points[i]->y(), 3);
        e.appendChild(p);
    }
}

// X and Y keep 3 decimals and Sigma keeps 2. The caller writes brightness points before hue
// points, the order readKneePoints relies on.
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

// Decimal attributes go through a 32-bit float, as the format always did. A
// missing attribute reads as 0; text that is no finite number (NaN, inf,
// a word, a value beyond the float range) leaves the field as it was: such
// a value would turn every result black or white. False for that case.
bool readReal(const QDomElement& e, const char* name, double* value)
{
    const QString text = e.attribute(QLatin1String(name));
    if (text.isEmpty()) {
        *value = 0.0;
        return true;
    }
    bool ok = false;
    const float v = QLocale::c().toFloat(text, &ok);
    if (!ok || !std::isfinite(v)) {
        logMessage("%s: %s %s is not a finite number, the value kept\n", "loadSettings",
                   e.tagName().toUtf8().constData(), name);
        return false;
    }
    *value = double(v);
    return true;
}

// Sets field (and second, when given) from the attribute unless its text is bad.
void setReal(const QDomElement& e, const char* name, double* field, double* second = nullptr)
{
    double v = 0.0;
    if (!readReal(e, name, &v))
        return;
    *field = v;
    // Used where one attribute sets two fields, for example WhitePoint also setting whiteClipped.
    if (second)
        *second = v;
}

// A missing or unparsable attribute reads as 0, in base 10 only.
qint64 readInt(const QDomElement& e, const char* name)
{
    bool ok = false;
    const qint64 v = e.attribute(QLatin1String(name)).toLongLong(&ok, 10);
    return ok ? v : 0;
}

// Any non-zero value becomes 1: "2" gives 1, and "x" gives 0.
uint8_t readFlag(const QDomElement& e, const char* name)
{
    return readInt(e, name) != 0 ? 1 : 0;
}

// Reads up to settingsFileMaxPoints points from the child nodes starting at
// first; positions without a node give zeros.
QList<selKneePoints_t*> readKneePoints(const QDomElement& e, qint64 first, qint64 count, bool* capped)
{
    // The caller owns the returned heap points. capped is only ever set here, never cleared.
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
            // A non-element child such as a comment converts to a null element with no attributes,
            // so readReal treats each value as missing and the point is zeros.
            const QDomElement c = children.at(int(pos)).toElement();
            setReal(c, "X", &p->x);
            setReal(c, "Y", &p->y);
            setReal(c, "Sigma", &p->sigma);
        }
        list.append(p);
    }
    return list;
}

void readCurve(const QDomElement& e, toneCurve_t* curve, bool* capped)
{
    curve->type = int32_t(readInt(e, "Type"));
    qint64 count = readInt(e, "Count");
    // A Count of 0 or 1 gives a straight curve, and any stored points are ignored.
    if (count < 2) {
        curve->setStraight();
        return;
    }
    if (count > settingsFileMaxPoints) {
        *capped = true;
        count = settingsFileMaxPoints;
    }
    const QDomNodeList children = e.childNodes();
    // The old points are cleared only once a curve with at least two points is known to follow.
    curve->clearPoints();
    for (qint64 i = 0; i < count; ++i) {
        double x = 0.0, y = 0.0;
        if (i < children.count()) {
            const QDomElement c = children.at(int(i)).toElement();
            setReal(c, "X", &x);
            setReal(c, "Y", &y);
        }
        curve->points.append(new QPointF(x, y));
    }
    // Marks the curve as custom, so writeCurve writes its points again.
    curve->isDefault = 0;
}

// n is the file's version times ten, from settingsVersionNumber. Several fields exist only from
// some version on, and unknown section names are ignored. Sections may come in any order, and a
// repeated section overwrites the earlier one.
void readSection(const QDomElement& e, int n, tmSettings_t* s, bool* capped)
{
    const QString name = e.tagName();
    if (name == QLatin1String("GlobalOp")) {
        setReal(e, "Compression", &s->compression);
        setReal(e, "Gamma", &s->gamma);
    } else if (name == QLatin1String("LocalContrastOp")) {
        s->lcEnabled = readFlag(e, "Enabled");
        setReal(e, "Strength", &s->lcStrength);
        setReal(e, "Highlights", &s->lcHighlights);
        setReal(e, "Shadows", &s->lcShadows);
        setReal(e, "Blackness", &s->lcBlackness);
        setReal(e, "Range", &s->lcRange);
        setReal(e, "Micro", &s->lcMicro);
        // Files at version 4.3 or below get 0 for Details.
        if (n > 43)
            setReal(e, "Details", &s->lcDetails);
        else
            s->lcDetails = 0.0;
    } else if (name == QLatin1String("MaskOp")) {
        s->maskEnabled = readFlag(e, "Enabled");
        // Version 4.0 had one Strength, which sets both mask fields; later versions store them
        // apart.
        if (n > 40) {
            setReal(e, "Highlights", &s->maskHighlights);
            setReal(e, "Shadows", &s->maskShadows);
        } else if (n == 40) {
            setReal(e, "Strength", &s->maskHighlights, &s->maskShadows);
        }
    } else if (name == QLatin1String("HistogramClip")) {
        s->autoClipping = readFlag(e, "AutoClipping");
        setReal(e, "WhitePoint", &s->whitePoint, &s->whiteClipped);
        setReal(e, "BlackPoint", &s->blackPoint, &s->blackClipped);
        // With auto clipping, the stored point values are ignored and reset to 0 and 1; the writer
        // omits them in that case.
        if (s->autoClipping) {
            s->blackPointValue = 0.0;
            s->whitePointValue = 1.0;
        } else {
            setReal(e, "WhitePointValue", &s->whitePointValue);
            setReal(e, "BlackPointValue", &s->blackPointValue);
        }
    } else if (name == QLatin1String("Other")) {
        setReal(e, "Sharpness", &s->sharpness);
    } else if (name == QLatin1String("ColorAdjust")) {
        setReal(e, "Temperature", &s->color.temperature);
        setReal(e, "Tint", &s->color.tint);
        setReal(e, "Hue", &s->color.hue);
        // Files at version 4.3 or below get a balance of 1.
        if (n > 43)
            setReal(e, "Balance", &s->color.balance);
        else
            s->color.balance = 1.0;
    } else if (name == QLatin1String("Vignette")) {
        setReal(e, "Amount", &s->vigAmount);
        setReal(e, "Smoothness", &s->vigSmoothness);
        setReal(e, "Size", &s->vigSize);
        setReal(e, "Roundness", &s->vigRoundness);
        // Centre attributes are read only from version 4.2 on.
        if (n >= 42) {
            setReal(e, "CenterX", &s->vigCenterX);
            setReal(e, "CenterY", &s->vigCenterY);
        }
    } else if (name == QLatin1String("LUT")) {
        s->lutFilePath = e.attribute(QStringLiteral("FilePath"));
        setReal(e, "Opacity", &s->lutOpacity);
    } else if (name == QLatin1String("Saturation")) {
        setReal(e, "Saturation", &s->color.saturation);
        const qint64 b = readInt(e, "BrightnessSelectivePointCount");
        const qint64 h = readInt(e, "HueSelectivePointCount");
        QList<selKneePoints_t*> brightness = readKneePoints(e, 0, b, capped);
        // Hue points start right after the brightness points; a negative brightness count is
        // treated as 0.
        QList<selKneePoints_t*> hues = readKneePoints(e, std::max<qint64>(b, 0), h, capped);
        // Both new lists are built before the old ones are freed and replaced.
        freeKneePoints(s->color.brightnessSelectivePoints);
        freeKneePoints(s->color.hueSelectivePoints);
        s->color.brightnessSelectivePoints = brightness;
        s->color.hueSelectivePoints = hues;
    } else if (name.startsWith(QLatin1String("Curve"))) {
        // Any other tag starting with "Curve", such as "Curve" itself, fills the luminance curve.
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

// Sections are written in a fixed order with an indent of 4 and encoded as UTF-8 with no trailing
// NUL; a project's padding is handled on read.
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
    // Point values are written only when clipping is manual, matching readSection.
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
    // The failure message goes to stdout, not to logMessage.
    if (!ok) {
        printf("Error! Cannot open file for writing: %s\n", fileName.toLocal8Bit().constData());
        fflush(stdout);
    }
    return ok;
}

// For example, "4.1" gives 41, "4" gives 40, and text that does not parse gives 0. The clamp keeps
// the int conversion defined for a value as large as 1e30.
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

namespace {

// readSettingsBytes with why a file is refused; a null target only checks.
int readSettingsChecked(const QByteArray& raw, tmSettings_t* target, bool silent, QString* reason)
{
    // Shape first: the DOM builder recurses per level, holds the whole tree
    // and expands every entity; it parses the very text checked here.
    xmlShape shape = raw.size() > xmlSettingsMaxBytes ? xmlShape::tooLarge : xmlShape::ok;
    // Return codes: -1 means refused or unparsable, 1 means an unsupported version, and 0 means
    // success.
    QString text;
    if (shape == xmlShape::ok) {
        // The text ends at the first NUL (a project pads its settings). A NUL
        // before any complete markup with more text after it is a wide
        // encoding, which has its mark or is refused.
        const int nul = raw.indexOf('\0');
        // A UTF-16 byte-order mark in either byte order sends the whole input to decodeXml, and
        // the text is cut at its first U+0000.
        const bool wide = raw.startsWith("\xff\xfe") || raw.startsWith("\xfe\xff");
        if (wide) {
            shape = decodeXml(raw, &text);
            const int end = text.indexOf(QChar(0));
            if (end >= 0)
                text.truncate(end);
        } else if (nul >= 0 && raw.lastIndexOf('>', nul) < 0 && raw.size() > nul + 1 && raw.at(nul + 1) != '\0') {
            // For example, UTF-16 without a mark, "<\0?\0...", has a NUL at index 1, no '>' before
            // it and a non-NUL byte after it, so it is refused. A padded "<a/>\0\0" has a '>'
            // first and is cut at the NUL instead.
            shape = xmlShape::encoding;
        } else {
            shape = decodeXml(nul >= 0 ? raw.left(nul) : raw, &text);
        }
    }
    // A first line beginning "<!--*[" is removed together with its newline before the shape check.
    if (shape == xmlShape::ok && text.startsWith(QLatin1String("<!--*["))) {
        const int end = text.indexOf(QLatin1Char('\n'));
        const QString firstLine = end >= 0 ? text.left(end + 1) : text;
        text.remove(firstLine);
    }
    // The remaining shape checks run on exactly the text the parser will receive.
    if (shape == xmlShape::ok)
        shape = checkXmlShape(text, raw.size(), xmlSettingsMaxBytes);
    // A malformed shape is passed on so that the parser's message, with line and column, becomes
    // the reason.
    if (shape != xmlShape::ok && shape != xmlShape::malformed) {
        const QString why = xmlShapeText(shape, xmlSettingsMaxBytes);
        logMessage("Error! Settings file refused: %s\n", why.toUtf8().constData());
        if (reason)
            *reason = why;
        return -1;
    }
    QDomDocument doc;
    QString parseError;
    int line = 0;
    int column = 0;
    if (shape == xmlShape::malformed || !doc.setContent(text, false, &parseError, &line, &column)) {
        logMessage("Error! Failed to parse XML\n");
        if (reason) {
            if (raw.isEmpty())
                *reason = QStringLiteral("empty file");
            else if (parseError.isEmpty())
                *reason = xmlShapeText(xmlShape::malformed, xmlSettingsMaxBytes);
            else
                *reason = QStringLiteral("%1 (line %2, column %3: %4)")
                              .arg(xmlShapeText(xmlShape::malformed, xmlSettingsMaxBytes))
                              .arg(line)
                              .arg(column)
                              .arg(parseError);
        }
        return -1;
    }
    // Takes the first element with this tag anywhere in the document, not only the document
    // element.
    const QDomElement root = doc.elementsByTagName(QStringLiteral("Brivalosettings")).item(0).toElement();
    const int n = root.isNull() ? 0 : settingsVersionNumber(root.attribute(QStringLiteral("SettingsFileVersion")));
    // 39 and below covers files before version 4.0, a missing root and a version that does not
    // parse. This returns 1, not -1.
    if (n <= 39) {
        logMessage("Unsupported version of settings file\n");
        if (reason) {
            if (root.isNull())
                *reason = QStringLiteral("no Brivalosettings element");
            else if (!root.hasAttribute(QStringLiteral("SettingsFileVersion")))
                *reason = QStringLiteral("no SettingsFileVersion");
            else
                *reason = QStringLiteral("unsupported SettingsFileVersion \"%1\"")
                              .arg(root.attribute(QStringLiteral("SettingsFileVersion")));
        }
        return 1;
    }
    // With a null target, a file that passes every check returns 0 and nothing is changed.
    if (!target)
        return 0;

    // The target is prepared only after every check has passed, so a refused file never touches
    // it.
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

int readSettingsFileChecked(const QString& fileName, tmSettings_t* target, bool silent, QString* reason)
{
    logMessage("Loading settings: %s\n", fileName.toUtf8().constData());
    // Only a regular file is opened, through the one opener: it looks before
    // the open, opens without waiting and looks again at what it opened, so a
    // pipe (even one put in place meanwhile) never blocks the read.
    const int fd = openFileAt(AT_FDCWD, QFile::encodeName(fileName), O_RDONLY);
    if (fd < 0) {
        const int error = errno;
        // EISDIR and EINVAL are reported as "not a regular file"; any other errno gives its own
        // text.
        const bool irregular = error == EISDIR || error == EINVAL;
        logMessage(irregular ? "Error! Not a regular file: %s\n" : "Error! File not found: %s\n",
                   fileName.toUtf8().constData());
        if (reason)
            *reason = irregular ? QStringLiteral("not a regular file") : qt_error_string(error);
        return -1;
    }
    QFile file;
    // QFile takes over the descriptor with AutoCloseHandle; only when that fails is it closed
    // here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        logMessage("Error! File not found: %s\n", fileName.toUtf8().constData());
        if (reason)
            *reason = file.errorString();
        return -1;
    }
    QByteArray raw;
    // A false result from readCappedFile is reported as too large.
    if (!readCappedFile(&file, xmlSettingsMaxBytes, &raw)) {
        const QString why = xmlShapeText(xmlShape::tooLarge, xmlSettingsMaxBytes);
        logMessage("Error! Settings file refused: %s\n", why.toUtf8().constData());
        if (reason)
            *reason = why;
        return -1;
    }
    file.close();
    return readSettingsChecked(raw, target, silent, reason);
}

} // namespace

// Works on bytes already in memory, such as a settings blob from a project, and gives no reason.
int readSettingsBytes(const QByteArray& raw, tmSettings_t* target, bool silent)
{
    return readSettingsChecked(raw, target, silent, nullptr);
}

// A failure always yields a non-empty reason, falling back to "cannot be read". On success,
// *reason is set to the empty string.
int readSettingsFile(const QString& fileName, tmSettings_t* target, bool silent, QString* reason)
{
    QString why;
    const int result = readSettingsFileChecked(fileName, target, silent, reason ? &why : nullptr);
    if (reason)
        *reason = result != 0 && why.isEmpty() ? QStringLiteral("cannot be read") : why;
    return result;
}

// The null target means nothing is applied. An empty result means the file is readable and of a
// supported version.
QString settingsFileProblem(const QString& fileName)
{
    QString reason;
    if (readSettingsFileChecked(fileName, nullptr, true, &reason) != 0 && reason.isEmpty())
        reason = QStringLiteral("cannot be read");
    return reason;
}
