#include "presets/ui/presetitem.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHash>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPair>
#include <QStyleOption>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/globals.h"
#include "app/icons.h"
#include "app/paths.h"
#include "app/settings.h"
#include "presets/presetlibrary.h"
#include "widgets/smallwidgets.h"
#include "widgets/stylesheet.h"
#include "widgets/uimetrics.h"

namespace {

// The constant sheets are the same for every item of a library: adapted once
// for the interface scale and skin in use.
QString adaptedSheet(const QString& css)
{
    static QHash<QString, QString> cache;
    const QString key = globalOptions ? QStringLiteral("%1|%2|%3|")
                                                .arg(globalOptions->activeScale)
                                                .arg(globalOptions->scaleDPI)
                                                .arg(globalOptions->activeSkin)
                                            + css
                                      : css;
    auto it = cache.constFind(key);
    if (it == cache.constEnd())
        it = cache.insert(key, adaptStyleSheet(css));
    return *it;
}

// The looks every item of a grid shares, set once on the grid (the items'
// parent) instead of on each item: a sheet per widget is parsed and
// polished on its own, which a full library pays hundreds of times.
void styleGrid(QWidget* grid, double uiScale)
{
    if (!grid)
        return;
    // The names look as the program's sheet has its read-only editors
    // ("editableLabel"): no frame, transparent, lit under the mouse where a
    // click renames.
    const QString sheet = adaptedSheet(
        QStringLiteral("presetThumbnailItem { background-color: #383838; }\n"
                       "presetNameLabel { color: #c0c0c0; background-color: transparent; }\n"
                       "presetNameLabel[clickable=\"true\"]:hover { background-color: #4a4a4a; }\n"
                       "presetNameLabel[presetCaption=\"special\"] { font-weight: bold; font-size: %1px; }\n"
                       "presetNameLabel[presetCaption=\"user\"] { font: italic; }\n")
            .arg(14 * uiScale, 0, 'g'));
    const QString old = grid->property("presetItemSheet").toString();
    if (old == sheet)
        return;
    QString own = grid->styleSheet();
    if (!old.isEmpty())
        own.remove(old);
    grid->setProperty("presetItemSheet", sheet);
    grid->setStyleSheet(own + sheet);
}

// Every rename editor has the same height for the sheets, font and style in
// use: measured once on a probe rather than on each item.
int nameEditorHeight(QWidget* parent)
{
    static struct {
        QString sheet;
        QString font;
        QString style;
        QString gridSheet;
        int height = -1;
    } last;
    const QString sheet = qApp->styleSheet();
    const QString font = QApplication::font().key();
    const QString style = QApplication::style() ? QApplication::style()->objectName() : QString();
    const QString gridSheet = parent ? parent->styleSheet() : QString();
    if (last.height < 0 || last.sheet != sheet || last.font != font || last.style != style
        || last.gridSheet != gridSheet) {
        QLineEdit probe(parent);
        probe.hide();
        last = {sheet, font, style, gridSheet, probe.sizeHint().height()};
    }
    return last.height;
}

} // namespace

// ------------------------------------------------------------ thumbnail label

presetThumbnailItem::presetThumbnailItem(QWidget* parent, QWidget* window, int itemId, bool itemReadOnly)
    : QLabel(parent), id(itemId), mainWin(window), owner(qobject_cast<presetItem*>(parent)), readOnly(itemReadOnly)
{
    if (owner && !readOnly)
        setToolTip(owner->group);
    else if (owner && id == presetDefaultId)
        setToolTip(owner->path);
}

presetThumbnailItem* presetThumbnailItem::withMenu()
{
    if (menu)
        return this;
    menu = new QMenu(this);
    menu->setProperty("popup", "true");
    if (readOnly) {
        if (id == presetDefaultId) {
            defaultAction = new QAction(tr("Reset default"), this);
            connect(defaultAction, &QAction::triggered, this, &presetThumbnailItem::resetDefaultSlot);
        } else {
            defaultAction = new QAction(tr("Set as default"), this);
            connect(defaultAction, &QAction::triggered, this, &presetThumbnailItem::setDefaultSlot);
            defaultAction->setEnabled(id != presetLastUsedId);
        }
        menu->addAction(defaultAction);
        return this;
    }
    renameAction = new QAction(tr("Rename"), this);
    replaceAction = new QAction(tr("Replace"), this);
    removeAction = new QAction(tr("Remove"), this);
    groupMenu = new QMenu(this);
    groupMenu->setProperty("popup", "true");
    groupAction = new QAction(tr("Move to group") + QStringLiteral("..."), this);
    groupAction->setMenu(groupMenu);
    defaultAction = new QAction(tr("Set as default"), this);
    menu->addAction(renameAction);
    menu->addAction(replaceAction);
    menu->addSeparator();
    menu->addAction(removeAction);
    menu->addSeparator();
    menu->addAction(groupAction);
    menu->addSeparator();
    menu->addAction(defaultAction);
    connect(renameAction, &QAction::triggered, this, &presetThumbnailItem::requestRename);
    connect(replaceAction, &QAction::triggered, this, &presetThumbnailItem::requestReplace);
    connect(removeAction, &QAction::triggered, this, &presetThumbnailItem::removeSlot);
    connect(defaultAction, &QAction::triggered, this, &presetThumbnailItem::setDefaultSlot);
    connect(groupMenu, &QMenu::aboutToShow, this, &presetThumbnailItem::showPresetGroups);
    return this;
}

void presetThumbnailItem::removeSlot()
{
    emit removeItem(id);
}

void presetThumbnailItem::showPresetGroups()
{
    groupMenu->clear();
    // The chooser sits in the window that holds the library, docked or not.
    QWidget* root = mainWin ? mainWin->window() : window();
    auto* combo = root->findChild<QComboBox*>(QStringLiteral("presetGroupCombo"));
    if (!combo)
        return;
    const QString ownGroup = owner ? owner->group : QString();
    for (int i = 0; i < combo->count(); ++i) {
        const QString value = i == 0 ? QString() : combo->itemText(i);
        QAction* action = groupMenu->addAction(combo->itemText(i));
        action->setEnabled(ownGroup != value);
        // The identifier and the group travel together: the menu may outlive
        // a change of the combo.
        const QString request = QString::number(id) + QChar(0x00CD) + value;
        connect(action, &QAction::triggered, this, [this, request]() { emit moveToGroupRequested(request); });
        if (i == 0)
            groupMenu->addSeparator();
    }
}

void presetThumbnailItem::resetDefaultSlot()
{
    if (globalOptions)
        globalOptions->misc.defaultToneMappingSettings = builtInDefaultPresetFile();
    emit defaultRegenerateNeeded(-1);
}

void presetThumbnailItem::setDefaultSlot()
{
    if (globalOptions && owner)
        globalOptions->misc.defaultToneMappingSettings = owner->path;
    emit defaultRegenerateNeeded(id);
}

// ----------------------------------------------------------------- name label

presetNameLabel::presetNameLabel(const QString& text, QWidget* parent, bool clickable)
    : QWidget(parent), name(text)
{
    setProperty("clickable", clickable);
    setAttribute(Qt::WA_Hover, clickable);
    setFocusPolicy(Qt::NoFocus);
}

void presetNameLabel::setText(const QString& text)
{
    if (text == name)
        return;
    name = text;
    update();
}

QSize presetNameLabel::sizeHint() const
{
    // The item fixes the width and the height; the text is not measured.
    return {std::max(minimumWidth(), 1), std::max(minimumHeight(), 1)};
}

QSize presetNameLabel::minimumSizeHint() const
{
    return sizeHint();
}

void presetNameLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Kept from the item beneath, as the editor-like name always did: a
    // click on a name renames (or selects a built-in preset) only once.
    event->accept();
    if (event->button() == Qt::LeftButton)
        emit clicked();
}

void presetNameLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    // Where a frameless centred editor puts its text, to the pixel: a line
    // of the font's height centred in the height, 2 pixels of margin at the
    // sides, the text's width rounded up by one.
    const QFontMetrics metrics = fontMetrics();
    const int top = (height() - metrics.height() + 1) / 2;
    const int lineWidth = width() - 4;
    QString shown = name;
    int used = qRound(QFontMetricsF(font()).horizontalAdvance(shown)) + 1;
    if (used > lineWidth) {
        shown = metrics.elidedText(name, Qt::ElideRight, lineWidth - 1);
        used = qRound(QFontMetricsF(font()).horizontalAdvance(shown)) + 1;
    }
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QPoint(2 - (used - lineWidth) / 2, top + metrics.ascent()), shown);
}

// ------------------------------------------------------------------ user icon

userIcon::userIcon(int size) : QLabel(nullptr)
{
    setFixedSize(0, 0);
    if (size > 0)
        setSide(size);
}

void userIcon::setSide(int size)
{
    if (size <= 0 || (width() == size && !normalPixmap.isNull()))
        return;
    // Every user preset shows the same two pixmaps.
    static QHash<int, QPair<QPixmap, QPixmap>> made;
    auto it = made.constFind(size);
    if (it == made.constEnd()) {
        const QIcon icon = makeIcon(QStringLiteral(":/resources/user.png"));
        it = made.insert(size, {icon.pixmap(QSize(size, size), QIcon::Normal, QIcon::Off),
                                icon.pixmap(QSize(size, size), QIcon::Disabled, QIcon::Off)});
    }
    normalPixmap = it->first;
    disabledPixmap = it->second;
    setFixedSize(size, size);
}

void userIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, isEnabled() ? normalPixmap : disabledPixmap);
}

// ----------------------------------------------------------------------- item

presetItem::presetItem(QWidget* parent, int itemId, bool itemReadOnly, QString itemPath, QString name,
                       bool bandOnRight)
    : QFrame(parent), uiScale(::uiScale()), id(itemId), selectionBandOnRight(bandOnRight), readOnly(itemReadOnly),
      isDefault(itemId == presetDefaultId), path(itemPath)
{
    setProperty("imageItem", true);
    auto* layout = new QVBoxLayout(this);
    const int margin = int(6 * uiScale);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(1);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
    setCursor(Qt::PointingHandCursor);

    styleGrid(parent, uiScale);
    thumbnailLabel = new presetThumbnailItem(this, parent, id, readOnly);
    layout->addWidget(thumbnailLabel, 0, Qt::AlignHCenter);

    caption = new presetNameLabel(name, this, !readOnly);
    caption->setMinimumWidth(148);
    caption->setMaximumWidth(300);
    caption->setFixedHeight(nameEditorHeight(parent));

    const bool special = id == presetDefaultId || id == presetLastUsedId
                         || (readOnly && getBaseName(path).toLower() == QLatin1String("none"));
    if (special) {
        caption->setProperty("presetCaption", QStringLiteral("special"));
    } else if (!readOnly) {
        caption->setProperty("presetCaption", QStringLiteral("user"));
        // Sized for the caption's font when the caption is polished.
        icon = new userIcon(0);
        icon->setParent(caption);
        icon->installEventFilter(this);
    }
    thumbnailLabel->installEventFilter(this);
    caption->installEventFilter(this);
    layout->addWidget(caption, 0, Qt::AlignHCenter);
    if (readOnly) {
        connect(caption, &presetNameLabel::clicked, this, &presetItem::itemSelectedSlot);
        caption->setCursor(Qt::PointingHandCursor);
    } else {
        connect(caption, &presetNameLabel::clicked, this, &presetItem::enterRenameMode);
        caption->setCursor(Qt::IBeamCursor);
    }

    thumbnailLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    // Neither sized nor polished here: the grid lays the item out and polish
    // comes with the first show, which a library out of view never pays.
    hide();

    connect(thumbnailLabel, &presetThumbnailItem::defaultRegenerateNeeded, this, &presetItem::defaultRegenerateNeeded);
    connect(thumbnailLabel, &presetThumbnailItem::removeItem, this, &presetItem::removeItem);
    connect(thumbnailLabel, &presetThumbnailItem::requestRename, this, &presetItem::enterRenameMode);
    connect(thumbnailLabel, &presetThumbnailItem::requestReplace, this, &presetItem::replaceItem);
    connect(thumbnailLabel, &presetThumbnailItem::moveToGroupRequested, this, &presetItem::moveToUserGroup);
}

presetItem::~presetItem()
{
    delete thumbnail;
}

void presetItem::setVisible(bool visible)
{
    QWidget* grid = parentWidget();
    if (!visible || !grid || grid->isVisible() || testAttribute(Qt::WA_WState_Polished)) {
        QFrame::setVisible(visible);
        return;
    }
    // What the toolkit does for a child of a hidden parent, less the polish
    // and the layout pass; showing the grid does both for every item in it.
    if (testAttribute(Qt::WA_WState_ExplicitShowHide) && !testAttribute(Qt::WA_WState_Hidden))
        return;
    setAttribute(Qt::WA_WState_ExplicitShowHide);
    setAttribute(Qt::WA_WState_Hidden, false);
    updateGeometry();
    QEvent toParent(QEvent::ShowToParent);
    QCoreApplication::sendEvent(this, &toParent);
}

void presetItem::setThumbnail(QImage* image, int width, int height)
{
    delete thumbnail;
    thumbnail = nullptr;
    if (image && !image->isNull()) {
        thumbnail = new QImage(image->copy());
        thumbnailWidth = thumbnail->width();
        thumbnailHeight = thumbnail->height();
    } else {
        thumbnailWidth = width;
        thumbnailHeight = height;
    }
    hasThumbnail = thumbnail != nullptr;
    updateThumbnailSize();
    pixmapDirty = true;
    repaint();
}

void presetItem::updateThumbnailSize()
{
    if (thumbnailWidth <= 0 || thumbnailHeight <= 0)
        return;
    // Only this item's own suspension is restored: one inherited from a
    // suspended window must not outlive it.
    const bool suspended = testAttribute(Qt::WA_ForceUpdatesDisabled);
    setUpdatesEnabled(false);
    const double W = width();
    const int f = QFontInfo(caption->font()).pixelSize();
    const double a = W - 10.0 * uiScale - f;
    const double m = std::max(thumbnailWidth, thumbnailHeight);
    const int lw = int(thumbnailWidth * a / m);
    const int lh = int(thumbnailHeight * a / m);
    if (lw > 0 && lh > 0)
        thumbnailLabel->setFixedSize(lw, lh);
    const int fitted = lw > lh ? lw : int(W - f - 10.0 * uiScale);
    if (fitted > 0) {
        captionWidth = fitted;
        caption->setFixedWidth(fitted);
        if (nameEditor)
            nameEditor->setFixedWidth(fitted);
    }
    setUpdatesEnabled(!suspended);
}

void presetItem::setName(QString name)
{
    path = getDirFromPath(path) + QLatin1Char('/') + name + QStringLiteral(".bvsx");
    caption->setText(name);
    if (nameEditor)
        showNameInEditor(nameEditor, name, presetNameMaxLength);
}

void presetItem::setGroup(const QString& groupName)
{
    group = groupName;
    thumbnailLabel->setToolTip(groupName);
}

void presetItem::enterRenameMode()
{
    if (readOnly)
        return;
    makeNameEditor();
    renaming = true;
    showNameInEditor(nameEditor, caption->text(), presetNameMaxLength);
    caption->hide();
    nameEditor->show();
    nameEditor->setFocus();
    nameEditor->selectAll();
}

void presetItem::makeNameEditor()
{
    if (nameEditor)
        return;
    nameEditor = new QLineEdit(this);
    showNameInEditor(nameEditor, caption->text(), presetNameMaxLength);
    nameEditor->hide();
    nameEditor->setMinimumWidth(148);
    nameEditor->setMaximumWidth(300);
    if (captionWidth > 0)
        nameEditor->setFixedWidth(captionWidth);
    auto* box = static_cast<QVBoxLayout*>(layout());
    box->insertWidget(box->indexOf(caption) + 1, nameEditor, 0, Qt::AlignHCenter);
    connect(nameEditor, &QLineEdit::editingFinished, this, &presetItem::renameItem);
}

void presetItem::placeIcon()
{
    if (!icon)
        return;
    const int size = QFontInfo(caption->font()).pixelSize();
    icon->setSide(size);
    icon->move(0, (caption->height() - icon->height()) / 2);
}

bool presetItem::eventFilter(QObject* watched, QEvent* event)
{
    // Every new widget asks to be polished at the next turn of the event
    // loop; the parts of an item out of view are polished when it is shown.
    if (event->type() == QEvent::PolishRequest && !isVisible())
        return true;
    if (watched == caption && (event->type() == QEvent::Polish || event->type() == QEvent::FontChange))
        placeIcon();
    return QFrame::eventFilter(watched, event);
}

void presetItem::itemSelectedSlot()
{
    emit itemSelected(id);
}

void presetItem::itemStateChangedSlot(int state)
{
    emit itemStateChanged(id, state);
}

void presetItem::renameItem()
{
    // Return and the loss of focus both finish the editing; only the first
    // hands the name on.
    if (!renaming)
        return;
    renaming = false;
    nameEditor->hide();
    caption->show();
    const QString text = nameEditor->text();
    if (text.isEmpty()) {
        showNameInEditor(nameEditor, caption->text(), presetNameMaxLength);
        return;
    }
    // Only a name the user changed renames the file.
    if (text == caption->text())
        return;
    emit itemRenamed(id, text);
}

void presetItem::replaceItem()
{
    emit itemReplaced(id);
}

void presetItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        emit itemSelected(id);
        return;
    }
    thumbnailLabel->withMenu()->menu->popup(mapToGlobal(event->pos()));
}

void presetItem::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        renameItem();
        return;
    }
    QFrame::keyPressEvent(event);
}

void presetItem::paintEvent(QPaintEvent* event)
{
    if (pixmapDirty) {
        const double ratio = globalOptions ? globalOptions->pixelRatio : 1.0;
        QPixmap pixmap;
        if (thumbnail) {
            pixmap = QPixmap::fromImage(*thumbnail).scaled(thumbnailLabel->size() * ratio, Qt::KeepAspectRatio,
                                                           Qt::SmoothTransformation);
            pixmap.setDevicePixelRatio(ratio);
        }
        thumbnailLabel->setPixmap(pixmap);
        pixmapDirty = false;
    }
    QFrame::paintEvent(event);
}

void presetItem::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    updateBand();
    updateThumbnailSize();
    pixmapDirty = true;
}

bool presetItem::event(QEvent* event)
{
    if (event->type() == QEvent::PolishRequest && !isVisible())
        return true;
    // The window marks the chosen item through this property.
    if (event->type() == QEvent::DynamicPropertyChange
        && static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "imageItemSelected")
        updateBand();
    return QFrame::event(event);
}

void presetItem::updateBand()
{
    // A style sheet costs a polish of the item and its children at every
    // change, so only the selected item carries one.
    if (!property("imageItemSelected").toBool()) {
        if (bandWidth != -1) {
            bandWidth = -1;
            setStyleSheet(QString());
        }
        return;
    }
    // The band's stops depend on the width.
    if (width() == bandWidth || width() <= 0)
        return;
    bandWidth = width();
    const double t = 7.0 / width();
    const double u = t + 0.001;
    const QString direction = selectionBandOnRight ? QStringLiteral("x1: 1, y1: 0, x2: 0, y2: 0")
                                                   : QStringLiteral("x1: 0, y1: 0, x2: 1, y2: 0");
    setStyleSheet(adaptStyleSheet(
        QStringLiteral("QFrame[imageItemSelected=\"true\"]{background-color: QLinearGradient( %1, stop: 0 "
                       "#28b253, stop: %2 #189243, stop: %3 #505050);border: 1px solid #222222;padding: "
                       "1px;border-radius: 3px;}")
            .arg(direction, QString::number(t, 'g', 6), QString::number(u, 'g', 6))));
}

// ------------------------------------------------------------ items in waiting

presetItemsInWaiting::presetItemsInWaiting(QWidget* gridWidget) : QObject(gridWidget), grid(gridWidget)
{
    grid->installEventFilter(this);
}

void presetItemsInWaiting::wait(const QList<presetItem*>& items)
{
    waiting.clear();
    for (presetItem* item : items)
        waiting.append(item);
    if (gridDrawn)
        schedule();
}

void presetItemsInWaiting::showAll()
{
    const QList<QPointer<presetItem>> items = waiting;
    waiting.clear();
    for (const QPointer<presetItem>& item : items) {
        if (item)
            item->setVisible(true);
    }
}

QSet<const presetItem*> presetItemsInWaiting::waitingItems() const
{
    QSet<const presetItem*> items;
    for (const QPointer<presetItem>& item : waiting) {
        if (item)
            items.insert(item.data());
    }
    return items;
}

void presetItemsInWaiting::clear()
{
    waiting.clear();
}

bool presetItemsInWaiting::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == grid && event->type() == QEvent::Paint && !gridDrawn) {
        gridDrawn = true;
        if (!waiting.isEmpty())
            schedule();
    }
    return QObject::eventFilter(watched, event);
}

void presetItemsInWaiting::schedule()
{
    if (scheduled)
        return;
    scheduled = true;
    // After the paint that is under way: queued, not in it.
    QTimer::singleShot(0, this, &presetItemsInWaiting::showSome);
}

void presetItemsInWaiting::showSome()
{
    scheduled = false;
    // One pass of the grid's layout for the items of this turn, not one
    // per item shown.
    QLayout* layout = grid->layout();
    const bool enabled = layout && layout->isEnabled();
    if (layout)
        layout->setEnabled(false);
    int shown = 0;
    while (!waiting.isEmpty() && shown < perTurn) {
        const QPointer<presetItem> item = waiting.takeFirst();
        if (!item)
            continue;
        item->setVisible(true);
        ++shown;
    }
    if (layout) {
        layout->setEnabled(enabled);
        layout->activate();
    }
    if (!waiting.isEmpty())
        schedule();
}
