#include "lens/lensdetect.h"

#include "app/log.h"
#include "core/project.h"

#include <QSet>

#include <algorithm>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>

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

locale_t cLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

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
    const double v = strtod_l(p, &end, cLocale());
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
        int nameMin = 0, nameMax = 0;
        const bool knownName = !lensName.toLower().contains(QLatin1String("unknown"));
        const bool nameHasRange = focalRangeFromName(lensName, nameMin, nameMax);
        for (int i = 0; i < lenses.size(); ++i) {
            const lensfunLens_t& l = lenses[i];
            double s = 0.0;
            if (knownName) {
                s = modelSimilarity(l.maker, l.model, lensName);
                int modelMin = 0, modelMax = 0;
                if (nameHasRange && focalRangeFromName(l.model, modelMin, modelMax)) {
                    if (nameMin == modelMin && nameMax == modelMax && modelMin != 0 && modelMax != 0 && nameMax != 0) {
                        s += 1.0;
                        if (l.userEntry || l.favourite)
                            s += 1.0;
                    } else {
                        s -= 2.0;
                    }
                }
                if (nameHasRange)
                    s = std::max(s, 0.0);
            }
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

bool detectCameraAndLensAutomatic(processingProject& project, const QString& cameraModel, const QString& lensName,
                                  bool searchAll, int& cameraIndex, int& lensIndex)
{
    cameraIndex = -1;
    lensIndex = -1;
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
    int lens = -1;
    QList<int> generic;
    if (!findBestLens(project, db->cameras[best], cameraModel, lensName, lens, generic, searchAll) || lens < 0 ||
        lens >= db->lenses.size())
        return false;
    lensIndex = lens;
    return true;
}
