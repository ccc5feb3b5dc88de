/*
 * Reads and writes the batch task list: an XML document with an Options element and one numbered
 * element per task, holding the task's settings, preset series, files and calibration frames.
 * taskListDocument builds the bytes and writeTaskListFile stores them, atomically or through a
 * writer installed for tests. readTaskListDocument opens and shape-checks a file before the DOM is
 * built, taskListVersionAccepted checks the format version, and readTaskListOptions and
 * readTaskListTask turn elements back into records. Setting values are read against
 * taskSettingRanges, so a value a control cannot show falls back to that control's first state.
 * presetFileOfName maps preset names to files inside their presets folder.
 */
#include "batch/tasklistfile.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "app/filebeside.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/version.h"
#include "app/xmlcheck.h"
#include "presets/atomicfile.h"
#include "presets/settingsfile.h"

namespace {

// A function-local static, so the hook exists on first use whatever the order of static
// initialisation.
std::function<bool(const QString&, const QByteArray&)>& writerForTests()
{
    static std::function<bool(const QString&, const QByteArray&)> writer;
    return writer;
}

// The manual EV list: "-", "0.00", then 0.33 to 6 in thirds and halves.
constexpr int manualEVentries = 26;

// Booleans are written as 1 and 0, which readOnOff reads back through their 0..1 rows.
QString number(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }
QString number(int value) { return QString::number(value); }
// The shortest text that reads back as the same double.
QString number(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

// The attribute names match the rows of taskSettingRanges that readSettings reads back; SettingsFn
// and PresetName are free text with no row. presetSeries is written separately by
// taskListDocument.
void writeSettings(QXmlStreamWriter& xml, const batchTaskItemSettings_t& s)
{
    xml.writeStartElement(QStringLiteral("Settings"));
    xml.writeAttribute(QStringLiteral("AutoCrop"), number(s.autoCrop));
    xml.writeAttribute(QStringLiteral("AutoAlign"), number(s.autoAlign));
    xml.writeAttribute(QStringLiteral("AutoLensCorrection"), number(s.autoLensCorrection));
    xml.writeAttribute(QStringLiteral("Defringe"), number(s.defringe));
    xml.writeAttribute(QStringLiteral("AutoLensCorrectionMode"), number(int(s.autoLensCorrectionMode)));
    xml.writeAttribute(QStringLiteral("PanoramaMode"), number(s.panoramaMode));
    xml.writeAttribute(QStringLiteral("HdrMethod"), number(int(s.hdrMethod)));
    xml.writeAttribute(QStringLiteral("TrueHDRselectivity"), number(int(s.trueHDRselectivity)));
    xml.writeAttribute(QStringLiteral("Selectivity_HighReject"), number(int(s.selectivityHighReject)));
    xml.writeAttribute(QStringLiteral("Selectivity_LowReject"), number(int(s.selectivityLowReject)));
    xml.writeAttribute(QStringLiteral("ManualEVoption"), number(int(s.manualEVoption)));
    xml.writeAttribute(QStringLiteral("EVAEB"), number(s.evAEB));
    xml.writeAttribute(QStringLiteral("EVauto"), number(s.evAuto));
    xml.writeAttribute(QStringLiteral("SmartMergeStrength"), number(int(s.smartMergeStrength)));
    xml.writeAttribute(QStringLiteral("Deghost"), number(s.deghost));
    xml.writeAttribute(QStringLiteral("DeghostStrength"), number(int(s.deghostStrength)));
    xml.writeAttribute(QStringLiteral("DeghostSmoothness"), number(int(s.deghostSmoothness)));
    xml.writeAttribute(QStringLiteral("DeghostRepairOverUnder"), number(s.deghostRepairOverUnder));
    xml.writeAttribute(QStringLiteral("DeghostBase"), number(int(s.deghostBase)));
    xml.writeAttribute(QStringLiteral("UsePreset"), number(int(s.usePreset)));
    xml.writeAttribute(QStringLiteral("ForceDisableAutoClip"), number(s.forceDisableAutoClip));
    xml.writeAttribute(QStringLiteral("SettingsFn"), s.settingsFn);
    xml.writeAttribute(QStringLiteral("PresetName"), s.presetName);
    xml.writeAttribute(QStringLiteral("SaveHDR"), number(s.saveHDR));
    xml.writeAttribute(QStringLiteral("Denoise"), number(s.denoise));
    xml.writeAttribute(QStringLiteral("DenoiseStrength"), number(int(s.denoiseStrength)));
    xml.writeAttribute(QStringLiteral("DenoiseSoftness"), number(int(s.denoiseSoftness)));
    xml.writeAttribute(QStringLiteral("DenoiseColors"), number(int(s.denoiseColors)));
    xml.writeAttribute(QStringLiteral("LocalContrastOptions-HaloReduction"), number(int(s.haloReduction)));
    xml.writeEndElement();
}

// A linear search of the table by attribute name.
const taskSettingRange_t& rangeOf(const char* name)
{
    for (const taskSettingRange_t& r : taskSettingRanges())
        if (std::strcmp(r.attribute, name) == 0)
            return r;
    // Every attribute read below has its row; reaching here is a typing slip.
    Q_ASSERT_X(false, "rangeOf", name);
    // When assertions are off, an unknown name gets an empty row with range 0..0 and first state
    // 0.
    static const taskSettingRange_t none{"", 0, 0, 0};
    return none;
}

// How readRanged found a value: present and in range, absent or empty, or present but unusable.
enum class readAs { given, missing, outside };

// A value its control cannot show (a hand-edited list) gives the control's
// first state, with a log line; a missing or empty one gives it unlogged.
int readRanged(const QDomElement& e, const char* name, readAs* how = nullptr)
{
    const taskSettingRange_t& r = rangeOf(name);
    const QString text = e.attribute(QLatin1String(name));
    readAs state = readAs::given;
    int value = r.initial;
    // Example for DeghostSmoothness (1 to 10, first state 5): "7" gives 7, "" gives 5 as missing,
    // and "12" or "x" gives 5 as outside, with a log line.
    if (text.isEmpty()) {
        state = readAs::missing;
    } else {
        bool ok = false;
        const int read = text.toInt(&ok);
        if (ok && read >= r.low && read <= r.high) {
            value = read;
        } else {
            state = readAs::outside;
            logMessage("%s: %s=\"%s\" is outside %d to %d, read as %d\n", "readSettings", name,
                       text.toUtf8().constData(), r.low, r.high, r.initial);
        }
    }
    if (how)
        *how = state;
    return value;
}

// Any nonzero in-range value means on; an unusable value gives the first state, so AutoCrop="7"
// reads as on.
bool readOnOff(const QDomElement& e, const char* name) { return readRanged(e, name) != 0; }

batchTaskItemSettings_t readSettings(const QDomElement& e)
{
    batchTaskItemSettings_t s;
    s.autoCrop = readOnOff(e, "AutoCrop");
    s.autoAlign = readOnOff(e, "AutoAlign");
    s.autoLensCorrection = readOnOff(e, "AutoLensCorrection");
    s.defringe = readOnOff(e, "Defringe");
    s.autoLensCorrectionMode = readRanged(e, "AutoLensCorrectionMode");
    s.panoramaMode = readOnOff(e, "PanoramaMode");
    s.hdrMethod = readRanged(e, "HdrMethod");
    s.trueHDRselectivity = readRanged(e, "TrueHDRselectivity");
    s.selectivityHighReject = readRanged(e, "Selectivity_HighReject");
    s.selectivityLowReject = readRanged(e, "Selectivity_LowReject");
    readAs manualEV = readAs::given;
    // The read state is kept so that an unusable EV choice can override the two flags read next.
    s.manualEVoption = readRanged(e, "ManualEVoption", &manualEV);
    s.evAEB = readOnOff(e, "EVAEB");
    s.evAuto = readOnOff(e, "EVauto");
    // No manual value to stand for: the values are estimated ("Auto").
    if (manualEV == readAs::outside) {
        s.evAEB = false;
        s.evAuto = true;
    }
    s.smartMergeStrength = readRanged(e, "SmartMergeStrength");
    s.deghost = readOnOff(e, "Deghost");
    s.deghostStrength = readRanged(e, "DeghostStrength");
    s.deghostSmoothness = readRanged(e, "DeghostSmoothness");
    s.deghostRepairOverUnder = readOnOff(e, "DeghostRepairOverUnder");
    s.deghostBase = readRanged(e, "DeghostBase");
    readAs source = readAs::given;
    // Source 0 is a custom settings file, 1 a named preset and 2 a series, as unreadableSources
    // and readTaskListTask treat them.
    s.usePreset = uint8_t(readRanged(e, "UsePreset", &source));
    s.forceDisableAutoClip = readOnOff(e, "ForceDisableAutoClip");
    // The path and name are taken as written; whether they exist is checked later, in
    // readTaskListTask.
    s.settingsFn = e.attribute(QStringLiteral("SettingsFn"));
    s.presetName = e.attribute(QStringLiteral("PresetName"));
    // A source the list does not name readably is the default preset.
    if (source == readAs::outside || (source == readAs::missing && s.presetName.isEmpty()))
        s.presetName = QStringLiteral("default *");
    s.saveHDR = readOnOff(e, "SaveHDR");
    s.denoise = readOnOff(e, "Denoise");
    s.denoiseStrength = readRanged(e, "DenoiseStrength");
    s.denoiseSoftness = readRanged(e, "DenoiseSoftness");
    s.denoiseColors = readRanged(e, "DenoiseColors");
    s.haloReduction = readRanged(e, "LocalContrastOptions-HaloReduction");
    return s;
}

// Child elements in document order; text and other non-element nodes are skipped.
QList<QDomElement> childElements(const QDomElement& parent)
{
    QList<QDomElement> list;
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        list.append(e);
    return list;
}

// One path component that cannot leave its folder.
bool plainComponent(const QString& part)
{
    // Empty parts, "." and "..", and any part holding either slash are rejected, so a part joined
    // to a folder names an entry directly inside it.
    return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..") &&
           !part.contains(QLatin1Char('\\')) && !part.contains(QLatin1Char('/'));
}

QString userPresetsFolder()
{
    // The user folder comes from globalOptions; when none is set, an empty string is used in its
    // place.
    return (globalOptions ? globalOptions->userFolder : QString()) + QStringLiteral("/presets");
}

// The files the run will read for the task's source that exist but cannot
// be loaded, each once.
QList<unreadableSettings_t> unreadableSources(const batchTaskItemSettings_t& s, settingsFileChecks_t* checks)
{
    // Which files are read depends on the source: the custom file, the named preset's file, or
    // each series entry (the default preset when the series is empty).
    QStringList files;
    if (s.usePreset == 0) {
        files.append(s.settingsFn);
    } else if (s.usePreset == 1) {
        files.append(presetFileOfName(s.presetName));
    } else {
        const QStringList series = s.presetSeries.isEmpty() ? QStringList{QStringLiteral("default *")} : s.presetSeries;
        for (const QString& name : series)
            files.append(presetFileOfName(name));
    }
    // A preset named twice in a series is checked and reported once.
    files.removeDuplicates();
    settingsFileChecks_t local;
    // When the caller passes checks, results persist across tasks, so a file shared by many tasks
    // is probed once.
    settingsFileChecks_t& known = checks ? *checks : local;
    QList<unreadableSettings_t> found;
    for (const QString& file : files) {
        // Gone ones are the missing case, handled before; anything else in
        // their place (a folder, a pipe) is named with why it cannot be read.
        if (file.isEmpty() || !QFileInfo::exists(file))
            continue;
        auto it = known.constFind(file);
        if (it == known.constEnd())
            it = known.insert(file, settingsFileProblem(file));
        // An empty problem text means the file can be loaded; only nonempty texts are reported.
        if (!it.value().isEmpty())
            found.append({file, it.value()});
    }
    return found;
}

} // namespace

// Each row holds an attribute name, its lowest value, its highest value and its first state;
// readRanged falls back to the first state for missing and unusable values.
const QList<taskSettingRange_t>& taskSettingRanges()
{
    // The controls: lens-correction modes 1 to 7 (starting at 5), the merge
    // methods, the selectivity choices and its reject spin boxes (0 to 3), the
    // Smart Merge strength (0 to 5, starts at 1), the ghost-removal strength
    // (0 to 9) and smoothness (1 to 10), its base photo choices (0 to 3), the
    // tone-mapping source (custom file, preset, series), the noise filter's
    // strength and softness (1 to 10, start at 2) and colours (0 to 10).
    static const QList<taskSettingRange_t> ranges{
        {"AutoCrop", 0, 1, 1},
        {"AutoAlign", 0, 1, 0},
        {"AutoLensCorrection", 0, 1, 0},
        {"Defringe", 0, 1, 0},
        {"AutoLensCorrectionMode", 1, 7, 5},
        {"PanoramaMode", 0, 1, 0},
        {"HdrMethod", 0, 2, 0},
        {"TrueHDRselectivity", 0, 3, 0},
        {"Selectivity_HighReject", 0, 3, 0},
        {"Selectivity_LowReject", 0, 3, 0},
        {"ManualEVoption", 0, manualEVentries - 1, 0},
        {"EVAEB", 0, 1, 0},
        {"EVauto", 0, 1, 0},
        {"SmartMergeStrength", 0, 5, 1},
        {"Deghost", 0, 1, 0},
        {"DeghostStrength", 0, 9, 4},
        {"DeghostSmoothness", 1, 10, 5},
        {"DeghostRepairOverUnder", 0, 1, 0},
        {"DeghostBase", 0, 3, 0},
        {"UsePreset", 0, 2, 1},
        {"ForceDisableAutoClip", 0, 1, 0},
        {"SaveHDR", 0, 1, 0},
        {"Denoise", 0, 1, 0},
        {"DenoiseStrength", 1, 10, 2},
        {"DenoiseSoftness", 1, 10, 2},
        {"DenoiseColors", 0, 10, 0},
        {"LocalContrastOptions-HaloReduction", 0, 1, 0},
    };
    return ranges;
}

// Tasks are written as Task1, Task2 and so on in list order, and presets and files are numbered
// the same way inside a task; the reader walks children by position and never looks at the
// numbers.
QByteArray taskListDocument(const batchListOptions_t& o, const QList<batchListTask_t>& tasks)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(4);
    xml.writeStartElement(QStringLiteral("Brivalobatch"));
    // Version 4.3 is above the lowest version taskListVersionAccepted takes.
    xml.writeAttribute(QStringLiteral("BatchListFileVersion"), QStringLiteral("4.3"));
    xml.writeAttribute(QStringLiteral("ProgramVersion"), QStringLiteral(BRIVALO_VERSION));

    xml.writeStartElement(QStringLiteral("Options"));
    xml.writeAttribute(QStringLiteral("SaveToDirectory"), o.saveToDirectory);
    xml.writeAttribute(QStringLiteral("SavePolicy"), number(o.savePolicy));
    xml.writeAttribute(QStringLiteral("SkipExisting"), number(o.skipExisting));
    xml.writeAttribute(QStringLiteral("RawColorSpace"), number(o.rawColorSpace));
    xml.writeAttribute(QStringLiteral("RawWhiteBalance"), number(o.rawWhiteBalance));
    xml.writeAttribute(QStringLiteral("RawNoiseFiltering"), number(o.rawNoiseFiltering));
    xml.writeAttribute(QStringLiteral("RawNoiseFilteringWavelet"), number(o.rawNoiseFilteringWavelet));
    xml.writeAttribute(QStringLiteral("RawNoiseFilteringMedian"), number(o.rawNoiseFilteringMedian));
    xml.writeAttribute(QStringLiteral("RawOther"), number(o.rawOther));
    xml.writeAttribute(QStringLiteral("RawRecoverHighlights"), number(o.rawRecoverHighlights));
    xml.writeAttribute(QStringLiteral("RawAutoBrighten"), number(o.rawAutoBrighten));
    xml.writeAttribute(QStringLiteral("RawBrightness"), number(o.rawBrightness));
    xml.writeAttribute(QStringLiteral("RawContrast"), number(o.rawContrast));
    xml.writeAttribute(QStringLiteral("HdrColorSpace"), number(o.hdrColorSpace));
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("Tasks"));
    for (int t = 0; t < tasks.size(); t++) {
        const batchListTask_t& task = tasks[t];
        xml.writeStartElement(QStringLiteral("Task%1").arg(t + 1));
        xml.writeAttribute(QStringLiteral("Name"), task.name);
        writeSettings(xml, task.settings);
        xml.writeStartElement(QStringLiteral("PresetSeries"));
        for (int p = 0; p < task.settings.presetSeries.size(); p++) {
            xml.writeEmptyElement(QStringLiteral("Preset%1").arg(p + 1));
            xml.writeAttribute(QStringLiteral("Name"), task.settings.presetSeries[p]);
        }
        xml.writeEndElement();
        xml.writeStartElement(QStringLiteral("Files"));
        for (int f = 0; f < task.files.size(); f++) {
            xml.writeEmptyElement(QStringLiteral("File%1").arg(f + 1));
            xml.writeAttribute(QStringLiteral("Path"), task.files[f]);
        }
        xml.writeEndElement();
        xml.writeStartElement(QStringLiteral("RawOptions"));
        // Both frame elements are always written, with an empty Path when no frame is set.
        xml.writeEmptyElement(QStringLiteral("DarkFrame"));
        xml.writeAttribute(QStringLiteral("Path"), task.darkFramePath);
        xml.writeEmptyElement(QStringLiteral("FlatFrame"));
        xml.writeAttribute(QStringLiteral("Path"), task.flatFramePath);
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    // Auto-formatting starts the first element on a new line.
    if (bytes.startsWith('\n'))
        bytes.remove(0, 1);
    // A trailing newline is added when the writer leaves none.
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    return bytes;
}

// With a test writer installed, nothing reaches the disk through this function.
bool writeTaskListFile(const QString& path, const QByteArray& bytes)
{
    if (writerForTests())
        return writerForTests()(path, bytes);
    return writeFileAtomically(path, bytes);
}

// An empty function restores the atomic write.
void setTaskListWriterForTests(std::function<bool(const QString&, const QByteArray&)> writer)
{
    writerForTests() = std::move(writer);
}

// The suffix check ignores case: "a.BVTX" stays as it is, while "a.xml" becomes "a.xml.bvtx".
QString taskListFileName(const QString& chosen)
{
    if (QFileInfo(chosen).suffix().toLower() != QLatin1String("bvtx"))
        return chosen + QStringLiteral(".bvtx");
    return chosen;
}

bool readTaskListDocument(const QString& path, QDomDocument* doc, bool* notRegular)
{
    if (notRegular)
        *notRegular = false;
    // Through the one opener: it looks before the open, opens without waiting
    // and looks again, so a pipe without a writer never blocks the window.
    const int fd = openFileAt(AT_FDCWD, QFile::encodeName(path), O_RDONLY);
    if (fd < 0) {
        // errno is saved at once, before logging can change it.
        const int error = errno;
        // These two errors are taken as a folder or another non-regular entry; any other failure
        // returns false without a log line.
        if (error == EISDIR || error == EINVAL) {
            logMessage("Error! Task list refused: %s: not a regular file\n", path.toUtf8().constData());
            if (notRegular)
                *notRegular = true;
        }
        return false;
    }
    QFile file;
    // Once open succeeds, QFile owns fd and closes it; on failure fd is closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    // Shape first: the DOM builder recurses per level, holds the whole tree
    // and expands every entity; it parses the very text checked here.
    QByteArray bytes;
    QString text;
    xmlShape shape = xmlShape::tooLarge;
    // A failed capped read is reported as too large.
    if (readCappedFile(&file, xmlTaskListMaxBytes, &bytes))
        shape = checkXmlShape(bytes, xmlTaskListMaxBytes, &text);
    file.close();
    // The raw bytes are freed before the DOM is built from the checked text.
    bytes.clear();
    if (shape != xmlShape::ok) {
        logMessage("Error! Task list refused: %s: %s\n", path.toUtf8().constData(),
                   xmlShapeText(shape, xmlTaskListMaxBytes).toUtf8().constData());
        return false;
    }
    // Also false, without a log line, when the DOM parser rejects the text.
    return doc->setContent(text);
}

// Only the first root element with that name is looked at.
bool taskListVersionAccepted(const QDomDocument& doc)
{
    const QDomNodeList roots = doc.elementsByTagName(QStringLiteral("Brivalobatch"));
    if (roots.isEmpty())
        return false;
    bool ok = false;
    // A missing, non-numeric or non-finite version is refused.
    const float version = roots.at(0).toElement().attribute(QStringLiteral("BatchListFileVersion")).toFloat(&ok);
    if (!ok || !std::isfinite(version))
        return false;
    const float tenfold = version * 10.0f;
    // Tenfold values at or above this bound return true before the conversion to int.
    if (tenfold >= 2147483520.0f)
        return true;
    // The value is truncated: 4.0 gives 40 and is accepted, while 3.9 and 3.95 give 39 and are
    // refused.
    return int(tenfold) > 39;
}

batchListOptions_t readTaskListOptions(const QDomElement& e)
{
    batchListOptions_t o;
    auto integer = [&e](const char* name) { return e.attribute(QLatin1String(name)).toInt(); };
    // NaN or infinity read as absent: the record's default with a log line.
    auto finite = [](const char* name, double v) {
        if (std::isfinite(v))
            return v;
        logMessage("%s: %s is not a finite number, read as 0\n", "readTaskListOptions", name);
        return 0.0;
    };
    auto real = [&e, &finite](const char* name) { return finite(name, e.attribute(QLatin1String(name)).toDouble()); };
    o.saveToDirectory = e.attribute(QStringLiteral("SaveToDirectory"));
    o.savePolicy = integer("SavePolicy");
    o.skipExisting = integer("SkipExisting") != 0;
    o.rawColorSpace = integer("RawColorSpace");
    o.rawWhiteBalance = integer("RawWhiteBalance");
    o.rawNoiseFiltering = integer("RawNoiseFiltering") != 0;
    // The wavelet and median amounts are cut toward zero to whole numbers.
    o.rawNoiseFilteringWavelet = std::trunc(real("RawNoiseFilteringWavelet"));
    o.rawNoiseFilteringMedian = std::trunc(real("RawNoiseFilteringMedian"));
    o.rawOther = integer("RawOther") != 0;
    o.rawRecoverHighlights = integer("RawRecoverHighlights") != 0;
    o.rawAutoBrighten = integer("RawAutoBrighten") != 0;
    // Brightness and contrast are parsed as float, so only float precision survives the widening
    // to double.
    o.rawBrightness = finite("RawBrightness", double(e.attribute(QStringLiteral("RawBrightness")).toFloat()));
    o.rawContrast = finite("RawContrast", double(e.attribute(QStringLiteral("RawContrast")).toFloat()));
    o.hdrColorSpace = integer("HdrColorSpace");
    return o;
}

// Returns false only when a listed file cannot be found; a missing preset or settings file is
// replaced by the default preset and reported through missingPreset instead.
bool readTaskListTask(const QDomElement& task, const QString& listFolder, batchListTask_t* out, bool* missingPreset,
                      QList<unreadableSettings_t>* unreadable, settingsFileChecks_t* checks)
{
    *out = batchListTask_t();
    *missingPreset = false;
    out->name = task.attribute(QStringLiteral("Name"));
    bool seriesPresetMissing = false;

    // Children are taken in document order; a repeated Settings element replaces the earlier one,
    // while repeated PresetSeries and Files elements add to it.
    for (const QDomElement& child : childElements(task)) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("Settings")) {
            // readSettings builds a fresh record, so any series gathered from an earlier
            // PresetSeries element is saved and put back.
            const QStringList series = out->settings.presetSeries;
            out->settings = readSettings(child);
            out->settings.presetSeries = series;
        } else if (tag == QLatin1String("PresetSeries")) {
            for (const QDomElement& preset : childElements(child)) {
                const QString name = preset.attribute(QStringLiteral("Name"));
                // Series entries that do not exist are dropped, not replaced; for those, the log
                // line names the built-in default preset file.
                const bool found = presetExists(name);
                logMessage("p = %s, getPresetPath(p) = %s\n", name.toLocal8Bit().constData(),
                           (found ? presetFileOfName(name) : builtInDefaultPresetFile()).toLocal8Bit().constData());
                if (found)
                    out->settings.presetSeries.append(name);
                else
                    seriesPresetMissing = true;
            }
        } else if (tag == QLatin1String("Files")) {
            const QList<QDomElement> files = childElements(child);
            QStringList found;
            for (const QDomElement& file : files) {
                const QString path = file.attribute(QStringLiteral("Path"));
                // A path that is no longer a regular file is tried by its bare name in the list's
                // own folder: /old/a.tif, in a list stored in /new, becomes /new/a.tif.
                if (!path.isEmpty() && QFileInfo(path).isFile()) {
                    found.append(path);
                    continue;
                }
                const QString fileName = QFileInfo(path).fileName();
                const QString beside = listFolder + QLatin1Char('/') + fileName;
                if (!fileName.isEmpty() && QFileInfo(beside).isFile())
                    found.append(beside);
            }
            // A single file that cannot be found anywhere rejects the whole task.
            if (found.size() != files.size())
                return false;
            out->files.append(found);
        } else if (tag == QLatin1String("RawOptions")) {
            for (const QDomElement& frame : childElements(child)) {
                if (frame.tagName() == QLatin1String("DarkFrame"))
                    out->darkFramePath = frame.attribute(QStringLiteral("Path"));
                else if (frame.tagName() == QLatin1String("FlatFrame"))
                    out->flatFramePath = frame.attribute(QStringLiteral("Path"));
            }
        }
    }

    batchTaskItemSettings_t& s = out->settings;
    // Only whether the preset or file exists is checked here; whether it can be loaded is left to
    // unreadableSources.
    if (s.usePreset == 1) {
        if (!presetExists(s.presetName)) {
            *missingPreset = true;
            s.presetName = QStringLiteral("default *");
        }
    } else if (s.usePreset == 0) {
        // A custom source without an existing settings file is switched to the default preset.
        if (s.settingsFn.isEmpty() || !QFileInfo::exists(s.settingsFn)) {
            *missingPreset = true;
            s.usePreset = 1;
            s.presetName = QStringLiteral("default *");
        }
    } else if (seriesPresetMissing) {
        *missingPreset = true;
    }
    if (unreadable)
        *unreadable = unreadableSources(s, checks);
    return true;
}

// The file is shown as an absolute path in native separators, followed by the reason.
QString unreadableSettingsText(const QString& file, const QString& reason)
{
    return QCoreApplication::translate("batch", "Cannot load the settings file: %1").arg(absoluteNativePath(file)) +
           QStringLiteral(": ") + reason;
}

// Empty, regular and absent paths give no problem here; only an existing non-regular entry, such
// as a folder, is reported.
QString calibFrameProblem(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || info.isFile() || !info.exists())
        return QString();
    return QStringLiteral("not a regular file");
}

QString unusableFrameText(bool dark, const QString& file)
{
    const QString text = dark ? QCoreApplication::translate("batch", "Cannot load the dark frame: %1")
                              : QCoreApplication::translate("batch", "Cannot load the flat frame: %1");
    return text.arg(absoluteNativePath(file));
}

// Names ending in " *" are built in: "last used *" maps to ___last in the user presets folder, and
// the others to the built-in folder. Any other name maps into the user presets folder, so
// "Portraits/soft" gives <user>/presets/Portraits/soft.bvsx. An unusable component gives an empty
// path.
QString presetFileOfName(const QString& name)
{
    QString folder;
    QString base;
    if (name.endsWith(QLatin1String(" *"))) {
        const QString rest = name.left(name.size() - 2);
        if (rest == QLatin1String("last used")) {
            folder = userPresetsFolder();
            base = QStringLiteral("___last");
        } else if (plainComponent(rest)) {
            folder = builtInPresetsFolder();
            base = rest;
        }
    } else {
        const QStringList parts = name.split(QLatin1Char('/'));
        // At most one slash is allowed: a single subfolder and a name.
        bool plain = parts.size() <= 2;
        for (const QString& part : parts)
            plain = plain && plainComponent(part);
        if (plain) {
            folder = userPresetsFolder();
            base = name;
        }
    }
    if (base.isEmpty())
        return QString();
    // The name becomes the file's base, with .bvsx appended.
    return QStringLiteral("%1/%2.bvsx").arg(folder, base);
}

bool presetExists(const QString& name)
{
    // Only looked at, never opened: a pipe in its place would block the open.
    const QString file = presetFileOfName(name);
    // An empty path, which comes from an unusable name, never counts as existing.
    return !file.isEmpty() && QFileInfo::exists(file);
}

// Any unknown or unusable name falls back to the built-in default preset file.
QString presetPathForName(const QString& name)
{
    return presetExists(name) ? presetFileOfName(name) : builtInDefaultPresetFile();
}

// At most ten names are listed, then an ellipsis item, so twelve names give ten items and "...";
// the names go into the markup as they are.
QString taskNameList(const QStringList& names)
{
    QString list = QStringLiteral("<ul>");
    for (int i = 0; i < names.size() && i < 10; i++)
        list += QStringLiteral("<li>") + names[i] + QStringLiteral("</li>");
    if (names.size() > 10)
        list += QStringLiteral("<li>...</li>");
    list += QStringLiteral("</ul>");
    return list;
}
