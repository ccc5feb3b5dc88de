// A small lensfun database of the Acme mount, written by the tests: the
// camera "Acme Zeta One" (crop factor 1) and the lenses given.
#pragma once

#include <QByteArray>

namespace acmelensdb {

// The database file with these lens elements (lens()).
inline QByteArray database(const QByteArray& lenses)
{
    return "<lensdatabase version=\"1\">\n"
           "    <mount><name>Acme M</name></mount>\n"
           "    <camera>\n"
           "        <maker>Acme</maker>\n"
           "        <model>Acme Zeta One</model>\n"
           "        <mount>Acme M</mount>\n"
           "        <cropfactor>1</cropfactor>\n"
           "    </camera>\n"
           + lenses + "</lensdatabase>\n";
}

// A lens of the Acme mount with these calibration elements (none: no
// calibration at all), calibrated on a frame of this crop factor.
inline QByteArray lens(const QByteArray& model, const QByteArray& calibration = {},
                       const QByteArray& cropfactor = "1")
{
    QByteArray l = "    <lens>\n"
                   "        <maker>Acme</maker>\n"
                   "        <model>" + model + "</model>\n"
                   "        <mount>Acme M</mount>\n"
                   "        <cropfactor>" + cropfactor + "</cropfactor>\n";
    if (!calibration.isEmpty())
        l += "        <calibration>\n" + calibration + "        </calibration>\n";
    return l + "    </lens>\n";
}

} // namespace acmelensdb
