// Healing, crop and geometry, rotate and flip, the eyedroppers and the
// post-processing filters. So far these record their calls; the transforms
// name the action that sent them.
#include "mainwindow/mainwindow.h"

#include <QAction>

void mainWindow::addHealUndoStep(QRect rect)
{
    callForTests(QStringLiteral("addHealUndoStep(%1,%2,%3,%4)").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()));
}

void mainWindow::toggleHealingMode(bool regeneratePresetsOnDisable, bool appply, bool showMessage)
{
    callForTests(QStringLiteral("toggleHealingMode(%1,%2,%3)")
                     .arg(int(regeneratePresetsOnDisable))
                     .arg(int(appply))
                     .arg(int(showMessage)));
}

void mainWindow::applyAndToggleHealingMode()
{
    callForTests(QStringLiteral("applyAndToggleHealingMode"));
}

void mainWindow::toggleCropMode()
{
    callForTests("toggleCropMode");
}

void mainWindow::applyCropping(cropRect rect)
{
    callForTests(QStringLiteral("applyCropping(%1,%2,%3,%4)").arg(rect.left).arg(rect.top).arg(rect.width).arg(rect.height));
}

void mainWindow::applyCropping()
{
    callForTests(QStringLiteral("applyCropping"));
}

void mainWindow::cancelCropping()
{
    callForTests(QStringLiteral("cancelCropping"));
}

void mainWindow::autoSelectCropArea()
{
    callForTests(QStringLiteral("autoSelectCropArea"));
}

void mainWindow::setCropAngle(double angle)
{
    callForTests(QStringLiteral("setCropAngle(%1)").arg(angle));
}

void mainWindow::setDistortionValue(double valueX, double valueY)
{
    callForTests(QStringLiteral("setDistortionValue(%1,%2)").arg(valueX).arg(valueY));
}

void mainWindow::setCropCenter(double x, double y)
{
    callForTests(QStringLiteral("setCropCenter(%1,%2)").arg(x).arg(y));
}

void mainWindow::setPerspectiveValue(double valueX, double valueY)
{
    callForTests(QStringLiteral("setPerspectiveValue(%1,%2)").arg(valueX).arg(valueY));
}

void mainWindow::transformImageSlot()
{
    // The operation is the sending action.
    QObject* s = sender();
    callForTests(QStringLiteral("transformImageSlot(%1)").arg(s ? s->objectName() : QString()));
}

void mainWindow::transformImageFinished()
{
    callForTests(QStringLiteral("transformImageFinished"));
}

void mainWindow::toggleSampleMode(int mode)
{
    callForTests(QStringLiteral("toggleSampleMode(%1)").arg(mode));
}

void mainWindow::sampleTakenSlot(int mode, int extra, rgblDouble_t sampleValue)
{
    callForTests(QStringLiteral("sampleTakenSlot(%1,%2,%3,%4,%5)")
                     .arg(mode)
                     .arg(extra)
                     .arg(sampleValue.r)
                     .arg(sampleValue.g)
                     .arg(sampleValue.b));
}

void mainWindow::setMarkOverUnder(bool en1, bool en2)
{
    callForTests(QStringLiteral("setMarkOverUnder(%1,%2)").arg(int(en1)).arg(int(en2)));
}

void mainWindow::applyPostProcessing()
{
    QObject* s = sender();
    callForTests(QStringLiteral("applyPostProcessing(%1)").arg(s ? s->objectName() : QString()));
}

void mainWindow::undoPostProcessing()
{
    QObject* s = sender();
    callForTests(QStringLiteral("undoPostProcessing(%1)").arg(s ? s->objectName() : QString()));
}

void mainWindow::postProcessingFinished()
{
    callForTests(QStringLiteral("postProcessingFinished"));
}

void mainWindow::prepareForPostProcessingFinished()
{
    callForTests(QStringLiteral("prepareForPostProcessingFinished"));
}
