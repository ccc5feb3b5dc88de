// Calibration of one lens at one focal length and aperture: the entries of
// the lens's database file and one interpolated set of coefficients per model.
#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>

#include "lens/lensfundb.h"

struct lensCalibPtlens_t {
    double focal = -1.0, a = 0.0, b = 0.0, c = 0.0;
};
struct lensCalibPoly3_t {
    double focal = -1.0, k1 = 0.0;
};
struct lensCalibPoly5_t {
    double focal = -1.0, k1 = 0.0, k2 = 0.0;
};
struct lensCalibLinear_t {
    double focal = -1.0, kr = 1.0, kb = 1.0;
};
// Red and blue: r_d = r_u * (b * r_u^2 + c * r_u + v).
struct lensCalibTcaPoly3_t {
    double focal = -1.0, br = 0.0, vr = 1.0, bb = 0.0, vb = 1.0, cr = 0.0, cb = 0.0;
};
struct lensCalibPa_t {
    double focal = -1.0, aperture = -1.0, distance = -1.0, k1 = 0.0, k2 = 0.0, k3 = 0.0;
};

struct lensCalibDistortion_t {
    bool enabled = false;
    double aspectRatio = 1.0;
    int32_t model = -1; // 0 ptlens, 1 poly3, 2 poly5
    lensCalibPtlens_t ptlens{0.0, 0.0, 0.0, 0.0};
    lensCalibPoly3_t poly3{0.0, 0.0};
    lensCalibPoly5_t poly5{0.0, 0.0, 0.0};
    QList<lensCalibPtlens_t> ptlens_list;
    QList<lensCalibPoly3_t> poly3_list;
    QList<lensCalibPoly5_t> poly5_list;
};

struct lensCalibTca_t {
    bool enabled = false;
    int32_t model = -1; // 0 linear, 1 poly3
    lensCalibLinear_t linear{0.0, 0.0, 0.0};
    lensCalibTcaPoly3_t poly3{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    QList<lensCalibLinear_t> linear_list;
    QList<lensCalibTcaPoly3_t> poly3_list;
};

struct lensCalibVignetting_t {
    bool enabled = false;
    int32_t model = -1; // 0 pa
    lensCalibPa_t pa{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    QList<lensCalibPa_t> pa_list;
};

struct lensCalibData_t {
    lensCalibDistortion_t lens;
    lensCalibTca_t tca;
    lensCalibVignetting_t vignetting;
    double cropRatio = 1.0;
};

// The reset state of a lookup: nothing enabled, no model, empty lists,
// aspect ratio 1.0, every term 0. cropRatio is left alone.
void resetLensCalibData(lensCalibData_t* data);

// One calibration element of a lens ("distortion", "tca" or "vignetting" with
// its attributes) added to data as the correction reads it: the entry in its
// model's list, which becomes the kind's model. Other kinds and models are
// passed over.
void addLensCalibEntry(lensCalibData_t* data, const QString& kind, const QMap<QString, QString>& attributes);

// Reads the calibration entries of one lens from its file. Among lens
// elements with the lens's maker and model, the one whose crop factor is
// nearest wins (the later one on ties).
class lensfunDbHandlerCalib {
public:
    lensfunDbHandlerCalib(const QString& filePath, const lensfunLens_t& lens, lensCalibData_t* calibData);
    ~lensfunDbHandlerCalib();

    bool parse(const QString& filePath);

    bool startElement(const QString& qName, const QMap<QString, QString>& attributes);
    bool endElement(const QString& qName);
    bool characters(const QString& text);
    bool fatalError(int line, int column, const QString& message);

private:
    QString filePath;
    lensfunLens_t wanted;
    QString workMaker;
    QString workModel;
    double workCropfactor = 1.0;
    lensCalibData_t* work = nullptr;
    lensCalibData_t* target;
    bool inLens = false;
    bool calibrationSeen = false;
    bool matched = false;
    QString currentElement;
    double bestDistance = -1.0;
};

// Fills calibData for the lens on the camera at the focal length and
// aperture; the range outputs may be null. True when a distortion, TCA or
// vignetting model was found. False, record untouched, for records without
// a database entry.
bool getInterpolatedCalibData(const lensfunDb* db, const lensfunCamera_t* camera, const lensfunLens_t* lens,
                              lensCalibData_t* calibData, double* minFocal, double* maxFocal, double focal,
                              double aperture, double* minAperture, double* maxAperture);
