/*
 * Builds the rows of the History tab and the clickable star shown at the left of each row. A
 * historyItem lays out one favouriteMarker and one rich-text label side by side. It sets the
 * label's colour and italics from the row's position relative to the current row. Clicking the
 * marker toggles its star. The star pixmap is loaded only once per marker, the first time the star
 * is turned on.
 */
#include "editing/historyitem.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QPixmap>

#include "app/icons.h"
#include "widgets/stylesheet.h"
#include "widgets/uimetrics.h"

favouriteMarker::favouriteMarker(QWidget* parent) : QLabel(parent) {}

favouriteMarker::~favouriteMarker()
{
    // The pixmap is created lazily by setFavourite, so it stays null when the star was never
    // shown; deleting null does nothing.
    delete starPixmap;
}

void favouriteMarker::setFavourite(bool on)
{
    favourite = on;
    // Turning the star off clears the shown pixmap but keeps starPixmap for the next time it is
    // turned on.
    if (!on) {
        setPixmap(QPixmap());
        return;
    }
    if (!starPixmap)
        starPixmap = new QPixmap(makeIcon(QStringLiteral(":/resources/star-filled.png")).pixmap(32, 32));
    starPixmap->setDevicePixelRatio(renderPixelRatio());
    // The star is scaled to a square whose side is the label's hint height, multiplied by the
    // render ratio so it stays sharp on high-density screens.
    const int side = sizeHint().height();
    QPixmap pm = starPixmap->scaled(QSize(side, side) * renderPixelRatio(), Qt::KeepAspectRatio,
                                    Qt::SmoothTransformation);
    pm.setDevicePixelRatio(renderPixelRatio());
    setPixmap(pm);
}

void favouriteMarker::mouseReleaseEvent(QMouseEvent* e)
{
    QLabel::mouseReleaseEvent(e);
    // Each release flips the state, so two clicks bring the row back to where it started.
    setFavourite(!favourite);
}

historyItem::historyItem(QString txt, int l, bool start) : layer(l), startingPoint(start)
{
    // Only rows of layer 1 and above get the "L<n>: " prefix; base-image rows (layer 0) show the
    // bare text.
    const QString prefix = layer > 0 ? QStringLiteral("L%1:&nbsp;").arg(layer) : QString();
    label = new QLabel(QStringLiteral("<html>&nbsp;") + prefix + txt + QStringLiteral("&nbsp;</html>"), this);
    label->setTextFormat(Qt::RichText);
    marker = new favouriteMarker(this);
    marker->setFocusPolicy(Qt::NoFocus);
    marker->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    // A fixed width equal to the label height keeps the star column square and the same width on
    // every row.
    marker->setFixedWidth(label->sizeHint().height());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(marker);
    layout->addWidget(label);
}

void historyItem::setRowState(int state)
{
    rowState = state;
    QString css;
    // State 0 is the current row in bright text, 1 is italic grey that brightens on hover, and any
    // other value keeps the default colour and only brightens on hover.
    if (state == 0)
        css = QStringLiteral("QLabel { color: #f0f0f0; }");
    else if (state == 1)
        css = QStringLiteral("QLabel { font: italic; color: #888888; } QLabel:hover { color: #f0f0f0; }");
    else
        css = QStringLiteral("QLabel:hover { color: #f0f0f0; }");
    label->setStyleSheet(adaptStyleSheet(css));
}

QString historyItem::labelText() const
{
    // Returns the full stored string, including the html wrapper, the non-breaking spaces and any
    // layer prefix.
    return label->text();
}
