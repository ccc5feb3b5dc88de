// The favourite marks and the user entries of the lens database: the star
// buttons, "New from current settings" with the files it writes or extends,
// the two folder commands and the reload.
#include "lens/ui/lenscorrectiondialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

#include "app/log.h"
#include "app/paths.h"
#include "core/project.h"
#include "formats/exiftool.h"
#include "lens/lensuserentry.h"
#include "lens/ui/newuserentry.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"

namespace {

// Appended after "<br><br>" to every file and folder error in this file.
QString rightsText()
{
    return lensCorrection::tr(
        "Brivalo may not have the rights to access the folder. You should either grant the rights in your "
        "Operating System's security settings or change the location of the User Folder in the Brivalo's Options.");
}

void showError(QWidget* parent, const QString& text)
{
    // Modal: exec() returns only after the user dismisses the box.
    styledMessageBox box(parent, styledMessageBox::Error, text, styledMessageBox::Ok);
    box.exec();
}

bool askYes(QWidget* parent, const QString& text)
{
    styledMessageBox box(parent, styledMessageBox::Confirmation, text, styledMessageBox::Yes | styledMessageBox::No);
    return box.exec() == styledMessageBox::Yes;
}

// Opens a folder in the desktop's file browser; false when it is no folder
// or the desktop refuses.
bool openFolder(const QString& folder)
{
    // The conditions short-circuit, so an empty path or a non-directory never reaches openUrl.
    return !folder.isEmpty() && QFileInfo(folder).isDir() && QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// Bundles the loose arguments into the identity record that both the create and the update paths
// hand to the lens-entry helpers.
lensUserIdentity_t identityOf(const QString& cameraMaker, const QString& camera, const QString& mount,
                              const QString& lensMaker, const QString& lens, double aspectRatio, double crop_camera,
                              double crop_lens, double fl, double ap, bool compact)
{
    lensUserIdentity_t who;
    who.cameraMaker = cameraMaker;
    who.camera = camera;
    who.mount = mount;
    who.lensMaker = lensMaker;
    who.lens = lens;
    who.aspectRatio = aspectRatio;
    who.cropCamera = crop_camera;
    who.cropLens = crop_lens;
    who.focal = fl;
    who.aperture = ap;
    who.compact = compact;
    return who;
}

// The correction values as the dialog shows them now.
lensUserCalibration_t dialogCalibration(const lensCorrection& d)
{
    lensUserCalibration_t v;
    v.distortion = d.distortionGroup->isChecked();
    // Models are taken from the boxes' item data, the same values setParams looks up with
    // findData. The enabled flags come from the groups' check states.
    v.distortionModel = d.distortionModelBox->currentData().toInt();
    v.ptlensA = d.ptlensASlider->value();
    v.ptlensB = d.ptlensBSlider->value();
    v.ptlensC = d.ptlensCSlider->value();
    v.poly3K1 = d.poly3K1Slider->value();
    v.poly5K1 = d.poly5K1Slider->value();
    v.poly5K2 = d.poly5K2Slider->value();
    v.tca = d.tcaGroup->isChecked();
    v.tcaModel = d.tcaModelBox->currentData().toInt();
    v.kr = d.redCyanSlider->value();
    v.kb = d.blueYellowSlider->value();
    v.br = d.brSlider->value();
    v.vr = d.vrSlider->value();
    v.bb = d.bbSlider->value();
    v.vb = d.vbSlider->value();
    v.vignetting = d.vignettingGroup->isChecked();
    v.k1 = d.vignettingK1Slider->value();
    v.k2 = d.vignettingK2Slider->value();
    v.k3 = d.vignettingK3Slider->value();
    return v;
}

} // namespace

// The sender decides which star changed, and other senders are ignored. The new state goes into
// the current copy and the database record with the same id. It is then stored under a key built
// from the record, and the icon is refreshed. Storing happens even without a database.
void lensCorrection::markFavourite()
{
    QObject* from = sender();
    lensfunDb* db = project ? project->lensDb : nullptr;
    if (from == cameraStar) {
        const bool favourite = cameraStar->isChecked();
        currentCamera.favourite = favourite;
        if (db)
            for (lensfunCamera_t& c : db->cameras)
                if (c.id == currentCamera.id) {
                    c.favourite = favourite;
                    break;
                }
        storeLensfunFavourite(lensfunCameraFavouriteKey(currentCamera), favourite);
        updateCameraButtonIcon();
    } else if (from == lensStar) {
        const bool favourite = lensStar->isChecked();
        currentLens.favourite = favourite;
        if (db)
            for (lensfunLens_t& l : db->lenses)
                if (l.id == currentLens.id) {
                    l.favourite = favourite;
                    break;
                }
        storeLensfunFavourite(lensfunLensFavouriteKey(currentLens), favourite);
        updateLensButtonIcon();
    }
}

// The XML is built from the identity and the dialog's current values before the file is touched.
// An empty file name is reported with the same error as a failed write. Returns true only when the
// write succeeds.
bool lensCorrection::storeNewEntry(QString fileName, QString cameraMaker, QString camera, QString mount,
                                   QString lensMaker, QString lens, double aspectRatio, double crop_camera,
                                   double crop_lens, double fl, double ap, bool compact)
{
    const QByteArray bytes =
        lensUserEntryXml(identityOf(cameraMaker, camera, mount, lensMaker, lens, aspectRatio, crop_camera, crop_lens,
                                    fl, ap, compact),
                         dialogCalibration(*this));
    if (fileName.isEmpty() || !writeLensUserFile(fileName, bytes)) {
        showError(this, tr("Unable to create: '%1'.").arg(fileName) + "<br><br>" + rightsText());
        return false;
    }
    return true;
}

// Returns 0 when the file was rewritten and -1 after an error has already been shown. It returns
// -2 without a message for a file the update refuses as foreign, and the caller then reports it as
// corrupt.
int lensCorrection::updateEntry(QString fileName, QString cameraMaker, QString camera, QString mount,
                                QString lensMaker, QString lens, double aspectRatio, double crop_camera,
                                double crop_lens, double fl, double ap, bool compact)
{
    QByteArray bytes;
    const lensUserIdentity_t who =
        identityOf(cameraMaker, camera, mount, lensMaker, lens, aspectRatio, crop_camera, crop_lens, fl, ap, compact);
    switch (lensUserEntryUpdated(fileName, who, dialogCalibration(*this), &bytes)) {
    case lensUserUpdate::unreadable:
        showError(this, tr("Unable to open: '%1'.").arg(fileName) + "<br><br>" + rightsText());
        return -1;
    case lensUserUpdate::foreign:
        return -2;
    case lensUserUpdate::updated:
        break;
    }
    if (!writeLensUserFile(fileName, bytes)) {
        showError(this, tr("Unable to create: '%1'.").arg(fileName) + "<br><br>" + rightsText());
        return -1;
    }
    return 0;
}

// Detects camera, lens, focal length and aperture from the photo's metadata, lets the user edit
// them in a dialog, and derives the user entry's file name. After a confirmation it either extends
// the existing file or creates a new one, and reloads the database when that succeeds.
void lensCorrection::newLensfunUser()
{
    const int photo = currentPhoto();
    // Nothing happens while running() is true.
    if (!project || !project->lensDb || photo < 0 || running())
        return;
    const lensfunDb* db = project->lensDb;

    QApplication::setOverrideCursor(Qt::BusyCursor);
    QString camera, lens;
    double focal = 0.0, aperture = 0.0;
    // Without exiftool the dialog starts with empty names and zero focal length and aperture.
    if (project->exiftool)
        project->exiftool->detectCameraAndLens(metadataFile(photo), &camera, &lens, &focal, &aperture);
    QApplication::restoreOverrideCursor();
    // A compact camera's lens takes the camera's name.
    if (currentCamera.compact)
        lens = camera;

    // The last mount named "Generic" is a compact camera's.
    int compactMountIndex = 0;
    // When no mount is named "Generic", the first mount is preselected.
    for (int m = 0; m < db->mounts.size(); ++m)
        if (db->mounts[m].name == QLatin1String("Generic"))
            compactMountIndex = m;

    auto* entry = new newUserEntry(this, camera, lens, currentCamera.compact, compactMountIndex,
                                   currentLens.aspectRatio, currentCamera.cropfactor, currentLens.cropfactor, focal,
                                   aperture);
    for (const lensfunMount_t& m : db->mounts)
        entry->mountBox->addItem(m.name);
    entry->mountBox->setCurrentIndex(compactMountIndex);
    if (entry->exec() != QDialog::Accepted) {
        delete entry;
        return;
    }
    camera = entry->cameraEdit->text();
    // The makers are not asked for; they are derived from the typed names with firstWord.
    const QString cameraMaker = firstWord(camera);
    lens = entry->lensEdit->text();
    const QString lensMaker = firstWord(lens);
    aperture = entry->apertureBox->value();
    focal = entry->focalLengthBox->value();
    const QString mount = entry->mountBox->currentText();
    const bool compact = entry->compactBox->isChecked();
    const double aspectRatio = entry->aspectRatioBox->value();
    const double cropCamera = entry->cropCameraBox->value();
    const double cropLens = entry->cropLensBox->value();
    // Every field is read before the dialog is deleted.
    delete entry;

    const QString folder = db->userFolder;
    if (!QFileInfo(folder).exists())
        makeDir(folder);
    const QString fileName = lensUserEntryPath(folder, compact, camera, lens);
    // An empty name is reported against the folder, since no file name exists to show.
    if (fileName.isEmpty()) {
        showError(this, tr("Unable to create: '%1'.").arg(folder) + "<br><br>" + rightsText());
        return;
    }
    // Names from the photo or typed by the user are shown as text.
    const QString cameraShown = camera.toHtmlEscaped(), lensShown = lens.toHtmlEscaped();

    if (QFileInfo(fileName).exists()) {
        const QString question =
            tr("The user LensFun entry for the camera: '%1' and lens: '%2' already exists. Do you want to update and "
               "expand it with parameters for other aperture and focal length?")
                .arg(cameraShown, lensShown)
            + "<br><br>"
            + tr("If you want to turn off chromatic aberration, distortion or vignetting, you need to do it manually "
                 "in the XML file (remove tags), or just remove that user definition file before. The updation "
                 "allows only parameter expansion or replacement and is mostly suitable for adding values for "
                 "various zoom and aperture.");
        if (!askYes(this, question))
            return;
        const int r = updateEntry(fileName, cameraMaker, camera, mount, lensMaker, lens, aspectRatio, cropCamera,
                                  cropLens, focal, aperture, compact);
        // An error for -1 has already been shown, so only -2 needs a message here. The database is
        // reloaded only after a successful update.
        if (r == -2)
            showError(this, tr("Failed to update: '%1'. The existing file is corrupt.").arg(fileName));
        else if (r == 0)
            reloadLensfunDb();
        return;
    }

    const QString question = tr("Do you want to create user LensFun entry for the camera: '%1' and lens: '%2' from "
                                "the current settings? They will be stored under the following file name:<br><br>"
                                "'%3'.")
                                 .arg(cameraShown, lensShown, fileName.toHtmlEscaped());
    if (!askYes(this, question))
        return;
    // A failed write has already been reported by storeNewEntry, so only success triggers the
    // reload.
    if (storeNewEntry(fileName, cameraMaker, camera, mount, lensMaker, lens, aspectRatio, cropCamera, cropLens, focal,
                      aperture, compact))
        reloadLensfunDb();
}

void lensCorrection::showLensfunUser()
{
    if (!project || !project->lensDb)
        return;
    // The folder is made on first use; until then there is nothing to show.
    const QString folder = project->lensDb->userFolder;
    if (!folder.isEmpty() && !QFileInfo(folder).exists())
        makeDir(folder);
    // openFolder also fails on an empty folder path, which then gets the same message.
    if (!openFolder(folder))
        showError(this, tr("Unable to access: '%1'.").arg(QDir::toNativeSeparators(folder)) + "<br><br>" +
                            rightsText());
}

// Unlike the user folder, this folder is never created, so a missing one gives the "does not
// exist" hint.
void lensCorrection::showLensfunDb()
{
    if (!project || !project->lensDb)
        return;
    // The folder the database was read from (the bundled copy or the system's).
    const QString folder = project->lensDb->dbFolder;
    if (!openFolder(folder))
        showError(this, tr("Unable to access: '%1'.").arg(QDir::toNativeSeparators(folder)) + "<br><br>" +
                            tr("Folder does not exist?"));
}

// Refuses while running(). It rescans the file list and loads the database with the dialog's own
// signals blocked. A load failure is only logged, and camera and lens are then chosen again from
// every photo's metadata.
void lensCorrection::reloadLensfunDb()
{
    if (!project || !project->lensDb || running())
        return;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const bool blocked = blockSignals(true);
    project->lensDb->listFiles();
    if (!project->lensDb->load())
        logMessage("%s: the lens database did not load\n", "reloadLensfunDb");
    blockSignals(blocked);
    QApplication::restoreOverrideCursor();
    setCameraAndLensFromExifAll();
}
