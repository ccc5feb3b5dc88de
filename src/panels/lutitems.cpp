/*
 * Makes the LUT browser's thumbnails: a worker run turns one packed RGB preview into an image per
 * job, either the plain picture, the picture through the entry's LUT, or a grey fill when the LUT
 * does not load. LUTs are parsed once and shared through lutThumbCache, which checks file size and
 * modification time before reusing a table. The worker holds the process-wide lutThumbMutex for
 * the whole run, stores each image in its lutItem and emits finishedSingle, then finished. The
 * items turn the stored image into a pixmap only when marked dirty, scaled to a thumbnail size
 * fitted to the item's height.
 */
#include "panels/lutitems.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QPixmap>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cstring>

#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/tonemap/lut3d.h"
#include "panels/lutlibrary.h"
#include "widgets/stylesheet.h"
#include "widgets/uimetrics.h"

namespace {

std::function<void(int)>& entryHook()
{
    // Empty unless a test sets it; then called after each entry.
    static std::function<void(int)> hook;
    return hook;
}

void deleteTable(lut3DData_t* lut)
{
    // Releases the table's parsed contents before the struct itself; it serves both as the shared
    // pointer's deleter and for loads that fail.
    clearLut3D(lut);
    delete lut;
}

} // namespace

QMutex& lutThumbMutex()
{
    // Function-local static, so all runs share one mutex.
    static QMutex mutex;
    return mutex;
}

// ----------------------------------------------------------------- cache

lutTable_t lutThumbCache::get(const QString& lutPath)
{
    const QFileInfo info(lutLibraryPath(lutPath));
    // A missing file gives -1, so a table kept while the file existed is not reused.
    const qint64 bytes = info.exists() ? info.size() : -1;
    const QDateTime modified = info.lastModified();
    {
        QMutexLocker lock(&mutex);
        auto it = entries.constFind(lutPath);
        // Reused only when size and modification time both match; a changed file is parsed again.
        if (it != entries.constEnd() && it->bytes == bytes && it->modified == modified && it->table)
            return it->table;
    }
    // Parsing runs outside the lock, so other lookups are not blocked meanwhile; if two threads
    // parse one path, the later store replaces the earlier.
    auto* lut = new lut3DData_t;
    if (!load3DLUT(nullptr, lut, lutPath)) {
        deleteTable(lut);
        QMutexLocker lock(&mutex);
        // Dropping the entry makes the next call try the file again.
        entries.remove(lutPath);
        return lutTable_t();
    }
    // The table is held as const, so the deleter casts constness away to free it.
    lutTable_t table(lut, [](const lut3DData_t* l) { deleteTable(const_cast<lut3DData_t*>(l)); });
    QMutexLocker lock(&mutex);
    entry_t& e = entries[lutPath];
    e.bytes = bytes;
    e.modified = modified;
    e.table = table;
    return table;
}

void lutThumbCache::retain(const QStringList& keep)
{
    QMutexLocker lock(&mutex);
    // Each key is looked up in keep, so the cost grows with both counts.
    for (auto it = entries.begin(); it != entries.end();) {
        if (keep.contains(it.key()))
            ++it;
        else
            it = entries.erase(it);
    }
}

int lutThumbCache::size()
{
    QMutexLocker lock(&mutex);
    return entries.size();
}

void lutThumbCache::clear()
{
    QMutexLocker lock(&mutex);
    entries.clear();
}

// ------------------------------------------------------------ thumbnail label

lutThumbnailItem::lutThumbnailItem(processingProject* p, lutItem* parent, int i, QString path)
    : QLabel(parent), project(p), item(parent), id(i), lutPath(path)
{
}

bool lutThumbnailItem::loadLut(lutThumbCache* cache)
{
    // A table already held is reused without checking the file again.
    if (lut && lut->loaded)
        return true;
    if (cache) {
        // Without a cache the LUT is parsed for this item alone and freed with it.
        lut = cache->get(lutPath);
    } else {
        auto* l = new lut3DData_t;
        if (load3DLUT(nullptr, l, lutPath))
            lut = lutTable_t(l, [](const lut3DData_t* t) { deleteTable(const_cast<lut3DData_t*>(t)); });
        else
            deleteTable(l);
    }
    // A table that loaded but is not active counts as failed, so the worker fills the thumbnail
    // with grey.
    return lut && lut->loaded && lut->active;
}

// ------------------------------------------------------------------- item

lutItem::lutItem(processingProject* project, QWidget* parent, int i, QString path)
    : QFrame(parent), uiScale(::uiScale()), lutPath(path), id(i)
{
    const double s = uiScale;
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);
    setProperty("imageItem", true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(int(3 * s), int(3 * s), int(3 * s), int(3 * s));
    layout->setSpacing(1);
    // Rich text whatever the name holds, so "&" or "<" show as themselves.
    setToolTip(Qt::convertFromPlainText(lutPath, Qt::WhiteSpaceNoWrap));
    setCursor(Qt::PointingHandCursor);

    thumbnail = new lutThumbnailItem(project, this, id, lutPath);
    thumbnail->setObjectName(QStringLiteral("lutThumbnail"));
    thumbnail->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    thumbnail->setStyleSheet(adaptStyleSheet(QStringLiteral("QLabel { background-color: #383838; }")));
    layout->addWidget(thumbnail, 0, Qt::AlignHCenter);

    nameLabel = new QLabel(this);
    nameLabel->setObjectName(QStringLiteral("lutName"));
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setText(getBaseName(lutPath));
    nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Maximum);
    nameLabel->setFixedWidth(int(130 * s));
    nameLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    layout->addWidget(nameLabel);

    // Polishing first applies the style sheet's font, so the width measured below is the one
    // shown.
    ensurePolished();
    nameLabel->ensurePolished();
    // A name wider than the label shrinks its font: at scale 1.5 the label is 195 pixels and the
    // font 15 pixels.
    if (QFontMetrics(nameLabel->font()).horizontalAdvance(nameLabel->text()) > 130 * s)
        nameLabel->setStyleSheet(QStringLiteral("QLabel { font-size: %1px; }").arg(10 * s));
    adjustSize();
}

lutItem::~lutItem()
{
    delete shownImage;
}

void lutItem::setImage(const QImage* img, int w, int h)
{
    // The previous copy is freed before anything new is kept, so a null or empty image leaves only
    // the placeholder size.
    delete shownImage;
    shownImage = nullptr;
    if (img && !img->isNull()) {
        shownImage = new QImage(*img);
        shownWidth = img->width();
        shownHeight = img->height();
    } else {
        shownWidth = w;
        shownHeight = h;
    }
    updateThumbnailSize();
    pixmapDirty = true;
    // repaint paints at once, so the dirty pixmap is rebuilt right away.
    repaint();
}

void lutItem::updateThumbnailSize()
{
    const int w = shownWidth;
    const int h = shownHeight;
    // Nothing is known to fit until an image or a placeholder size arrives.
    if (w <= 0 || h <= 0)
        return;
    const double s = uiScale;
    const int maxW = int(120 * s);
    // 40 scaled pixels are left below the thumbnail for the name.
    const int maxH = int(height() - 40 * s);
    const double m = std::max(w, h);
    int tw, th;
    // Landscape fills the width first: 300x200 at scale 1 in a 140-pixel item gives maxW 120, maxH
    // 100, so 120x80. Portrait fills the height: 200x300 gives 66x100; in a 300-pixel item maxH is
    // 260, giving 173x260, which exceeds 120 wide and shrinks to 120x180.
    if (w > h) {
        tw = int(w / m * maxW);
        th = int(h * maxW / m);
        if (th > maxH) {
            tw = int(double(tw) * maxH / th);
            th = maxH;
        }
    } else {
        th = int(h * maxH / m);
        tw = int(w / m * maxH);
        if (tw > maxW) {
            th = int(double(th) * maxW / tw);
            tw = maxW;
        }
    }
    setUpdatesEnabled(false);
    // An item shorter than 40 scaled pixels gives sizes of zero or less, which are skipped.
    if (tw > 0 && th > 0)
        thumbnail->setFixedSize(tw, th);
    setUpdatesEnabled(true);
}

void lutItem::refreshLook()
{
    if (property("imageItemSelected").toBool()) {
        // The green band spans the top 7 pixels whatever the height: at 140 pixels it stops at
        // 0.05 and grey starts at 0.051, a sharp edge; max avoids dividing by zero.
        const double d = 7.0 / std::max(height(), 1);
        setStyleSheet(adaptStyleSheet(
            QStringLiteral("QFrame[imageItemSelected=\"true\"]{background-color: QLinearGradient( x1: 0, y1: 0, "
                           "x2: 0, y2: 1, stop: 0 #28b253, stop: %1 #189243, stop: %2 #505050);border: 1px solid "
                           "#222222;padding: 1px;border-radius: 3px;}")
                .arg(d)
                .arg(d + 0.001)));
    }
    updateThumbnailSize();
    pixmapDirty = true;
}

void lutItem::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a left-button release selects the entry.
    if (event->button() == Qt::LeftButton)
        emit itemSelected(id, lutPath);
}

void lutItem::paintEvent(QPaintEvent* event)
{
    // The pixmap is rebuilt only after a new image or a resize, not on every paint.
    if (pixmapDirty) {
        if (!shownImage) {
            thumbnail->setPixmap(QPixmap());
        } else {
            const double ratio = globalOptions ? globalOptions->pixelRatio : 1.0;
            // Scaled to device pixels, then tagged with the ratio: a 120x80 thumbnail at ratio 2
            // becomes 240x160 shown at 120x80.
            QPixmap pixmap = QPixmap::fromImage(shownImage->scaled(int(thumbnail->width() * ratio),
                                                                   int(thumbnail->height() * ratio),
                                                                   Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            pixmap.setDevicePixelRatio(ratio);
            thumbnail->setPixmap(pixmap);
        }
        pixmapDirty = false;
    }
    QFrame::paintEvent(event);
}

void lutItem::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // A new height needs a new band stop and a new fit.
    refreshLook();
}

// ----------------------------------------------------------------- worker

lutThumbWorker::lutThumbWorker(processingProject* p, lutSelectTool* t, mainWindow* w)
    : QObject(nullptr), project(p), tool(t), window(w)
{
}

void lutThumbWorker::requestStop()
{
    stop.store(true);
}

bool lutThumbWorker::stopRequested() const
{
    // A global stop request ends every worker's run as well as this one.
    return stop.load() || stopWorkersRequested.load() != 0;
}

void lutThumbWorker::setEntryHookForTests(std::function<void(int id)> hook)
{
    entryHook() = std::move(hook);
}

void lutThumbWorker::generateThumbs()
{
    {
        // Held for the whole loop, so a second run waits until this one ends.
        QMutexLocker lock(&lutThumbMutex());
        const int w = width;
        const int h = height;
        // Without a picture there is nothing to show through the LUTs: the
        // entries keep their placeholders.
        const bool haveSource = w > 0 && h > 0 && source.size() >= qsizetype(w) * h * 3;
        const uint8_t* src = reinterpret_cast<const uint8_t*>(source.constData());
        const bool bright = globalOptions && (globalOptions->activeSkin & 1);
        for (int k = 0; haveSource && k < jobs.size(); ++k) {
            const lutThumbJob_t& job = jobs.at(k);
            QImage img(w, h, QImage::Format_RGB32);
            // A negative id marks the unfiltered picture: each RGB triple becomes an opaque 32-bit
            // pixel.
            if (job.id < 0) {
                for (int y = 0; y < h; ++y) {
                    auto* o = reinterpret_cast<uint32_t*>(img.scanLine(y));
                    const uint8_t* s = src + size_t(y) * w * 3;
                    for (int x = 0; x < w; ++x, s += 3)
                        o[x] = 0xff000000u | (uint32_t(s[0]) << 16) | (uint32_t(s[1]) << 8) | s[2];
                }
            } else if (job.item->thumbnail->loadLut(cache)) {
                // Rows of a QImage are packed for 32-bit pixels.
                lut3DThumbnail(src, w, h, job.item->thumbnail->lut.get(), reinterpret_cast<uint32_t*>(img.bits()),
                               threads);
            } else {
                // Light skins (bit 0 of activeSkin) get a light grey and others a dark one.
                const int g = bright ? 150 : 50;
                img.fill(QColor(g, g, g));
            }
            // The image is stored before the signal, which is why the GUI thread may read it after
            // finishedSingle.
            job.item->image = img;
            emit finishedSingle(job.item);
            if (entryHook())
                entryHook()(job.id);
            // Checked after each entry, so a stop still finishes the entry in progress.
            if (stopRequested())
                break;
        }
    }
    // Sent after the lock is released, and also when nothing was made.
    emit finished();
}
