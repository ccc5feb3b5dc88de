/*
 * Panel for the 3d LUT layer: an opacity slider and a frame showing the chosen LUT, whose open and
 * clear buttons drive the browser. The browser's itemChanged reaches lutSelected, which stores the
 * path in the current record, enables the controls and emits lutFrame's lutChanged. That signal
 * and the slider feed conditionalLockEnabled, update and storeHistory. apply writes opacity and,
 * when the LUT changed or on init, loads it, restores a missing sample once from the resources,
 * then reports the loaded path back without emitting again.
 */
#include "panels/lutgroup.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/filebeside.h"
#include "app/globals.h"
#include "app/icons.h"
#include "app/log.h"
#include "app/paths.h"
#include "core/project.h"
#include "core/tonemap/lut3d.h"
#include "panels/lutbrowser.h"
#include "panels/lutlibrary.h"
#include "panels/panelcommon.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"
#include "widgets/uimetrics.h"

using namespace panelCommon;

// ------------------------------------------------------------------ frame

selectedLut::selectedLut(lutSelectTool* t) : QFrame(nullptr), tool(t)
{
    const double s = uiScale();
    const int H = int(30 * s);
    setFixedHeight(H);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Both buttons are 70 percent of a 48-unit width, scaled.
    const int buttonWidth = int(s * (48 * 0.7));

    openButton = new QPushButton(this);
    openButton->setObjectName(QStringLiteral("openLutButton"));
    openButton->setIcon(makeIcon(QStringLiteral(":/resources/open_lut_filled.png")));
    openButton->setFixedWidth(buttonWidth);
    openButton->setIconSize(QSize(int(H * 0.8), int(H * 0.8)));
    openButton->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    openButton->setToolTip(tr("Open the 3d LUT browser"));

    clearButton = new QPushButton(this);
    clearButton->setObjectName(QStringLiteral("clearLutButton"));
    clearButton->setIcon(makeIcon(QStringLiteral(":/resources/delete.png")));
    clearButton->setFixedWidth(buttonWidth);
    clearButton->setIconSize(QSize(int(H * 0.7), int(H * 0.7)));
    clearButton->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    clearButton->setToolTip(tr("Clear"));

    nameLabel = new QLabel(QStringLiteral("-"), this);
    nameLabel->setObjectName(QStringLiteral("lutNameLabel"));
    nameLabel->setTextFormat(Qt::RichText);
    nameLabel->setSizePolicy(QSizePolicy::Ignored, nameLabel->sizePolicy().verticalPolicy());
    nameLabel->setStyleSheet(QStringLiteral("QLabel { font-size: %1px}").arg(10 * s));

    layout->addWidget(openButton);
    layout->addWidget(clearButton);
    layout->addSpacing(int(2 * s));
    layout->addWidget(nameLabel);
    adjustSize();
}

void selectedLut::setSelectedLut(QString name, QString title)
{
    baseName = getBaseName(name);
    // The name and title are escaped because the label renders rich text; they show as two lines.
    nameLabel->setText(name.toHtmlEscaped() + QStringLiteral("<br>") + title.toHtmlEscaped());
    nameLabel->setToolTip(Qt::convertFromPlainText(absoluteNativePath(lutLibraryPath(name)), Qt::WhiteSpaceNoWrap));
}

// ------------------------------------------------------------------ panel

lutGroup::lutGroup(mainWindow* w, processingProject* p, QString title, lutSelectTool* t)
    : toolBox(title, true, true, false), project(p), window(w), tool(t)
{
    const double s = uiScale();
    lockButton->setToolTip(html(tr("When locked, the 3d LUT settings are not loaded from presets.")));
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addLayout(grid);
    opacitySlider = gridSlider(body, grid, 0, "opacitySlider", tr("Opacity"), 2, 0, 1, 1.0, 0.01,
                               QStringLiteral("Opacity"), 1, &opacityLabel);
    bodyLayout->addSpacing(int(5 * s));
    lutFrame = new selectedLut(tool);
    lutFrame->setObjectName(QStringLiteral("lutFrame"));
    bodyLayout->addWidget(lutFrame);

    // The two-argument overload emits lutChanged, so a browser choice reaches update and history.
    connect(tool, &lutSelectTool::itemChanged, this, qOverload<int, QString>(&lutGroup::lutSelected));
    connect(lutFrame->openButton, &QPushButton::clicked, tool, &lutSelectTool::toggleOpenLutSelector);
    connect(lutFrame->clearButton, &QPushButton::clicked, tool, &lutSelectTool::clearLut);
    // No LUT yet.
    setLutControlsEnabled(false);
    connectControls(true);
}

void lutGroup::connectControls(bool connect)
{
    if (!connect) {
        // Removes every slider connection to this panel and the lutChanged ones, matching what the
        // connecting branch adds.
        disconnect(opacitySlider, nullptr, this, nullptr);
        disconnect(lutFrame, &selectedLut::lutChanged, this, nullptr);
        return;
    }
    const auto unique = Qt::UniqueConnection;
    const auto upd = qOverload<>(&lutGroup::update);
    // UniqueConnection makes a repeated connectControls(true) harmless.
    QObject::connect(opacitySlider, &slider::valueChanged, this, &toolBox::conditionalLockEnabled, unique);
    QObject::connect(lutFrame, &selectedLut::lutChanged, this, &toolBox::conditionalLockEnabled, unique);
    QObject::connect(opacitySlider, &slider::valueChanged, this, upd, unique);
    QObject::connect(lutFrame, &selectedLut::lutChanged, this, upd, unique);
    QObject::connect(opacitySlider, &slider::valueChanged, this, qOverload<bool>(&lutGroup::storeHistory), unique);
    QObject::connect(lutFrame, &selectedLut::lutChanged, this, qOverload<>(&lutGroup::storeHistory), unique);
    // Live slider moves update the picture only when live tone mapping is on.
    if (liveToneMapping())
        QObject::connect(opacitySlider, &slider::valueChangedLive, this, upd, unique);
}

void lutGroup::setLutControlsEnabled(bool enabled)
{
    lutFrame->clearButton->setEnabled(enabled);
    if (tool) {
        // The browser has a clear button in its body and one in its folded bar, and both follow
        // the panel's state.
        tool->clearButton->setEnabled(enabled);
        tool->foldedClearButton->setEnabled(enabled);
    }
    opacityLabel->setEnabled(enabled);
    opacitySlider->setEnabled(enabled);
}

void lutGroup::lutSelected(int id, QString shortPath)
{
    lutSelected(id, shortPath, false);
}

void lutGroup::lutSelected(int id, QString shortPath, bool noEmit)
{
    logMessage("%s - %s, noEmit=%d\n", "lutSelected", shortPath.toUtf8().constData(), int(noEmit));
    if (tmSettings_t* rec = currentRecord(project))
        rec->lutFilePath = shortPath;
    setLutControlsEnabled(id != -1);
    // apply passes noEmit so that reporting the loaded LUT does not fire lutChanged and run apply
    // again.
    if (!noEmit)
        emit lutFrame->lutChanged();
}

void lutGroup::update()
{
    apply(sender(), false, true);
}

void lutGroup::update(bool init)
{
    apply(sender(), init, true);
}

void lutGroup::update(bool init, bool allowTryAgain)
{
    apply(sender(), init, allowTryAgain);
}

void lutGroup::apply(QObject* control, bool init, bool allowTryAgain)
{
    // While a render is pending nothing is written; the window's pending
    // render pushes the panels again afterwards.
    if (renderBusy()) {
        if (!init)
            emit paramsChanged(control);
        return;
    }
    tmSettings_t* rec = currentRecord(project);
    if (!rec)
        return;
    rec->lutOpacity = opacitySlider->value();
    // Opacity changes only write the value; the LUT is loaded only when the frame signalled or on
    // init.
    if (control == lutFrame || init) {
        const bool ok = load3DLUT(rec, nullptr, QString()) != 0;
        if (ok) {
            // A restored sample: its preset's thumbnail can show it now.
            if (!allowTryAgain && tool && tool->windowLink().regeneratePresetThumb)
                tool->windowLink().regeneratePresetThumb(rec->presetId);
        } else if (!rec->lutFilePath.isEmpty()) {
            const QString dest = lutLibraryPath(rec->lutFilePath);
            // The retry passes allowTryAgain false, so at most one copy is tried. On success, that
            // second pass reaches the preset-thumbnail branch above.
            if (rec->lutFilePath.contains(QLatin1String(lutSamplesFolderName)) && allowTryAgain) {
                // Only a plain sample name is restored, and only from the
                // resources' sample folder.
                const QString src = lutSampleSource(rec->lutFilePath);
                if (!src.isEmpty()) {
                    makeDir(QFileInfo(dest).absolutePath());
                    if (copyFileSafely(src, dest)) {
                        apply(control, init, false);
                        return;
                    }
                    logMessage("%s: cannot restore '%s': %s\n", "update", dest.toUtf8().constData(),
                               saveFailureReason().toUtf8().constData());
                }
            }
            // Reached for any failed load with a non-empty path, a failed restore included; an
            // empty path fails silently.
            showLutLoadError(dest);
        }
        lutFrame->setSelectedLut(rec->lutLoadedPath, rec->lutTitle);
        logMessage("%s: e:%d, s:%s\n", "update", rec->lutLoadedPath.isEmpty() ? 1 : 0,
                   rec->lutLoadedPath.toUtf8().constData());
        // A LUT that did not load leaves the layer.
        lutSelected(rec->lutLoadedPath.isEmpty() ? -1 : -2, rec->lutLoadedPath, true);
        if (tool)
            tool->lutLabel->setText(rec->lutLoadedPath.isEmpty()
                                        ? QStringLiteral("-")
                                        : rec->lutLoadedPath.toHtmlEscaped() + QStringLiteral(", ")
                                              + rec->lutTitle.toHtmlEscaped());
    }
    restoreVisibility();
    if (!init)
        emit paramsChanged(control);
}

void lutGroup::showLutLoadError(QString path)
{
    QString text = tr("Error while loading the 3d LUT file %1. %2")
                       .arg(QDir::toNativeSeparators(path).toHtmlEscaped(), QStringLiteral("<br><br>") + lutRightsText());
    // In a batch, the message becomes one line and goes to the batch log at level 4 when linked,
    // else to the log, instead of a modal box.
    if (project && project->batchActive) {
        text.replace(QStringLiteral("<br><br>"), QStringLiteral(" "));
        if (tool && tool->windowLink().batchLog)
            tool->windowLink().batchLog(4, text);
        else
            logMessage("%s\n", text.toUtf8().constData());
        return;
    }
    styledMessageBox box(this, styledMessageBox::Error, text, styledMessageBox::Ok);
    box.exec();
}

void lutGroup::storeHistory()
{
    storeHistory(false);
}

void lutGroup::storeHistory(bool def)
{
    // Dropping the previous entry first makes the new one replace it.
    if (def)
        emit removeLastFromHistory();
    QObject* s = sender();
    // The text depends on which control sent the signal; any other sender gives an empty entry,
    // which is still emitted.
    QString text;
    if (s && s == opacitySlider) {
        text = namedValue(inGroup(tr("3d LUT"), tr("Opacity")), number(opacitySlider->value(), 2));
    } else if (s && s == lutFrame) {
        const tmSettings_t* rec = currentRecord(project);
        const QString path = rec ? rec->lutFilePath : QString();
        text = namedValue(QStringLiteral("<font size='2'>") + tr("3d LUT") + QStringLiteral("</font>"),
                          path.isEmpty() ? tr("Clear") : path.toHtmlEscaped());
    }
    emit newToHistory(text);
}
