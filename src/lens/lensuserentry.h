// The user's own lens-database entries: one lensfun XML file per camera and
// lens in the user lens folder, made from parameters set by hand, and later
// extended for other focal lengths and apertures. Also the favourite marks
// in the settings file.
#pragma once

#include <QByteArray>
#include <QString>

// The correction values of one entry, as the lens-correction dialog holds
// them; a group that is not ticked is not written.
struct lensUserCalibration_t {
    bool distortion = false;
    int distortionModel = 0; // 0 ptlens, 1 poly3, 2 poly5
    double ptlensA = 0.0, ptlensB = 0.0, ptlensC = 0.0;
    double poly3K1 = 0.0;
    double poly5K1 = 0.0, poly5K2 = 0.0;
    bool tca = false;
    int tcaModel = 0; // 0 linear, 1 poly3
    double kr = 1.0, kb = 1.0;
    double br = 0.0, vr = 1.0, bb = 0.0, vb = 1.0;
    bool vignetting = false;
    double k1 = 0.0, k2 = 0.0, k3 = 0.0;
};

// Who the entry is for, and the shot it was made from.
struct lensUserIdentity_t {
    QString cameraMaker;
    QString camera;
    QString mount;
    QString lensMaker;
    QString lens;
    double aspectRatio = 1.5;
    double cropCamera = 1.0;
    double cropLens = 1.0;
    double focal = 0.0;
    double aperture = 0.0;
    bool compact = false;
};

// The whole file of a new entry: the DOCTYPE line, no XML declaration,
// UTF-8, four spaces per level. A compact camera's mount is its model
// without spaces, written for camera and lens alike.
QByteArray lensUserEntryXml(const lensUserIdentity_t& who, const lensUserCalibration_t& values);

enum class lensUserUpdate {
    updated,    // *out holds the new file
    unreadable, // cannot be opened, larger than lensfunMaxFileBytes, nested too deeply,
                // with an internal DTD subset or with bytes not valid in an encoding read
    foreign,    // not exactly one camera and one lens of these models
};

// The existing file at path with the ticked groups' entries at (focal,
// aperture) replaced, or added when none matches. Only the camera and lens
// models of who are checked, and only focal and aperture are used; makers,
// mount, crop factors and aspect ratio of the file never change. The
// reasons for foreign are logged.
lensUserUpdate lensUserEntryUpdated(const QString& path, const lensUserIdentity_t& who,
                                    const lensUserCalibration_t& values, QByteArray* out);

// "<folder>/<name>.xml" where name is "compact#" (for a compact entry) +
// camera + "#" + lens, made safe for a file name; empty when the result
// would not lie directly in folder.
QString lensUserEntryPath(const QString& folder, bool compact, const QString& camera, const QString& lens);

// Writes bytes to a temporary file in the target's folder and renames it over
// the target once complete; false leaves any old file as it was and no
// temporary file behind.
bool writeLensUserFile(const QString& path, const QByteArray& bytes);

enum class lensUserFileFault { none, write, rename };
// Tests: makes the next writes fail at that step.
void setLensUserFileFaultForTests(lensUserFileFault fault);

// The text before the first space: all of it without a space, empty when it
// begins with one.
QString firstWord(const QString& text);

// Stores (true under key) or removes a favourite mark in the settings file.
void storeLensfunFavourite(const QString& key, bool favourite);
