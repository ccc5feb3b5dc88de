/*
 * Builds one entry of the layers panel and handles the entry's own interactions. The constructor
 * assembles the thumbnail, the opacity bar, the name label and its in-place editor. Layers, unlike
 * the base image, also get an enable box, a hover-only opacity slider, a thumbnail fade and a
 * context menu. Thumbnail changes only store the image and mark it stale; paintEvent turns it into
 * a scaled pixmap on the next paint. The sizes of the parts follow the item height through
 * layoutParts, which resizeEvent and updateSelectedLook call. Import and export of a mask go
 * through a replaceable file chooser.
 */
#include "editing/layeritem.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <QVBoxLayout>

#include "app/filebeside.h"
#include "app/globals.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/rawbuffer.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"
#include "widgets/stylesheet.h"
#include "widgets/uimetrics.h"

namespace {

// Characters of a typed layer name.
constexpr int layerNameMaxLength = 40;

// The chooser is a function-local static, so every item shares the one set through setFileChooser.
std::function<QString(const pathEdit::dialogRequest_t&)>& fileChooser()
{
    static std::function<QString(const pathEdit::dialogRequest_t&)> chooser;
    return chooser;
}

QString askFile(pathEdit::dialogRequest_t request)
{
    // An empty function object means no chooser was installed, and the stock pathEdit dialog is
    // used instead.
    if (fileChooser())
        return fileChooser()(request);
    return pathEdit::chooseFile(request);
}

// Restores the cursor on every way out.
struct waitCursor_t {
    waitCursor_t() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~waitCursor_t() { QApplication::restoreOverrideCursor(); }
};

} // namespace

layerThumbnailItem::layerThumbnailItem(layerItem* i, int n) : QLabel(i), item(i), id(n) {}

void layerItem::setFileChooser(std::function<QString(const pathEdit::dialogRequest_t&)> chooser)
{
    fileChooser() = std::move(chooser);
}

layerItem::layerItem(QWidget* parent, processingProject* p, int n, QString name, bool bar)
    : QFrame(parent), id(n), bottomBar(bar), project(p), s(uiScale())
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(int(6 * s), int(6 * s), int(6 * s), int(6 * s));
    layout->setSpacing(1);
    layout->addStretch();
    thumbnail = new layerThumbnailItem(this, id);
    thumbnail->setStyleSheet(adaptStyleSheet(QStringLiteral("QLabel { background-color: #383838; }")));
    layout->addWidget(thumbnail, 0, Qt::AlignHCenter);
    layout->addStretch();
    opacityBar = new QLabel(this);
    layout->addWidget(opacityBar, 0, Qt::AlignHCenter);

    auto* row = new QWidget(this);
    row->setStyleSheet(adaptStyleSheet(QStringLiteral("QWidget { background-color: transparent; }")));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    // The base image (id 0) cannot be switched off, so only layers get the enable box.
    if (id > 0) {
        enableBox = new QCheckBox(row);
        enableBox->setChecked(true);
        enableBox->setCursor(Qt::ArrowCursor);
        enableBox->setFixedWidth(enableBox->sizeHint().width());
        enableBox->setToolTip(QStringLiteral("<html>") + tr("Allows disabling the effect temporarily.") +
                              QStringLiteral("</html>"));
        connect(enableBox, &QCheckBox::clicked, this, qOverload<>(&layerItem::visibleToggle));
        rowLayout->addWidget(enableBox, 0, Qt::AlignCenter);
    }
    nameLabel = new clickableLabel(name, row, true);
    nameLabel->setMaximumWidth(300);
    nameEditor = new QLineEdit(row);
    showNameInEditor(nameEditor, name, layerNameMaxLength);
    nameEditor->setMaximumWidth(300);
    nameEditor->hide();
    // The label takes the editor's height so swapping one for the other in rename mode does not
    // move the row.
    nameLabel->setFixedHeight(nameEditor->sizeHint().height());
    // Clicking the base image's name selects it; clicking a layer's name starts renaming instead.
    if (id == 0) {
        nameLabel->setStyleSheet(adaptStyleSheet(QStringLiteral("QLineEdit { font: bold; }")));
        nameLabel->setCursor(Qt::PointingHandCursor);
        connect(nameLabel, &clickableLabel::clicked, this, &layerItem::itemSelectedSlot);
    } else {
        nameLabel->setStyleSheet(adaptStyleSheet(QStringLiteral("QLineEdit { color: #888888; font: italic; }")));
        nameLabel->setCursor(Qt::IBeamCursor);
        connect(nameLabel, &clickableLabel::clicked, this, &layerItem::enterRenameMode);
    }
    connect(nameEditor, &QLineEdit::editingFinished, this, &layerItem::renameItem);
    rowLayout->addWidget(nameLabel, 0, Qt::AlignCenter);
    rowLayout->addWidget(nameEditor, 0, Qt::AlignCenter);
    layout->addWidget(row);

    // The slider is not added to any layout; layoutParts places it with move(), floating over the
    // thumbnail, and enterEvent shows it.
    opacityControl = new slider(this, QString(), 0, 0, 2, 0.1, 1.0, 1.0, 0.01, QString(), 0);
    opacityControl->setToolTip(tr("Opacity"));
    opacityControl->hide();
    connect(opacityControl, &slider::valueChanged, this, qOverload<>(&layerItem::opacityChanged));

    setProperty("imageItem", true);
    setProperty("imageItemSelected", false);
    setCursor(Qt::PointingHandCursor);

    // Only layers fade their thumbnail on hover, from full opacity down to 0.2 over 200 ms, and
    // only layers get the context menu.
    if (id > 0) {
        fadeEffect = new QGraphicsOpacityEffect(thumbnail);
        fadeEffect->setOpacity(1.0);
        thumbnail->setGraphicsEffect(fadeEffect);
        fade = new QPropertyAnimation(fadeEffect, "opacity", this);
        fade->setDuration(200);
        fade->setStartValue(1.0);
        fade->setEndValue(0.2);
        connect(fade, &QPropertyAnimation::finished, this, &layerItem::animationFinished);

        setProperty("popup", "true");
        menu = new QMenu(this);
        connect(menu->addAction(tr("Rename")), &QAction::triggered, this, &layerItem::enterRenameMode);
        menu->addSeparator();
        connect(menu->addAction(tr("Invert")), &QAction::triggered, this, qOverload<>(&layerItem::invertItem));
        connect(menu->addAction(tr("Copy")), &QAction::triggered, this, qOverload<>(&layerItem::copyItem));
        connect(menu->addAction(tr("Clear")), &QAction::triggered, this, qOverload<>(&layerItem::clearItem));
        menu->addSeparator();
        connect(menu->addAction(tr("Import")), &QAction::triggered, this, &layerItem::importMaskSlot);
        connect(menu->addAction(tr("Export")), &QAction::triggered, this, &layerItem::exportMaskSlot);
        menu->addSeparator();
        connect(menu->addAction(tr("Remove")), &QAction::triggered, this, &layerItem::removeSlot);
    }
    opacityControl->hide();
    if (fadeEffect)
        fadeEffect->setOpacity(1.0);
}

layerItem::~layerItem() = default;

void layerItem::setThumbnail(const QImage& image)
{
    // The image is copied so the item keeps its own pixels; a null image leaves hasImage false and
    // paints nothing.
    thumbImage = image.copy();
    thumbWidth = image.width();
    thumbHeight = image.height();
    hasImage = !image.isNull();
    layoutParts();
    // The pixmap is not built here: paintEvent rebuilds it at the thumbnail's final size and the
    // screen's pixel ratio.
    pixmapStale = true;
    update();
}

void layerItem::setThumbnailSize(int w, int h)
{
    // Keeps a thumbnail box of the given aspect but with no picture, so paintEvent sets an empty
    // pixmap.
    thumbImage = QImage();
    thumbWidth = w;
    thumbHeight = h;
    hasImage = false;
    layoutParts();
    pixmapStale = true;
    update();
}

void layerItem::setName(const QString& n)
{
    nameLabel->setText(n);
    showNameInEditor(nameEditor, n, layerNameMaxLength);
}

QString layerItem::name() const
{
    return nameLabel->text();
}

double layerItem::opacity() const
{
    return opacityControl->value();
}

void layerItem::setOpacity(double value)
{
    // The blocker keeps the slider from reaching the opacityChanged() slot, which would emit the
    // signal; opacityChanged(false) then only repaints the bar.
    const QSignalBlocker block(opacityControl);
    opacityControl->setValue(value);
    opacityChanged(false);
}

void layerItem::updateSelectedLook()
{
    if (property("imageItemSelected").toBool()) {
        // The green band is 7 pixels thick whatever the height: for h = 140, a = 0.05 and b =
        // 0.051. The near-equal stops give a hard edge into the grey.
        const double h = std::max(height(), 1);
        const double a = 7.0 / h;
        const double b = a + 0.001;
        // A bottom-bar item runs its gradient upwards, so the green band sits on the bottom edge;
        // otherwise it sits on the top edge.
        const QString dir = bottomBar ? QStringLiteral("x1: 0, y1: 1, x2: 0, y2: 0")
                                      : QStringLiteral("x1: 0, y1: 0, x2: 0, y2: 1");
        setStyleSheet(adaptStyleSheet(
            QStringLiteral("QFrame[imageItemSelected=\"true\"]{background-color: QLinearGradient( ") + dir +
            QStringLiteral(", stop: 0 #28b253, stop: ") + QString::number(a, 'g') +
            QStringLiteral(" #189243, stop: ") + QString::number(b, 'g') +
            QStringLiteral(" #505050);border: 1px solid #222222;padding: 1px;border-radius: 3px;}")));
    } else {
        setStyleSheet(QString());
    }
    // Re-polishing makes the style sheet's property selector take the current "imageItemSelected"
    // value.
    style()->unpolish(this);
    style()->polish(this);
    layoutParts();
    pixmapStale = true;
}

void layerItem::layoutParts()
{
    // Nothing is laid out until a thumbnail size is known.
    if (thumbWidth <= 0 || thumbHeight <= 0)
        return;
    // The thumbnail fits a box W wide and H high, where H is the item height less 50*s. With s =
    // 1, height 150 and a 300x200 mask, the box is 120x100 and the thumbnail 120x80. A 200x300
    // mask gives 66x100.
    const int W = int(120 * s);
    const int H = height() - int(50 * s);
    double w, h;
    if (thumbWidth > thumbHeight) {
        w = W;
        h = double(thumbHeight) * W / thumbWidth;
        if (h > H && h > 0) {
            w = w * H / h;
            h = H;
        }
    } else {
        h = H;
        w = double(thumbWidth) * H / thumbHeight;
        if (w > W && w > 0) {
            h = h * W / w;
            w = W;
        }
    }
    // When the item is shorter than 50*s the computed size is not positive, and the thumbnail
    // keeps its previous size.
    if (int(w) > 0 && int(h) > 0)
        thumbnail->setFixedSize(int(w), int(h));
    // The enable box shares the row with the name, so its width is taken off the name's width.
    const int nameWidth = W - (enableBox ? enableBox->width() : 0);
    nameLabel->setFixedWidth(std::max(nameWidth, 1));
    nameEditor->setFixedWidth(std::max(nameWidth, 1));
    opacityBar->setFixedSize(W, std::max(int(3 * s), 1));
    opacityControl->setFixedWidth(W);
    opacityControl->move(int(10 * s), int(10 * s));
    opacityChanged(false);
}

QImage layerItem::opacityBarImage() const
{
    const int w = opacityBar->width(), h = opacityBar->height();
    QImage img(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
    // Pixels left of value times width are light: with width 120 and opacity 0.5, columns 0 to 59
    // are light and the rest dark.
    const double limit = opacityControl->value() * w;
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = limit > x ? qRgb(128, 128, 128) : qRgb(48, 48, 48);
    }
    return img;
}

void layerItem::opacityChanged(bool emitSignal)
{
    // The base image has no opacity, so its bar stays empty and no signal is sent.
    if (id == 0)
        return;
    opacityBar->setPixmap(QPixmap::fromImage(opacityBarImage()));
    if (emitSignal)
        emit opacityChanged(id);
}

// Only this overload is connected to the slider, so only user changes emit opacityChanged(id).
void layerItem::opacityChanged()
{
    opacityChanged(true);
}

void layerItem::animationFinished()
{
    thumbnail->update();
}

void layerItem::itemSelectedSlot()
{
    emit itemSelected(id);
}

void layerItem::removeSlot()
{
    emit removeItem(id);
}

void layerItem::clearItem()
{
    emit clearItem(id);
}

void layerItem::invertItem()
{
    emit invertItem(id);
}

void layerItem::copyItem()
{
    emit copyItem(id);
}

void layerItem::visibleToggle()
{
    emit visibleToggle(id);
}

void layerItem::enterRenameMode()
{
    // The base image keeps its fixed name.
    if (id == 0)
        return;
    nameLabel->hide();
    nameEditor->show();
    nameEditor->setFocus();
    nameEditor->selectAll();
}

void layerItem::renameItem()
{
    // Returns when the editor is already hidden, so a repeated editingFinished after the first one
    // does nothing.
    if (nameEditor->isHidden())
        return;
    nameEditor->hide();
    nameLabel->show();
    const QString text = nameEditor->text();
    // An empty entry is refused and the editor is refilled with the old name.
    if (text.isEmpty()) {
        showNameInEditor(nameEditor, nameLabel->text(), layerNameMaxLength);
        return;
    }
    // Unchanged text sends no rename signal.
    if (text == nameLabel->text())
        return;
    nameLabel->setText(text);
    emit itemRenamed(id, text);
}

void layerItem::importMaskSlot()
{
    // Only layer slots whose mask exists in the project can be imported into; the base image (id
    // 0) is excluded.
    if (!project || id <= 0 || id >= projectLayerCount)
        return;
    pathEdit::dialogRequest_t request;
    request.mode = 1;
    request.title = tr("Import");
    request.filter = QStringLiteral("PNG (*.png)");
    request.start = globalOptions ? globalOptions->openSaveDialogs.openSavePhoto_LastDir : QString();
    const QString file = askFile(request);
    if (file.isEmpty())
        return;
    // The folder of the chosen file becomes the start folder of the next photo dialog.
    if (globalOptions)
        globalOptions->openSaveDialogs.openSavePhoto_LastDir = getDirFromPath(file);
    int result = -1;
    {
        waitCursor_t wait;
        result = readFromImage(&project->layerMasks[id], file);
    }
    if (result < 0) {
        styledMessageBox box(this, styledMessageBox::Error, tr("Failed to import layer."), styledMessageBox::Ok);
        box.exec();
        return;
    }
    // Result 1 means the file was read but did not match the image size; the user is told, and the
    // import still goes on.
    if (result == 1) {
        styledMessageBox box(this, styledMessageBox::Warning, QStringLiteral("{758F814D-7A43-48F5-97E3-60BB66A58D1F}"),
                             tr("The imported layer's size does not match current image size. The layer will be "
                                "rescaled."),
                             styledMessageBox::Ok);
        box.exec();
    }
    // Coarser levels are rebuilt from level 0, so every level shows the imported mask.
    if (pyramidTotalLevels(&project->layerMasks[id]) > 1)
        buildPyramid(&project->layerMasks[id], 0);
    // The panel reacts to this signal by refreshing the view and thumbnails and recording a mask
    // undo step.
    emit itemImported(id);
}

void layerItem::exportMaskSlot()
{
    if (!project || id <= 0 || id >= projectLayerCount)
        return;
    const QString dir = globalOptions ? globalOptions->openSaveDialogs.openSavePhoto_LastDir : QString();
    // The suggested file name is the layer name stripped of any folder part, placed in the last
    // folder when that folder still exists.
    QString start = QFileInfo(name()).fileName();
    if (!dir.isEmpty() && QDir(dir).exists())
        start = dir + QStringLiteral("/") + start;
    pathEdit::dialogRequest_t request;
    request.mode = 2;
    request.title = tr("Export");
    request.filter = QStringLiteral("PNG (*.png)");
    request.start = start;
    request.confirmOverwrite = true;
    QString file = askFile(request);
    if (file.isEmpty())
        return;
    // Appends ".png" unless the name already ends in png in any letter case, so "mask.PNG" is kept
    // as it is.
    if (QFileInfo(file).suffix().toLower() != QLatin1String("png"))
        file += QStringLiteral(".png");
    if (globalOptions)
        globalOptions->openSaveDialogs.openSavePhoto_LastDir = getDirFromPath(file);
    bool ok = false;
    {
        waitCursor_t wait;
        ok = writeToImage(&project->layerMasks[id], 0, file);
    }
    if (!ok) {
        // A known reason (no space, file too large) is named.
        const QString reason = saveFailureReason();
        styledMessageBox box(this, styledMessageBox::Error,
                             tr("Failed to export layer.") + (reason.isEmpty() ? QString() : "<br><br>" + reason),
                             styledMessageBox::Ok);
        box.exec();
    }
}

void layerItem::mouseReleaseEvent(QMouseEvent* e)
{
    // A left click only selects the item; any other button opens the menu, and only on layers.
    if (e->button() == Qt::LeftButton) {
        emit itemSelected(id);
        return;
    }
    if (id > 0 && menu)
        menu->popup(mapToGlobal(QPoint(int(std::lround(e->localPos().x())), int(std::lround(e->localPos().y())))));
}

void layerItem::runFade(bool forward)
{
    if (!fade)
        return;
    // Starting from the current opacity lets a fade reverse midway without jumping.
    const double now = fadeEffect->opacity();
    fade->stop();
    fade->setStartValue(now);
    fade->setEndValue(forward ? 0.2 : 1.0);
    // The duration is proportional to the distance left: the full 0.8 span takes 200 ms, and from
    // 0.6 down to 0.2 takes 101 ms. The +1 keeps the duration positive when the fade is already at
    // its target.
    fade->setDuration(int(200 * std::fabs((forward ? 0.2 : 1.0) - now) / 0.8) + 1);
    fade->start();
}

void layerItem::enterEvent(QEvent* e)
{
    QFrame::enterEvent(e);
    if (id == 0)
        return;
    // Updates are held while the slider is shown and raised above the thumbnail, so both changes
    // appear in a single repaint.
    setUpdatesEnabled(false);
    opacityControl->show();
    opacityControl->raise();
    setUpdatesEnabled(true);
    runFade(true);
}

void layerItem::leaveEvent(QEvent* e)
{
    QFrame::leaveEvent(e);
    if (id == 0)
        return;
    opacityControl->hide();
    runFade(false);
}

void layerItem::paintEvent(QPaintEvent* e)
{
    if (pixmapStale) {
        const double dpr = devicePixelRatioF();
        QPixmap pm;
        // The pixmap is built in device pixels, with the aspect ignored because layoutParts
        // already gave the label the mask's aspect.
        const QSize size = thumbnail->size() * dpr;
        if (hasImage && size.width() > 0 && size.height() > 0)
            pm = QPixmap::fromImage(thumbImage.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        pm.setDevicePixelRatio(dpr);
        thumbnail->setPixmap(pm);
        pixmapStale = false;
    }
    QFrame::paintEvent(e);
}

void layerItem::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    // Both the selection gradient and the part sizes depend on the height, so both are rebuilt on
    // every resize.
    updateSelectedLook();
}
