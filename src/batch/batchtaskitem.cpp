/*
 * Shows one batch task as a selectable frame with an editable name, a row of thumbnail labels, the
 * input file names and, for RAW or FITS input, dark- and flat-frame labels. The constructor builds
 * the widgets and a context menu whose actions are re-emitted as signals carrying the task's id,
 * leaving the work to whoever receives them. Thumbnails arrive later through setThumbnail, one
 * label at a time. setThumbnailHeight then rescales every label to the aspect of the last
 * thumbnail set. Renaming swaps the name label for a line edit until editing finishes.
 */
#include "batch/batchtaskitem.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

#include "app/filetypes.h"
#include "app/globals.h"
#include "app/outputname.h"
#include "app/settings.h"
#include "batch/batch.h"
#include "widgets/smallwidgets.h"
#include "widgets/stylesheet.h"

namespace {

// Without program options, thumbnails count as on.
bool thumbnailsOn() { return !globalOptions || globalOptions->batch.generateThumbnails; }

// Falls back to the application's pixel ratio while the widget has no screen yet.
double screenPixelRatio(const QWidget* widget)
{
    if (widget && widget->screen())
        return widget->screen()->devicePixelRatio();
    return qApp->devicePixelRatio();
}

} // namespace

batchTaskItem::batchTaskItem(batch* owner, int id, QList<batchTaskItemCore_t> photos, QString namePrefix,
                             QString name, int stripeSide, int thumbnailHeight)
    : QFrame(owner), photos(photos), owner(owner), id(id), stripeSide(stripeSide)
{
    setCursor(Qt::PointingHandCursor);
    setProperty("imageItem", true);
    auto* layout = new QVBoxLayout(this);

    // A task created without a name gets the prefix plus a name built from its photos and the
    // default output file name pattern.
    QString shownName = name;
    if (shownName.isEmpty())
        shownName = namePrefix +
                    makeTaskName(globalOptions ? globalOptions->savingResultDefaultOutputFileName : QString());

    nameLabel = new clickableLabel(shownName, this, true);
    nameLabel->setCursor(Qt::IBeamCursor);
    nameEdit = new QLineEdit(shownName, this);
    nameEdit->setMaxLength(128);
    nameEdit->hide();
    layout->addWidget(nameLabel);
    layout->addWidget(nameEdit);
    thumbnailsLayout = new QHBoxLayout();
    layout->addLayout(thumbnailsLayout);
    fileNamesLabel = new QLabel(this);
    fileNamesLabel->setProperty("batchFnLabel", true);
    layout->addWidget(fileNamesLabel);

    // Each photo gets one thumbnail label. When thumbnails are shown, a RAW file holding several
    // images gets one more label for each extra image, so label indexes can run ahead of photo
    // indexes. When thumbnails are off, each photo's single label is created hidden.
    const bool shown = thumbnailsOn();
    QString names;
    for (int i = 0; i < photos.size(); i++) {
        const batchTaskItemCore_t& photo = photos[i];
        const int type = getFileType(photo.path);
        // A single RAW or FITS photo is enough for the task to offer dark and flat frames;
        // otherwise their labels and actions are never created and stay null.
        if (type == FILETYPE_RAW || type == FILETYPE_FITS)
            acceptsDarkFrame = acceptsFlatFrame = true;
        names += QFileInfo(photo.path).fileName();
        // Example: a RAW file with two images followed by a JPEG reads "a.cr2 (x2)  |  b.jpg".
        if (photo.rawImageCount >= 2)
            names += QStringLiteral(" (x%1)").arg(photo.rawImageCount);
        if (i < photos.size() - 1)
            names += QStringLiteral("  |  ");
        thumbnailLabels.append(makeThumbnailLabel(thumbnailHeight, shown));
        if (shown)
            for (int k = 1; k < photo.rawImageCount; k++)
                thumbnailLabels.append(makeThumbnailLabel(thumbnailHeight, true));
    }
    fileNamesLabel->setText(names);
    if (acceptsDarkFrame) {
        darkFrameLabel = new QLabel(this);
        darkFrameLabel->setProperty("batchFnLabel", true);
        darkFrameLabel->hide();
        layout->addWidget(darkFrameLabel);
    }
    if (acceptsFlatFrame) {
        flatFrameLabel = new QLabel(this);
        flatFrameLabel->setProperty("batchFnLabel", true);
        flatFrameLabel->hide();
        layout->addWidget(flatFrameLabel);
    }
    thumbnailsLayout->addStretch();

    connect(nameLabel, &clickableLabel::clicked, this, &batchTaskItem::enterRenameMode);
    connect(nameEdit, &QLineEdit::editingFinished, this, &batchTaskItem::renameItem);

    duplicateAction = new QAction(tr("Duplicate"), this);
    renameAction = new QAction(tr("Rename"), this);
    renameMultipleAction = new QAction(tr("Rename multiple tasks"), this);
    removeAction = new QAction(tr("Remove"), this);
    removeSelectedAction = new QAction(tr("Remove selected"), this);
    removeSelectedAction->setShortcut(QKeySequence(Qt::Key_Delete));
    splitAction = new QAction(tr("Split"), this);
    splitAction->setShortcut(QKeySequence(Qt::Key_S));
    combineSelectedAction = new QAction(tr("Combine selected"), this);
    combineSelectedAction->setShortcut(QKeySequence(Qt::Key_C));
    moveTopAction = new QAction(tr("Move to top"), this);
    moveTopAction->setShortcut(QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_Up));
    moveBottomAction = new QAction(tr("Move to bottom"), this);
    moveBottomAction->setShortcut(QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_Down));
    moveUpAction = new QAction(tr("Move up"), this);
    moveUpAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
    moveDownAction = new QAction(tr("Move down"), this);
    moveDownAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
    if (acceptsDarkFrame)
        darkFrameAction = new QAction(tr("Set dark frame for selected"), this);
    if (acceptsFlatFrame)
        flatFrameAction = new QAction(tr("Set flat frame for selected"), this);

    contextMenu = new QMenu(this);
    contextMenu->setProperty("popup", QStringLiteral("true"));
    contextMenu->addAction(renameAction);
    contextMenu->addAction(renameMultipleAction);
    contextMenu->addSeparator();
    contextMenu->addAction(duplicateAction);
    contextMenu->addSeparator();
    contextMenu->addAction(removeAction);
    contextMenu->addAction(removeSelectedAction);
    contextMenu->addSeparator();
    contextMenu->addAction(splitAction);
    contextMenu->addAction(combineSelectedAction);
    contextMenu->addSeparator();
    contextMenu->addAction(moveTopAction);
    contextMenu->addAction(moveBottomAction);
    contextMenu->addAction(moveUpAction);
    contextMenu->addAction(moveDownAction);
    // The frame section and its separator appear only for tasks that accept frames.
    if (darkFrameAction || flatFrameAction) {
        contextMenu->addSeparator();
        if (darkFrameAction)
            contextMenu->addAction(darkFrameAction);
        if (flatFrameAction)
            contextMenu->addAction(flatFrameAction);
    }

    connect(renameAction, &QAction::triggered, this, &batchTaskItem::enterRenameMode);
    // The owner can be null, in which case "Rename multiple tasks" stays unconnected.
    if (owner)
        connect(renameMultipleAction, &QAction::triggered, owner, &batch::renameTasks);
    connect(duplicateAction, &QAction::triggered, this, &batchTaskItem::duplicateSlot);
    connect(removeAction, &QAction::triggered, this, &batchTaskItem::removeItemSlot);
    connect(removeSelectedAction, &QAction::triggered, this, &batchTaskItem::removeSelectedRequested);
    connect(splitAction, &QAction::triggered, this, &batchTaskItem::splitItemSlot);
    connect(combineSelectedAction, &QAction::triggered, this, &batchTaskItem::combineSelectedRequested);
    for (QAction* move : {moveTopAction, moveBottomAction, moveUpAction, moveDownAction})
        connect(move, &QAction::triggered, this, &batchTaskItem::moveItem);
    if (darkFrameAction)
        connect(darkFrameAction, &QAction::triggered, this, &batchTaskItem::assignDarkFrameRequested);
    if (flatFrameAction)
        connect(flatFrameAction, &QAction::triggered, this, &batchTaskItem::assignFlatFrameRequested);

    adjustSize();
}

batchTaskItem::~batchTaskItem()
{
    // Each thumbnail label is taken out of the layout before it is deleted, then the list is
    // emptied.
    for (QLabel* label : thumbnailLabels) {
        thumbnailsLayout->removeWidget(label);
        delete label;
    }
    thumbnailLabels.clear();
}

// A hidden label is still owned by the frame but never enters the thumbnail row.
QLabel* batchTaskItem::makeThumbnailLabel(int height, bool shown)
{
    auto* label = new QLabel(this);
    label->setFixedHeight(height);
    label->setScaledContents(true);
    if (shown)
        thumbnailsLayout->addWidget(label);
    else
        label->hide();
    return label;
}

QString batchTaskItem::name() const { return nameLabel->text(); }

void batchTaskItem::setName(const QString& name)
{
    nameLabel->setText(name);
    nameEdit->setText(name);
}

QString batchTaskItem::makeTaskName(QString pattern) const
{
    QStringList paths;
    for (const batchTaskItemCore_t& photo : photos)
        paths.append(photo.path);
    // With no photos, the name is built with no reference file.
    if (paths.isEmpty())
        return makeOutputFileNameNoPreset(paths, QString(), pattern);

    // Exposure amount of each photo; the middle photo is the one nearest the
    // mean. Without exposure data (f-number 0) the amounts are not finite and
    // the last photo wins, as it does on ties.
    QVector<double> amounts;
    double sum = 0.0;
    for (const batchTaskItemCore_t& photo : photos) {
        const exiftoolInfo_t& m = photo.metadata;
        const double amount =
            m.isoValue * m.exposureSeconds / (m.apertureValue * m.apertureValue) / (100.0 * std::log(2.0));
        amounts.append(amount);
        sum += amount;
    }
    // Example: amounts 1, 2 and 4 have a mean of 7/3; the distances are 1.33, 0.33 and 1.67, so
    // photo 1 names the task.
    const double mean = sum / amounts.size();
    int middle = 0;
    double best = std::fabs(amounts[0] - mean);
    for (int i = 1; i < amounts.size(); i++) {
        const double distance = std::fabs(amounts[i] - mean);
        // Written as "not greater" so that both a tie and a NaN distance move the choice to the
        // later photo.
        if (!(distance > best)) {
            best = distance;
            middle = i;
        }
    }
    return makeOutputFileNameNoPreset(paths, paths[middle], pattern);
}

void batchTaskItem::setThumbnail(int labelIndex, int photoIndex, QImage* image, int renderHeight, int displayHeight)
{
    // Out-of-range label or photo indexes are ignored.
    if (labelIndex < 0 || labelIndex >= thumbnailLabels.size() || photoIndex < 0 || photoIndex >= photos.size())
        return;
    QLabel* label = thumbnailLabels[labelIndex];
    label->setStyleSheet(adaptStyleSheet(QStringLiteral("QLabel { background-color: #383838; }")));
    const double p = screenPixelRatio(this);
    if (image && !image->isNull() && image->height() > 0) {
        // Example: a 600x400 image with renderHeight 100 at pixel ratio 2 gives factor 0.5, a
        // 300x200 pixmap and, for displayHeight 80, a 120x80 label.
        const double factor = renderHeight * p / image->height();
        const int w = qMax(1, int(std::lround(image->width() * factor)));
        const int h = qMax(1, int(std::lround(image->height() * factor)));
        QPixmap pixmap = QPixmap::fromImage(image->scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(p);
        // The last thumbnail's size is remembered so that setThumbnailHeight can keep its aspect
        // for every label.
        thumbnailWidth = pixmap.width();
        thumbnailHeight = pixmap.height();
        // The multiply is done in 64 bits so that it cannot overflow before the divide.
        label->setFixedSize(int(qint64(displayHeight) * thumbnailWidth / thumbnailHeight), displayHeight);
        label->setPixmap(pixmap);
    } else {
        // A missing or empty image leaves a square, empty label.
        label->setFixedSize(displayHeight, displayHeight);
        label->setPixmap(QPixmap());
    }

    const exiftoolInfo_t& m = photos[photoIndex].metadata;
    // The tooltip is built only when the metadata holds a width, meaning metadata was read for
    // this photo. The metadata's own file name is preferred over the one taken from the path.
    if (m.imageWidth > 0) {
        const QString path = photos[photoIndex].path;
        const QString fileName = m.fileName[0] ? QString::fromLocal8Bit(m.fileName) : QFileInfo(path).fileName();
        const QString tip =
            QStringLiteral("<b><font size='4'><i>") + fileName + QStringLiteral("</i></font></b><br>") +
            QStringLiteral("<i>") + QFileInfo(path).absolutePath() + QStringLiteral("</i><br>") +
            QStringLiteral("<b>") + tr("Size") + QStringLiteral(": </b>") +
            QStringLiteral("%1 x %2").arg(m.imageWidth).arg(m.imageHeight) + QStringLiteral("<br>") +
            QStringLiteral("<b>") + tr("Exposure time") + QStringLiteral(": </b>") +
            QString::fromLocal8Bit(m.exposureTimeText) + QStringLiteral("<br>") + QStringLiteral("<b>ISO: </b>") +
            QString::number(m.isoValue, 'g', 6) + QStringLiteral("<br>") + QStringLiteral("<b>") + tr("F-number") +
            QStringLiteral(": </b>") + QString::number(m.apertureValue, 'f', 1) + QStringLiteral("<br>") +
            QStringLiteral("<b>AEB EV: </b>") + QString::number(m.bracketValue, 'f', 2) + QStringLiteral("<br>") +
            QStringLiteral("<b>") + tr("Timestamp") + QStringLiteral(": </b>") +
            QString::fromLocal8Bit(m.dateTimeOriginal);
        label->setToolTip(tip);
    }
    // Lets the new thumbnail paint while thumbnails are still being set, without handling user
    // input in between.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void batchTaskItem::setThumbnailHeight(int height)
{
    // Updates are paused so that the labels are resized in one repaint.
    setUpdatesEnabled(false);
    for (QLabel* label : thumbnailLabels) {
        // Before any thumbnail was shown the labels stay square.
        const int width = thumbnailHeight > 0 ? int(qint64(thumbnailWidth) * height / thumbnailHeight) : height;
        label->setFixedSize(width, height);
    }
    setUpdatesEnabled(true);
}

void batchTaskItem::setFrame(QLabel* label, QString* stored, const QString& path, const QString& title)
{
    // Tasks without dark or flat frame support have no label, and nothing is stored for them.
    if (!label)
        return;
    *stored = path;
    // An empty path hides the label and leaves its old text in place.
    if (!path.isEmpty()) {
        label->setText(title + QStringLiteral(": ") + QFileInfo(path).fileName());
        label->setToolTip(path);
    }
    label->setVisible(!path.isEmpty());
}

void batchTaskItem::setDarkFrame(QString path) { setFrame(darkFrameLabel, &darkFramePath, path, tr("Dark frame")); }

void batchTaskItem::setFlatFrame(QString path) { setFrame(flatFrameLabel, &flatFramePath, path, tr("Flat frame")); }

void batchTaskItem::duplicateSlot() { emit duplicateItem(id); }
void batchTaskItem::removeItemSlot() { emit removeItem(id); }
void batchTaskItem::splitItemSlot() { emit splitItem(id); }

void batchTaskItem::moveItem()
{
    const QObject* from = sender();
    // Modes: 1 moves to the top, 2 to the bottom, 3 up and 4 down. A call from any other sender
    // emits nothing.
    int mode = 0;
    if (from == moveTopAction)
        mode = 1;
    else if (from == moveBottomAction)
        mode = 2;
    else if (from == moveUpAction)
        mode = 3;
    else if (from == moveDownAction)
        mode = 4;
    if (mode)
        emit moveRequest(id, mode);
}

void batchTaskItem::enterRenameMode()
{
    nameLabel->hide();
    nameEdit->show();
    // Focus and a full selection let typing replace the whole name straight away.
    nameEdit->setFocus();
    nameEdit->selectAll();
}

void batchTaskItem::renameItem()
{
    nameEdit->hide();
    nameLabel->show();
    // A blank name is refused as an empty one is: the task would show none.
    if (!nameEdit->text().trimmed().isEmpty())
        nameLabel->setText(nameEdit->text());
    else
        nameEdit->setText(nameLabel->text());
}

void batchTaskItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // Split is offered only for tasks with more than one photo.
        splitAction->setEnabled(photos.size() > 1);
        contextMenu->popup(mapToGlobal(event->localPos().toPoint()));
    } else if (event->button() == Qt::LeftButton) {
        emit itemSelected(id);
    }
}

void batchTaskItem::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return or Enter ends renaming by emitting the edit's editingFinished signal, which runs
        // renameItem.
        emit nameEdit->editingFinished();
        return;
    }
    QFrame::keyPressEvent(event);
}

// Intentionally empty, so entering the frame triggers nothing.
void batchTaskItem::enterEvent(QEvent*) {}

void batchTaskItem::resizeEvent(QResizeEvent* event)
{
    // May be called with a null event just to refresh the selection style.
    if (event)
        QFrame::resizeEvent(event);
    if (!property("imageItemSelected").toBool())
        return;
    // The stripe is 7 pixels wide, expressed as a fraction of the width. At a width of 350 it ends
    // at 0.02, and the next stop at 0.021 makes a hard edge to the background.
    const double s = 7.0 / qMax(1, width());
    // stripeSide 0 draws the stripe on the left; any other value reverses the gradient and puts it
    // on the right.
    const QString direction = stripeSide == 0 ? QStringLiteral("x1: 0, y1: 0, x2: 1, y2: 0")
                                              : QStringLiteral("x1: 1, y1: 0, x2: 0, y2: 0");
    setStyleSheet(adaptStyleSheet(
        QStringLiteral("QFrame[imageItemSelected=\"true\"]{background-color: QLinearGradient( ") + direction +
        QStringLiteral(", stop: 0 #28b253, stop: ") + QString::number(s, 'g', 6) + QStringLiteral(" #189243, stop: ") +
        QString::number(s + 0.001, 'g', 6) +
        QStringLiteral(" #505050);border: 1px solid #222222;padding: 1px;border-radius: 3px;}")));
}
