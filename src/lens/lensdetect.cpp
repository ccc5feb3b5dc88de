#include "lens/lensdetect.h"

#include "app/cnumbers.h"
#include "app/log.h"
#include "core/project.h"
#include "lens/lenscalib.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

double modelSimilarity(const QString& maker, const QString& model, const QString& text)
{
    const QStringList a = model.toLower().split(QLatin1Char(' '));
    const QStringList b = text.toLower().split(QLatin1Char(' '));
    QSet<QString> u;
    for (const QString& w : a)
        u.insert(w);
    for (const QString& w : b)
        u.insert(w);
    int c = 0;
    if (a.size() > b.size()) {
        for (const QString& w : a)
            if (b.contains(w))
                ++c;
    } else {
        for (const QString& w : b)
            if (a.contains(w))
                ++c;
    }
    double score = double(c) / double(u.size()) + double(c) / double(b.size());
    if (b.contains(maker.toLower()))
        score += 0.5;
    return score;
}

namespace {

// The "%d" conversion of sscanf: optional white space, sign, digits.
bool scanInt(const char*& p, int* out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (end == p)
        return false;
    *out = int(std::clamp<long>(v, INT_MIN, INT_MAX));
    p = end;
    return true;
}

// "%lf" in the C locale.
bool scanDouble(const char*& p, double* out)
{
    char* end = nullptr;
    const double v = cStrtod(p, &end);
    if (end == p)
        return false;
    *out = v;
    p = end;
    return true;
}

int truncToInt(double v)
{
    if (!(v > double(INT_MIN) - 1.0 && v < double(INT_MAX) + 1.0))
        return 0;
    return int(std::trunc(v));
}

} // namespace

bool focalRangeFromName(QString name, int& minFocal, int& maxFocal)
{
    name.remove(QLatin1Char(' '));
    const int mm = name.indexOf(QLatin1String("mm"));
    QString collected;
    if (mm > 0) {
        int i = mm - 1;
        while (i >= 0) {
            const QChar ch = name.at(i);
            if (ch.unicode() > 0xFF)
                break;
            if (!((ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || ch == QLatin1Char('-') ||
                  ch == QLatin1Char('.')))
                break;
            --i;
        }
        collected = name.mid(i + 1, mm - i - 1);
    }
    if (collected.startsWith(QLatin1Char('.')))
        collected.remove(0, 1);
    if (collected.isEmpty())
        return false;
    const QByteArray bytes = collected.toLatin1();
    if (collected.contains(QLatin1Char('-'))) {
        {
            const char* p = bytes.constData();
            int a = 0, b = 0;
            if (scanInt(p, &a) && *p == '-' && (++p, scanInt(p, &b))) {
                minFocal = a;
                maxFocal = b;
                return true;
            }
        }
        const char* p = bytes.constData();
        double a = 0, b = 0;
        if (scanDouble(p, &a) && *p == '-' && (++p, scanDouble(p, &b))) {
            minFocal = truncToInt(a);
            maxFocal = truncToInt(b);
            return true;
        }
        return false;
    }
    {
        const char* p = bytes.constData();
        int a = 0;
        if (scanInt(p, &a)) {
            minFocal = maxFocal = a;
            return true;
        }
    }
    const char* p = bytes.constData();
    double a = 0;
    if (scanDouble(p, &a)) {
        minFocal = maxFocal = truncToInt(a);
        return true;
    }
    return false;
}

namespace {

struct candidate_t {
    int index;
    double score;
};

template <typename R>
int preferenceRank(const R& r)
{
    return 2 * int(r.userEntry) + int(r.favourite);
}

template <typename R>
void logRows(const char* title, const QList<candidate_t>& list, const QList<R>& records,
             QString (*makerOf)(const R&))
{
    logMessage("%s", title);
    for (const candidate_t& c : list) {
        const R& r = records[c.index];
        logMessage("-   i=%d, s=%lf, fav/user=%d/%d, cf=%lf, %s, %s\n", c.index, c.score * 1000.0, int(r.favourite),
                   int(r.userEntry), r.cropfactor, makerOf(r).toLatin1().constData(),
                   r.model.toLatin1().constData());
    }
}

QString cameraMaker(const lensfunCamera_t& c)
{
    return c.maker;
}
QString lensMaker(const lensfunLens_t& l)
{
    return l.maker;
}

// The leading run of equal top scores, sorted by preference rank with the
// exchange sort that keeps the highest index first among equal ranks.
template <typename R>
QList<candidate_t> topCandidates(const QList<candidate_t>& bestList, const QList<R>& records)
{
    QList<candidate_t> list2;
    for (int i = 0; i < bestList.size(); ++i) {
        if (i > 0 && bestList[i].score != bestList[i - 1].score)
            break;
        list2.append(bestList[i]);
    }
    for (int u = 0; u < list2.size(); ++u)
        for (int v = u; v < list2.size(); ++v)
            if (preferenceRank(records[list2[u].index]) < preferenceRank(records[list2[v].index]))
                std::swap(list2[u], list2[v]);
    return list2;
}

// The score of a database lens against the metadata's lens name for an
// interchangeable-lens camera: word overlap, then the focal range read from
// both names (+1, +2 for a user entry or favourite, -2 when they differ).
struct lensNameScorer_t {
    QString name;
    bool known = false;
    bool hasRange = false;
    int nameMin = 0, nameMax = 0;

    explicit lensNameScorer_t(const QString& lensName) : name(lensName)
    {
        known = !lensName.toLower().contains(QLatin1String("unknown"));
        hasRange = focalRangeFromName(lensName, nameMin, nameMax);
    }

    double score(const lensfunLens_t& l) const
    {
        if (!known)
            return 0.0;
        double s = modelSimilarity(l.maker, l.model, name);
        int modelMin = 0, modelMax = 0;
        if (hasRange && focalRangeFromName(l.model, modelMin, modelMax)) {
            if (nameMin == modelMin && nameMax == modelMax && modelMin != 0 && modelMax != 0 && nameMax != 0) {
                s += 1.0;
                if (l.userEntry || l.favourite)
                    s += 1.0;
            } else {
                s -= 2.0;
            }
        }
        if (hasRange)
            s = std::max(s, 0.0);
        return s;
    }
};

} // namespace

bool findBestCamera(processingProject& project, QString cameraModel, int& bestIndex, int& fullFrameIndex,
                    bool searchAll, double* bestScore)
{
    const lensfunDb* db = project.lensDb;
    if (!db)
        return false;
    const QList<lensfunCamera_t>& cameras = db->cameras;
    QList<candidate_t> bestList;
    double best = 0.0;
    for (int i = 0; i < cameras.size(); ++i) {
        const lensfunCamera_t& c = cameras[i];
        const double s = modelSimilarity(c.makerNormalised, c.model, cameraModel);
        if (s > 0.0 && s >= best && (searchAll || c.userEntry || c.favourite)) {
            bestList.prepend({i, s});
            best = s;
        }
        if (c.model.compare(QLatin1String("Crop-factor 1.0 (Full Frame)"), Qt::CaseInsensitive) == 0)
            fullFrameIndex = i;
    }
    if (bestList.isEmpty())
        return false;
    const QList<candidate_t> list2 = topCandidates(bestList, cameras);
    bestIndex = list2.first().index;
    if (bestScore)
        *bestScore = list2.first().score;
    logRows("*** bestList:\n", bestList, cameras, &cameraMaker);
    logRows("*** bestList2:\n", list2, cameras, &cameraMaker);
    logMessage("SELECTED ID: %d\n", bestIndex);
    return true;
}

bool findBestLens(processingProject& project, const lensfunCamera_t& camera, QString cameraModel, QString lensName,
                  int& lensIndex, QList<int>& genericLenses, bool searchAll)
{
    const lensfunDb* db = project.lensDb;
    if (!db)
        return false;
    const QList<lensfunLens_t>& lenses = db->lenses;
    logMessage("Camera mount: %s\n", camera.mount.toLocal8Bit().constData());
    QList<candidate_t> bestList;
    double best = 0.0;
    auto allowed = [searchAll](const lensfunLens_t& l) { return searchAll || l.userEntry || l.favourite; };
    auto isGeneric = [](const lensfunLens_t& l) {
        return l.maker.compare(QLatin1String("Generic"), Qt::CaseInsensitive) == 0;
    };

    if (camera.compact) {
        for (int i = 0; i < lenses.size(); ++i) {
            const lensfunLens_t& l = lenses[i];
            const double s = modelSimilarity(l.maker, l.model, cameraModel);
            if (s > 0.0 && s >= best && l.mounts.contains(camera.mount) && allowed(l)) {
                bestList.prepend({i, s});
                best = s;
            }
            if (isGeneric(l))
                genericLenses.append(i);
        }
        if (best == 0.0) {
            for (int i = 0; i < lenses.size(); ++i) {
                const lensfunLens_t& l = lenses[i];
                const double s = modelSimilarity(l.maker, l.model, cameraModel);
                if (s > 0.0 && s > best && db->isCompatible(camera, l) && allowed(l)) {
                    bestList.prepend({i, s});
                    best = s;
                }
                if (isGeneric(l))
                    genericLenses.append(i);
            }
        }
        if (best == 0.0) {
            int count = 0, last = -1;
            for (int i = 0; i < lenses.size(); ++i)
                if (db->isCompatible(camera, lenses[i]) && allowed(lenses[i])) {
                    ++count;
                    last = i;
                }
            if (count == 1)
                bestList.prepend({last, 1.0});
        }
    } else {
        logMessage("************** %s\n", lensName.toLatin1().constData());
        const lensNameScorer_t scorer(lensName);
        for (int i = 0; i < lenses.size(); ++i) {
            const lensfunLens_t& l = lenses[i];
            const double s = scorer.score(l);
            if (s > 0.0 && s >= best && db->isCompatible(camera, l) && allowed(l)) {
                bestList.prepend({i, s});
                best = s;
            }
            if (isGeneric(l))
                genericLenses.append(i);
        }
    }

    if (bestList.isEmpty())
        return false;
    const QList<candidate_t> list2 = topCandidates(bestList, lenses);
    QList<candidate_t> list3;
    for (int i = 0; i < list2.size(); ++i) {
        if (i > 0 && preferenceRank(lenses[list2[i].index]) != preferenceRank(lenses[list2[i - 1].index]))
            break;
        list3.append(list2[i]);
    }
    lensIndex = list3.first().index;
    logRows("*** bestList:\n", bestList, lenses, &lensMaker);
    logRows("*** bestList2:\n", list2, lenses, &lensMaker);
    logRows("*** bestList3:\n", list3, lenses, &lensMaker);
    logMessage("SELECTED ID: %d\n", lensIndex);
    return true;
}

namespace {

// The words of a lens name that can tell one lens from another: lower case,
// without focal lengths ("18-55mm", and the digits of "ef-s18-55mm"),
// apertures ("f/3.5-5.6", "F4", "1:2.8") and words without a letter.
QStringList identifyingWords(const QString& text)
{
    static const QRegularExpression focal(QStringLiteral("[0-9.\\-]*[0-9]mm$"));
    static const QRegularExpression aperture(QStringLiteral("^(f/?|1:)[0-9]"));
    static const QRegularExpression letter(QStringLiteral("[a-z]"));
    QStringList out;
    for (QString w : text.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (aperture.match(w).hasMatch())
            continue;
        w.remove(focal);
        while (!w.isEmpty() && QStringLiteral("-.,/:()[]").contains(w.back()))
            w.chop(1);
        while (!w.isEmpty() && QStringLiteral("-.,/:()[]").contains(w.front()))
            w.remove(0, 1);
        if (w.isEmpty() || w == QLatin1String("mm") || !w.contains(letter))
            continue;
        out.append(w);
    }
    return out;
}

// The f-numbers of the first aperture word of a name ("f/3.5-5.6", "F4",
// "1:2.8"): wide open at the short end and, for a zoom, at the long end
// (0 when the name gives one f-number).
bool apertureFromName(const QString& text, double* wide, double* tele)
{
    static const QRegularExpression re(
        QStringLiteral("^(?:f/?|1:)([0-9]+(?:\\.[0-9]+)?)(?:-([0-9]+(?:\\.[0-9]+)?))?"));
    for (const QString& w : text.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = re.match(w);
        if (!m.hasMatch())
            continue;
        *wide = lensfunToDouble(m.captured(1));
        *tele = m.captured(2).isEmpty() ? 0.0 : lensfunToDouble(m.captured(2));
        return *wide > 0.0;
    }
    return false;
}

bool sameFNumber(double a, double b)
{
    return std::fabs(a - b) <= 0.06;
}

// Where the metadata's lens name gives an aperture, the lens's own (from
// its model name, else the database's widest f-number) must not differ.
bool apertureAgrees(const QString& lensName, const lensfunLens_t& l)
{
    double wide = 0.0, tele = 0.0;
    if (!apertureFromName(lensName, &wide, &tele))
        return true;
    double lensWide = 0.0, lensTele = 0.0;
    if (apertureFromName(l.model, &lensWide, &lensTele))
        return sameFNumber(wide, lensWide) && (tele > 0.0) == (lensTele > 0.0) &&
               (tele == 0.0 || sameFNumber(tele, lensTele));
    return l.apertureMin <= 0.0 || sameFNumber(wide, l.apertureMin);
}

// One lens element of a database file as the calibration reader sees it:
// its name, crop factor and calibration entries.
struct lensElement_t {
    QString maker;
    QString model;
    double cropfactor = 1.0;
    lensCalibData_t calibration;
};

// A calibration as sorted texts, one per entry (its numbers as read,
// defaults filled in) and one naming the model each kind uses: entries
// listed in another order are the same calibration.
QStringList calibrationTerms(const lensCalibData_t& c)
{
    QStringList terms;
    auto add = [&terms](const char* entry, std::initializer_list<double> values) {
        QString t = QLatin1String(entry);
        for (double v : values)
            t += QLatin1Char(' ') + QString::number(v, 'g', 17);
        terms.append(t);
    };
    for (const lensCalibPtlens_t& e : c.lens.ptlens_list)
        add("distortion/ptlens", { e.focal, e.a, e.b, e.c });
    for (const lensCalibPoly3_t& e : c.lens.poly3_list)
        add("distortion/poly3", { e.focal, e.k1 });
    for (const lensCalibPoly5_t& e : c.lens.poly5_list)
        add("distortion/poly5", { e.focal, e.k1, e.k2 });
    for (const lensCalibLinear_t& e : c.tca.linear_list)
        add("tca/linear", { e.focal, e.kr, e.kb });
    for (const lensCalibTcaPoly3_t& e : c.tca.poly3_list)
        add("tca/poly3", { e.focal, e.br, e.vr, e.bb, e.vb, e.cr, e.cb });
    for (const lensCalibPa_t& e : c.vignetting.pa_list)
        add("vignetting/pa", { e.focal, e.aperture, e.distance, e.k1, e.k2, e.k3 });
    add("models", { double(c.lens.model), double(c.tca.model), double(c.vignetting.model) });
    terms.sort();
    return terms;
}

// The lens elements of one database file in file order; false when the file
// cannot be read.
bool readLensElements(const QString& path, QList<lensElement_t>* out)
{
    bool inLens = false, inCalibration = false;
    QString current;
    lensElement_t lens;
    auto start = [&](const QString& name, const QMap<QString, QString>& a) {
        current = name;
        if ((name == QLatin1String("maker") || name == QLatin1String("model")) &&
            !a.value(QStringLiteral("lang")).isEmpty())
            current.clear();
        if (name == QLatin1String("lens")) {
            inLens = true;
            inCalibration = false;
            lens = lensElement_t();
        } else if (inLens && name == QLatin1String("calibration")) {
            inCalibration = true;
        } else if (inCalibration) {
            addLensCalibEntry(&lens.calibration, name, a);
        }
        return true;
    };
    auto end = [&](const QString& name) {
        if (name == QLatin1String("calibration")) {
            inCalibration = false;
        } else if (name == QLatin1String("lens") && inLens) {
            out->append(lens);
            inLens = false;
        }
        current.clear();
        return true;
    };
    auto text = [&](const QString& t) {
        if (!inLens || current.isEmpty())
            return true;
        if (current == QLatin1String("maker"))
            lens.maker = t;
        else if (current == QLatin1String("model"))
            lens.model = lensfunModelText(t);
        else if (current == QLatin1String("cropfactor"))
            lens.cropfactor = lensfunToDouble(t);
        return true;
    };
    auto fatal = [&path](int line, int column, const QString& message) {
        logMessage("Error while parsing %s, at line: %d, column: %d, message: '%s'\n",
                   path.toLocal8Bit().constData(), line, column, message.toLocal8Bit().constData());
        return false;
    };
    return lensfunRunParser(path, start, end, text, fatal);
}

// The calibration of a database lens as its own element in its file gives
// it: a name listed twice is two records, so the element is found by its
// place among the elements of the same name and crop factor. False when the
// file cannot be read or no longer holds the element.
bool lensCalibration(const lensfunDb& db, int index, QMap<QString, QList<lensElement_t>>* files,
                     lensElement_t* out)
{
    const lensfunLens_t& l = db.lenses[index];
    const QString path = db.recordFile(l.fileIndex, l.userEntry);
    if (path.isEmpty())
        return false;
    auto it = files->find(path);
    if (it == files->end()) {
        QList<lensElement_t> elements;
        if (!readLensElements(path, &elements))
            elements.clear();
        it = files->insert(path, elements);
    }
    auto same = [&l](const QString& maker, const QString& model, double crop, int fileIndex, bool user) {
        return fileIndex == l.fileIndex && user == l.userEntry && maker == l.maker && model == l.model &&
               crop == l.cropfactor;
    };
    int before = 0;
    for (int i = 0; i < index; ++i) {
        const lensfunLens_t& o = db.lenses[i];
        before += same(o.maker, o.model, o.cropfactor, o.fileIndex, o.userEntry) ? 1 : 0;
    }
    for (const lensElement_t& e : *it) {
        if (!same(e.maker, e.model, e.cropfactor, l.fileIndex, l.userEntry))
            continue;
        if (before-- == 0) {
            *out = e;
            return true;
        }
    }
    return false;
}

// The lens that the metadata's lens name identifies for automatic
// correction, or -1. The name must share a maker or model word with the
// lens (a focal range alone fits many lenses) and agree on the aperture; a
// calibration made on a smaller frame than the camera's does not cover it.
// Equally good lenses with different calibrations leave the choice open.
int identifiedLens(const lensfunDb& db, const lensfunCamera_t& camera, const QString& lensName, bool searchAll)
{
    const QStringList named = identifyingWords(lensName);
    if (named.isEmpty()) {
        logMessage("Lens '%s' not accepted: the name gives no maker or model\n", lensName.toLocal8Bit().constData());
        return -1;
    }
    const lensNameScorer_t scorer(lensName);
    QList<candidate_t> list;
    double best = 0.0;
    for (int i = 0; i < db.lenses.size(); ++i) {
        const lensfunLens_t& l = db.lenses[i];
        if (!(searchAll || l.userEntry || l.favourite) || !db.isCompatible(camera, l))
            continue;
        if (camera.cropfactor > 0.0 && l.cropfactor > camera.cropfactor * 1.01)
            continue;
        const double s = scorer.score(l);
        if (!(s > 0.0) || s < best || !apertureAgrees(lensName, l))
            continue;
        const QStringList own = identifyingWords(l.maker + QLatin1Char(' ') + l.model);
        if (std::none_of(named.begin(), named.end(), [&own](const QString& w) { return own.contains(w); }))
            continue;
        if (s > best)
            list.clear();
        best = s;
        list.append({ i, s });
    }
    if (list.isEmpty()) {
        logMessage("Lens '%s' not accepted: no lens of the database matches its name\n",
                   lensName.toLocal8Bit().constData());
        return -1;
    }
    // Among the equals: user entries and favourites first, then the
    // calibration nearest the camera's frame. Entries still equal are told
    // apart by their calibration (every distortion, TCA and vignetting term
    // and the crop factor), not by their names: one calibration listed under
    // several names, or one name listed twice, is taken (the later entry);
    // different calibrations leave the lens undecided.
    int rank = -1;
    for (const candidate_t& c : list)
        rank = std::max(rank, preferenceRank(db.lenses[c.index]));
    double crop = 0.0;
    for (const candidate_t& c : list)
        if (preferenceRank(db.lenses[c.index]) == rank)
            crop = std::max(crop, db.lenses[c.index].cropfactor);
    int chosen = -1;
    QMap<QString, QList<lensElement_t>> files;
    lensElement_t first;
    bool firstKnown = false;
    for (const candidate_t& c : list) {
        const lensfunLens_t& l = db.lenses[c.index];
        if (preferenceRank(l) != rank || l.cropfactor != crop)
            continue;
        if (chosen < 0) {
            chosen = c.index;
            continue;
        }
        // An entry whose calibration cannot be read counts as a different one.
        if (!firstKnown)
            firstKnown = lensCalibration(db, chosen, &files, &first);
        lensElement_t other;
        const bool equal = firstKnown && lensCalibration(db, c.index, &files, &other) &&
                           other.cropfactor == first.cropfactor &&
                           calibrationTerms(other.calibration) == calibrationTerms(first.calibration);
        if (!equal) {
            const lensfunLens_t& o = db.lenses[chosen];
            if (o.maker.compare(l.maker, Qt::CaseInsensitive) != 0 || o.model != l.model)
                logMessage("Lens '%s' not accepted: it matches '%s' and '%s' equally\n",
                           lensName.toLocal8Bit().constData(), o.model.toLocal8Bit().constData(),
                           l.model.toLocal8Bit().constData());
            else
                logMessage("Lens '%s' not accepted: the database lists '%s' twice with different calibrations\n",
                           lensName.toLocal8Bit().constData(), l.model.toLocal8Bit().constData());
            return -1;
        }
        chosen = c.index;
    }
    return chosen;
}

} // namespace

bool detectCameraAndLensAutomatic(processingProject& project, const QString& cameraModel, const QString& lensName,
                                  bool searchAll, int& cameraIndex, int& lensIndex, bool* lensRefused)
{
    cameraIndex = -1;
    lensIndex = -1;
    if (lensRefused)
        *lensRefused = false;
    const lensfunDb* db = project.lensDb;
    if (!db)
        return false;
    int best = -1;
    int fullFrame = -1;
    double score = 0.0;
    if (!findBestCamera(project, cameraModel, best, fullFrame, searchAll, &score) || best < 0 ||
        best >= db->cameras.size())
        return false;
    // A partial word match names another camera often enough (phones end up
    // as medium-format bodies); a wrong camera means a wrong correction.
    if (score < lensAutoMinCameraScore) {
        logMessage("Camera '%s' not accepted: best match '%s' scores %lf, below %lf\n",
                   cameraModel.toLocal8Bit().constData(), db->cameras[best].model.toLocal8Bit().constData(), score,
                   lensAutoMinCameraScore);
        return false;
    }
    cameraIndex = best;
    const lensfunCamera_t& camera = db->cameras[best];
    int lens = -1;
    QList<int> generic;
    if (!findBestLens(project, camera, cameraModel, lensName, lens, generic, searchAll) || lens < 0 ||
        lens >= db->lenses.size())
        return false;
    // A fixed-lens camera's lens is named by the camera model itself.
    if (!camera.compact) {
        lens = identifiedLens(*db, camera, lensName, searchAll);
        if (lens < 0) {
            if (lensRefused)
                *lensRefused = true;
            return false;
        }
    }
    lensIndex = lens;
    return true;
}
