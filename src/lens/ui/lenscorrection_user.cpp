// The favourite marks and the user entries of the lens database, as far as
// the dialog has them yet: the stars show the chosen records' marks, and the
// database menu's commands are in place without effect.
#include "lens/ui/lenscorrectiondialog.h"

#include <QPushButton>

#include "app/log.h"

void lensCorrection::markFavourite()
{
    // Marking is not stored yet: the stars keep showing the records' marks.
    cameraStar->setChecked(currentCamera.favourite);
    lensStar->setChecked(currentLens.favourite);
}

bool lensCorrection::storeNewEntry(QString fileName, QString cameraMaker, QString camera, QString mount,
                                   QString lensMaker, QString lens, double aspectRatio, double crop_camera,
                                   double crop_lens, double fl, double ap, bool compact)
{
    logMessage("%s: user entries cannot be written yet (%s)\n", "storeNewEntry", fileName.toLocal8Bit().constData());
    return false;
}

int lensCorrection::updateEntry(QString fileName, QString cameraMaker, QString camera, QString mount,
                                QString lensMaker, QString lens, double aspectRatio, double crop_camera,
                                double crop_lens, double fl, double ap, bool compact)
{
    logMessage("%s: user entries cannot be updated yet (%s)\n", "updateEntry", fileName.toLocal8Bit().constData());
    return -1;
}

void lensCorrection::newLensfunUser()
{
    logMessage("%s: not available yet\n", "newLensfunUser");
}

void lensCorrection::showLensfunUser()
{
    logMessage("%s: not available yet\n", "showLensfunUser");
}

void lensCorrection::showLensfunDb()
{
    logMessage("%s: not available yet\n", "showLensfunDb");
}

void lensCorrection::reloadLensfunDb()
{
    logMessage("%s: not available yet\n", "reloadLensfunDb");
}
