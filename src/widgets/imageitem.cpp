/*
 * Builds one list entry for a photo record: a thumbnail label and, next to it, a column whose
 * contents depend on the mode and on the record's flags. Mode 1 shows an eraser or automatic icon,
 * or a colour swatch and title. Mode 0 shows an include checkbox, a title for an HDR source, or a
 * hidden notice with an HDR icon for a generated result. Exposure data shows as labels, plus an EV
 * slider in mode 0. updateThumbnail rescales the thumbnail and crosses it out when the include box
 * is unchecked, and resizeEvent restyles selected entries with a width-dependent gradient bar.
 */
#include "widgets/imageitem.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>

#include "app/icons.h"
#include "app/paths.h"
#include "app/textutil.h"
#include "core/imageinfo.h"
#include "widgets/colorpicker.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/stylesheet.h"
#include "widgets/uimetrics.h"

namespace {

// Photos taken from a project file carry "-bvpx" after their extension.
QString displayedPath(const QString& path)
{
    // The trailing five characters are dropped, so "a.jpg-bvpx" is shown as "a.jpg".
    if (getFileSuffix(path).endsWith("-bvpx"))
        return path.left(path.size() - 5);
    return path;
}

QLabel* exifLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setProperty("exifLabel", true);
    return l;
}

// A photo without metadata (a plain JPEG, a scan) holds zeros: such a field
// shows nothing rather than "0.00000 s", "ISO 0" or "F 0.0".
QString exposureText(const exifInfo_t& x)
{
    // Written as a negated "> 0" so that a NaN time also yields an empty field.
    if (!(x.exposureTime > 0.0f))
        return QString();
    return exposureTimeText(x.exposureTimeNum, int32_t(x.exposureTimeDen), double(x.exposureTime));
}

QString isoText(const exifInfo_t& x)
{
    return x.iso > 0 ? QString::number(x.iso) : QString();
}

QString fNumberText(const exifInfo_t& x)
{
    return x.fNumber > 0.0f ? QString::number(double(x.fNumber), 'f', 1) : QString();
}

// The bias sum is a real value even at 0 when the photo has exposure data.
bool hasExposureData(const exifInfo_t& x)
{
    // Decides whether the fourth label of the exif row shows the combined bias and flash EV; any
    // single non-zero field is enough.
    return !exposureText(x).isEmpty() || x.iso > 0 || x.fNumber > 0.0f || x.exposureBias != 0.0f
           || x.flashExposureComp != 0.0f;
}

QString exposureTooltip(const imageInfo_t* photo, const QString& name)
{
    const exifInfo_t& x = photo->exif;
    // Every line is added even when its value is empty, so the tooltip always lists the same
    // titles.
    auto line = [](const QString& title, const QString& value) { return "<b>" + title + ": </b>" + value; };
    QStringList lines;
    lines << line(imageItem::tr("Camera"), QString::fromLocal8Bit(x.make) + " " + QString::fromLocal8Bit(x.model));
    lines << line(imageItem::tr("Exposure time"), exposureText(x));
    lines << line("ISO", isoText(x));
    lines << line(imageItem::tr("F-number"), fNumberText(x));
    lines << line("AEB EV", QString::number(double(x.exposureBias), 'f', 2));
    lines << line("Flash EV", QString::number(double(x.flashExposureComp), 'f', 2));
    lines << line(imageItem::tr("Timestamp"), QString::fromLocal8Bit(x.dateTime));
    lines << line(imageItem::tr("Focal length"), QString("%1 mm (35mm equivalent: %2 mm)")
                                                     .arg(double(x.focalLength), 0, 'f', 0)
                                                     .arg(double(x.focalLength35mm), 0, 'f', 0));
    lines << line(imageItem::tr("White balance"), QString::fromLatin1(whiteBalanceName(x.whiteBalance)));
    lines << line(imageItem::tr("Light source"), QString::fromLatin1(lightSourceName(x.lightSource)));
    // Only the file name is HTML-escaped before it goes into the rich-text heading.
    return "<b><font size='4'><i>" + name.toHtmlEscaped() + "</i></font></b><br>" + lines.join("<br>");
}

QPixmap tintedIconPixmap(const QString& resource)
{
    // The icon carries the artwork for the pixel ratio of the settings record.
    return makeIcon(resource).pixmap(QSize(32, 32));
}

} // namespace

thumbnailItem::thumbnailItem(int photoId, QWidget* parent) : QLabel(parent), photoId(photoId) {}

imageItem::imageItem(int mode, imageInfo_t* photoRecord, int barRight)
    : QFrame(nullptr), photoId(photoRecord != nullptr ? photoRecord->id : -1), itemMode(mode),
      selectionBarRight(barRight), photo(photoRecord)
{
    const double s = uiScale();
    const double r = renderPixelRatio();
    setProperty("imageItem", true);
    auto* row = new QHBoxLayout(this);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);

    thumbnailLabel = new thumbnailItem(photoId, this);
    thumbnailLabel->setFixedSize(32, 32);
    row->addWidget(thumbnailLabel);

    const QString path = photo != nullptr ? displayedPath(photo->path) : QString();
    const QString name = getFileName(path);
    if (photo != nullptr && photo->thumbnail != nullptr && !photo->thumbnail->isNull()) {
        const QImage& t = *photo->thumbnail;
        // Scales the longest side to 80 device pixels. For example, at ratio 2 a 400x300 thumbnail
        // gets f = 0.4 and a 160x120 pixmap, shown as 80x60 logical pixels. std::max keeps each
        // side at least 1 pixel.
        const double f = r * 80.0 / std::max(t.width(), t.height());
        QPixmap pm = QPixmap::fromImage(t.scaled(std::max(1, int(t.width() * f)), std::max(1, int(t.height() * f)),
                                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        pm.setDevicePixelRatio(r);
        thumbnailLabel->setPixmap(pm);
        thumbnailLabel->setFixedSize(int(pm.width() / r), int(pm.height() / r));
    }

    auto* column = new QVBoxLayout();
    row->addLayout(column);
    // With no record, every flag is false and the entry falls back to the plain photo layout.
    const bool eraser = photo != nullptr && photo->previewFlags[0];
    const bool automatic = photo != nullptr && photo->previewFlags[1];
    const bool isHdr = photo != nullptr && photo->isHdr;
    const bool isResult = photo != nullptr && photo->hdrGenerated;
    // An eraser or automatic entry replaces the thumbnail with a 32x32 icon; only a real photo
    // gets a colour swatch, at least 6 pixels high.
    if (mode == 1) {
        if (eraser) {
            thumbnailLabel->setPixmap(tintedIconPixmap(":/resources/eraser.png"));
            thumbnailLabel->setFixedSize(32, 32);
        } else if (automatic) {
            thumbnailLabel->setPixmap(tintedIconPixmap(":/resources/fantasy.png"));
            thumbnailLabel->setFixedSize(32, 32);
        } else {
            colorSwatch = new colorSample();
            colorSwatch->setParent(this);
            colorSwatch->setProperty("myFrame", true);
            colorSwatch->setFixedHeight(std::max(6, int(8 * s)));
            column->addWidget(colorSwatch);
        }
        titleLabel = new clickableLabel2(name, this);
        titleLabel->setTextFormat(Qt::PlainText);
        titleLabel->setToolTip(path.toHtmlEscaped());
        titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Maximum);
        column->addWidget(titleLabel);
    } else if (!isHdr) {
        includeBox = new QCheckBox(name, this);
        includeBox->setToolTip(path.toHtmlEscaped());
        includeBox->setChecked(true);
        includeBox->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Maximum);
        includeBox->setFocusPolicy(Qt::NoFocus);
        connect(includeBox, &QCheckBox::stateChanged, this, &imageItem::itemStateChangedSlot);
        column->addWidget(includeBox);
    } else if (!isResult) {
        titleLabel = new clickableLabel2(name, this);
        titleLabel->setTextFormat(Qt::PlainText);
        titleLabel->setToolTip(path.toHtmlEscaped());
        titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Maximum);
        column->addWidget(titleLabel);
    } else {
        titleLabel = new clickableLabel2(tr("Parameters were changed, HDR image is not up-to-date"), this);
        titleLabel->setWordWrap(true);
        titleLabel->setFixedWidth(int(135 * s));
        titleLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
        titleLabel->setAlignment(Qt::AlignHCenter);
        titleLabel->hide();
        connect(titleLabel, &clickableLabel2::clicked, this, &imageItem::hdrParamsChangedClicked);
        row->addStretch(1);
        auto* icon = new QLabel(this);
        icon->setPixmap(tintedIconPixmap(":/resources/generateHDR.png"));
        row->addWidget(icon);
        thumbnailLabel->setToolTip("HDR");
        column->addWidget(titleLabel);
    }
    setCursor(Qt::PointingHandCursor);

    // Exposure data is shown only for a real photo; an HDR source qualifies only when its path
    // ends in "tif", compared case-insensitively.
    const bool exposureData = photo != nullptr && !isResult && !eraser && !automatic
                              && (!isHdr || getFileSuffix(photo->path).toLower() == "tif");
    if (exposureData) {
        const exifInfo_t& x = photo->exif;
        thumbnailLabel->setToolTip(exposureTooltip(photo, name));
        if (mode == 1) {
            auto* evRow = new QHBoxLayout();
            evRow->addWidget(exifLabel("EV " + evText(photo->evShown), this));
            evRow->addStretch(1);
            column->addLayout(evRow);
            column->addStretch(1);
        } else {
            auto* exifRow = new QHBoxLayout();
            exifRow->setSpacing(int(3 * s));
            const QString iso = isoText(x);
            const QString f = fNumberText(x);
            // The fourth label sums flash compensation and exposure bias. For example, a bias of
            // -1 and a flash value of 0.5 show evText(-0.5).
            QLabel* labels[4] = {
                exifLabel(exposureText(x), this),
                exifLabel(iso.isEmpty() ? QString() : "ISO " + iso, this),
                exifLabel(f.isEmpty() ? QString() : "F " + f, this),
                exifLabel(hasExposureData(x) ? evText(double(x.flashExposureComp) + double(x.exposureBias)) : QString(),
                          this),
            };
            labels[3]->setToolTip("AEB EV");
            for (QLabel* l : labels) {
                exifRow->addWidget(l);
                // An empty field takes no room between its neighbours.
                l->setVisible(!l->text().isEmpty());
            }
            exifRow->addStretch(1);
            column->addLayout(exifRow);
            evSlider = new slider(this, "EV:", 4, 0, 2, -99, 99, 0, 0.01, QString(), 1);
            // The slider's range is narrowed to -6..6 after construction.
            evSlider->setSliderRange(-6, 6);
            evSlider->setFocusPolicy(Qt::NoFocus);
            evSlider->setCursor(Qt::ArrowCursor);
            column->addWidget(evSlider);
            column->addStretch(1);
        }
    }

    // The action carries the photo id in its "id" property; triggering it emits itemSelected
    // through beforeTriggered.
    selectAction = new QAction(this);
    selectAction->setCheckable(true);
    selectAction->setProperty("id", photoId);
    connect(selectAction, &QAction::triggered, this, &imageItem::beforeTriggered);
}

imageItem::~imageItem()
{
    // Deleting a child removes it from this frame's child list, so QFrame's destructor does not
    // free it a second time.
    delete selectAction;
    selectAction = nullptr;
}

void imageItem::updateThumbnail(imageInfo_t* record)
{
    // The include state is read before the record is replaced. An entry without an include box
    // counts as included.
    const bool included = includeBox == nullptr || includeBox->isChecked();
    photo = record;
    const double s = uiScale();
    const double r = renderPixelRatio();
    QPixmap pm;
    if (photo != nullptr && photo->thumbnail != nullptr && !photo->thumbnail->isNull()) {
        const QImage& t = *photo->thumbnail;
        // Unlike the constructor, this also applies the UI scale, and it rounds each side to the
        // nearest pixel.
        const double side = 80.0 * s * r;
        const double f = side / std::max(t.width(), t.height());
        pm = QPixmap::fromImage(t.scaled(std::max(1, int(t.width() * f + 0.5)), std::max(1, int(t.height() * f + 0.5)),
                                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        pm.setDevicePixelRatio(r);
    }
    // A null pixmap gives 0x0, so the label shrinks to nothing when the record has no thumbnail.
    const int w = int(pm.width() / r);
    const int h = int(pm.height() / r);
    if (!included && !pm.isNull()) {
        // The pixmap has its device pixel ratio set, so the cross is drawn in logical coordinates,
        // inset 3 pixels from each corner.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(0.6);
        p.setPen(QPen(QColor("#ff0000"), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3, 3), QPointF(w - 3, h - 3));
        p.drawLine(QPointF(w - 3, 3), QPointF(3, h - 3));
    }
    thumbnailLabel->setFixedSize(w, h);
    thumbnailLabel->setPixmap(pm);
}

void imageItem::itemStateChangedSlot(int state)
{
    // Redrawing first means listeners of itemStateChanged already see the crossed-out or restored
    // thumbnail.
    updateThumbnail(photo);
    emit itemStateChanged(photoId, state);
}

void imageItem::beforeTriggered() { emit itemSelected(photoId); }

void imageItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit itemSelected(photoId);
}

// The event is ignored and QFrame's handler is not called.
void imageItem::enterEvent(QEvent* event) { (void)event; }

void imageItem::resizeEvent(QResizeEvent* event)
{
    // A null event comes from refreshSelection, which only restyles and skips the base handler.
    if (event != nullptr)
        QFrame::resizeEvent(event);
    // Entries that are not selected return here without a new style sheet being set.
    if (!property("imageItemSelected").toBool())
        return;
    // a is the fraction of the width that makes the green bar 7 pixels wide, and b, just past it,
    // gives the bar a hard edge. For example, width 350 gives a = 0.02 and b = 0.021; std::max
    // guards against a zero width.
    const double a = 7.0 / std::max(width(), 1);
    const double b = a + 0.001;
    // For a right-hand bar the gradient runs from x = 1 to 0, so stop 0, the green end, lies at
    // the right edge.
    const QString dir = selectionBarRight ? "x1: 1, y1: 0, x2: 0, y2: 0" : "x1: 0, y1: 0, x2: 1, y2: 0";
    setStyleSheet(adaptStyleSheet("QFrame[imageItemSelected=\"true\"]{background-color: QLinearGradient( " + dir
                                  + ", stop: 0 #28b253, stop: " + QString::number(a, 'g', 6) + " #189243, stop: "
                                  + QString::number(b, 'g', 6)
                                  + " #505050);border: 1px solid #222222;padding: 1px;border-radius: 3px;}"));
}
