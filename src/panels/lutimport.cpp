/*
 * Manages the LUT library folder from a modal dialog: a combo box picks or names a subfolder ("."
 * is the library itself), a list shows that folder's .cube files, and buttons create or remove
 * subfolders, copy files in, delete selected files and open the library in the file manager. Every
 * path is built from lutLibraryFolder() plus the box's current text, so the box text is the single
 * piece of state the actions share. Each action refreshes the box or the list afterwards and sets
 * filesChanged, which decides whether closing accepts or rejects. showEvent resets that flag and
 * refills everything on each programmatic show.
 */
#include "panels/lutimport.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "app/filebeside.h"
#include "app/filecopy.h"
#include "app/globals.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/textutil.h"
#include "panels/lutbrowser.h"
#include "panels/lutlibrary.h"
#include "widgets/styledmessagebox.h"
#include "widgets/uimetrics.h"

namespace {

// Function-local static, empty until a test sets it; while empty, showInExplorer falls back to
// QDesktopServices.
std::function<bool(const QUrl&)>& urlOpener()
{
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

// Folder entries sorted by name ignoring case, then again case-sensitively.
QStringList sortedEntries(const QDir& dir, const QStringList& filters, QDir::Filters kinds)
{
    QStringList names = dir.entryList(filters, kinds | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    // std::sort on QString compares code units, so the final order is case-sensitive: "Zed" comes
    // before "apple".
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Builds the widgets into a grid (subfolder row, then file list with Add and Remove) and a bottom
// row, then wires every button and the box to its slot.
lutImport::lutImport(QWidget* parent, lutSelectTool* b) : styledDialog(parent, false, false, true, true, true), browser(b)
{
    const double s = uiScale();
    setModal(true);
    const QString title = tr("Import 3d LUT files");
    setWindowTitle(title);
    titleLabel->setText(title);
    setMinimumWidth(int(450 * s));

    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    top->addLayout(grid);
    subfolderBox = new QComboBox(this);
    subfolderBox->setObjectName(QStringLiteral("subfolderBox"));
    subfolderBox->setEditable(true);
    subfolderBox->setInsertPolicy(QComboBox::NoInsert);
    createButton = new QPushButton(tr("Create"), this);
    createButton->setObjectName(QStringLiteral("createButton"));
    removeSubButton = new QPushButton(tr("Remove"), this);
    removeSubButton->setObjectName(QStringLiteral("removeSubButton"));
    fileList = new QListWidget(this);
    fileList->setObjectName(QStringLiteral("fileList"));
    fileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    addButton = new QPushButton(tr("Add"), this);
    addButton->setObjectName(QStringLiteral("addButton"));
    removeFilesButton = new QPushButton(tr("Remove"), this);
    removeFilesButton->setObjectName(QStringLiteral("removeFilesButton"));
    grid->addWidget(new QLabel(tr("Subfolder") + QStringLiteral(":"), this), 0, 0);
    grid->addWidget(subfolderBox, 1, 0);
    grid->addWidget(createButton, 1, 1);
    grid->addWidget(removeSubButton, 1, 2);
    grid->addWidget(new QLabel(tr("LUT files") + QStringLiteral(":"), this), 2, 0);
    grid->addWidget(fileList, 3, 0);
    grid->addWidget(addButton, 3, 1, Qt::AlignTop);
    grid->addWidget(removeFilesButton, 3, 2, Qt::AlignTop);

    auto* bottom = new QHBoxLayout();
    top->addLayout(bottom);
    showButton = new QPushButton(tr("Show imported files in the file manager"), this);
    showButton->setObjectName(QStringLiteral("showButton"));
    closeButton = new QPushButton(tr("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeDialogButton"));
    closeButton->setStyleSheet(QStringLiteral("QWidget { font: bold; }"));
    bottom->addWidget(showButton);
    bottom->addStretch();
    bottom->addWidget(closeButton);
    // Close is both the default button and the focused one, so Enter closes the dialog.
    closeButton->setDefault(true);
    closeButton->setFocus();

    connect(subfolderBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &lutImport::subfolderSelected);
    connect(subfolderBox, &QComboBox::editTextChanged, this, qOverload<QString>(&lutImport::subfolderTextChanged));
    connect(createButton, &QPushButton::clicked, this, &lutImport::createSubSlot);
    connect(removeSubButton, &QPushButton::clicked, this, &lutImport::deleteSubSlot);
    connect(addButton, &QPushButton::clicked, this, &lutImport::addFilesSlot);
    connect(removeFilesButton, &QPushButton::clicked, this, &lutImport::removeFilesSlot);
    connect(showButton, &QPushButton::clicked, this, &lutImport::showInExplorer);
    connect(fileList, &QListWidget::itemSelectionChanged, this, &lutImport::lutItemsSelected);
    connect(closeButton, &QPushButton::clicked, this, &lutImport::closeDialog);
}

void lutImport::setUrlOpenerForTests(std::function<bool(const QUrl&)> opener)
{
    // Moving in an empty function makes urlOpener() test false again.
    urlOpener() = std::move(opener);
}

void lutImport::showEvent(QShowEvent* event)
{
    styledDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimized dialog; only a
    // show from the program starts a fresh session.
    if (event->spontaneous())
        return;
    filesChanged = false;
    refreshSub();
    subfolderTextChanged();
}

bool lutImport::validName(const QString& t)
{
    // Length is capped at 48 characters; "." is the only accepted name that starts with a dot, so
    // ".." and ".hidden" are rejected.
    if (t.isEmpty() || t.size() > 48)
        return false;
    if (t.startsWith(QLatin1Char('.')) && t != QLatin1String("."))
        return false;
    // Separators and ':' are refused so the name stays one level below the library.
    return !t.contains(QLatin1Char(':')) && !t.contains(QLatin1Char('/')) && !t.contains(QLatin1Char('\\'));
}

void lutImport::showAccessError(const QString& reason)
{
    styledMessageBox box(this, styledMessageBox::Error, withReasonLine(lutAccessErrorText(lutLibraryFolder()), reason),
                         styledMessageBox::Ok);
    box.exec();
}

void lutImport::refreshSub()
{
    // Only folders directly in the library are listed; "." is inserted first so the library itself
    // is always selectable.
    const QStringList names = sortedEntries(QDir(lutLibraryFolder()), QStringList(QStringLiteral("*")), QDir::Dirs);
    // Clearing and refilling changes the current index, which through subfolderSelected runs
    // subfolderTextChanged again.
    subfolderBox->clear();
    subfolderBox->addItem(QStringLiteral("."));
    subfolderBox->addItems(names);
}

void lutImport::subfolderSelected(int)
{
    subfolderTextChanged();
}

void lutImport::subfolderTextChanged(QString)
{
    subfolderTextChanged();
}

void lutImport::subfolderTextChanged()
{
    const QString t = subfolderBox->currentText();
    // An unusable name disables every action and empties the list, so no path is built from it.
    if (!validName(t)) {
        createButton->setEnabled(false);
        removeSubButton->setEnabled(false);
        addButton->setEnabled(false);
        removeFilesButton->setEnabled(false);
        fileList->setEnabled(false);
        fileList->clear();
        return;
    }
    bool exists = false;
    // Existence means listed in the box, matched exactly and case-sensitively, not checked on
    // disk: typing "Film" while the box holds "film" counts as new, so Create is enabled and Add
    // is not.
    for (int i = 0; i < subfolderBox->count() && !exists; ++i)
        exists = subfolderBox->itemText(i) == t;
    addButton->setEnabled(exists);
    // A fresh list has no selection, so removing files starts disabled.
    removeFilesButton->setEnabled(false);
    fileList->setEnabled(exists);
    createButton->setEnabled(!exists);
    // The library folder itself is never removed, however "." was reached.
    removeSubButton->setEnabled(exists && t != QLatin1String("."));
    refreshFiles();
}

void lutImport::refreshFiles()
{
    const QString folder = lutLibraryFolder() + QLatin1Char('/') + subfolderBox->currentText();
    fileList->clear();
    // A folder that is missing on disk leaves the list empty.
    if (!dirExists(folder))
        return;
    fileList->addItems(sortedEntries(QDir(folder), QStringList(QStringLiteral("*.cube")), QDir::Files));
    // The refilled list has nothing selected.
    removeFilesButton->setEnabled(false);
}

void lutImport::lutItemsSelected()
{
    removeFilesButton->setEnabled(!fileList->selectedItems().isEmpty());
}

void lutImport::createSubSlot()
{
    const QString t = subfolderBox->currentText();
    if (!validName(t))
        return;
    // A failure is reported, but the box is still refreshed and filesChanged still set, since
    // something may have been created.
    if (!makeFolders(lutLibraryFolder() + QLatin1Char('/') + t))
        showAccessError(saveFailureReason());
    {
        // Signals are blocked so the refill does not run subfolderTextChanged with intermediate
        // text; it runs once at the end.
        const QSignalBlocker block(subfolderBox);
        refreshSub();
        // Refilling an editable box replaces its text, so the typed name is restored: selected if
        // the folder now exists, else put back as edit text.
        const int at = subfolderBox->findText(t, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (at >= 0)
            subfolderBox->setCurrentIndex(at);
        else
            subfolderBox->setEditText(t);
    }
    filesChanged = true;
    subfolderTextChanged();
}

void lutImport::deleteSubSlot()
{
    const QString t = subfolderBox->currentText();
    // Never the library folder itself.
    if (!validName(t) || t == QLatin1String("."))
        return;
    const QString d = lutLibraryFolder() + QLatin1Char('/') + t;
    const QFileInfo info(d);
    // A dangling link does not exist as a file but is still removed.
    if (!info.exists() && !info.isSymLink())
        return;
    styledMessageBox ask(this, styledMessageBox::Confirmation,
                         tr("Do you really want to delete the <b>%1</b> along with all imported files?")
                             .arg(QDir::toNativeSeparators(d).toHtmlEscaped()),
                         styledMessageBox::Yes | styledMessageBox::No);
    if (ask.exec() != styledMessageBox::Yes)
        return;
    // Through the walk: a linked folder loses its link, not the files it
    // points to, and no link inside is followed.
    if (!removeFolderTree(d))
        showAccessError(saveFailureReason());
    refreshSub();
    filesChanged = true;
    subfolderTextChanged();
}

void lutImport::removeFilesSlot()
{
    styledMessageBox ask(this, styledMessageBox::Confirmation, tr("Do you really want to delete the selected, imported files?"),
                         styledMessageBox::Yes | styledMessageBox::No);
    if (ask.exec() != styledMessageBox::Yes)
        return;
    const QString folder = lutLibraryFolder() + QLatin1Char('/') + subfolderBox->currentText() + QLatin1Char('/');
    bool failed = false;
    QString reason;
    for (int i = 0; i < fileList->count(); ++i) {
        QListWidgetItem* item = fileList->item(i);
        // Failed files do not stop the loop; the remaining selected files are still deleted.
        if (item->isSelected() && !removeFile(folder + item->text())) {
            // Only the first failure's reason is kept, so a single box reports them all.
            if (!failed)
                reason = saveFailureReason();
            failed = true;
        }
    }
    if (failed)
        showAccessError(reason);
    filesChanged = true;
    refreshFiles();
}

void lutImport::addFilesSlot()
{
    pathEdit::dialogRequest_t request;
    request.mode = 3;
    request.title = tr("Import 3d LUT files");
    request.filter = tr("3d LUT cube files") + QStringLiteral(" (*.cube)");
    QStringList files;
    // The browser's window can supply its own file chooser; otherwise the Qt dialog runs with the
    // global dialog options, or none when no options exist.
    if (browser && browser->windowLink().chooseFiles) {
        files = browser->windowLink().chooseFiles(request);
    } else {
        const QFileDialog::Options options(globalOptions ? globalOptions->fileDialogOptions : 0);
        files = QFileDialog::getOpenFileNames(nullptr, request.title, QString(), request.filter, nullptr, options);
    }
    // Cancelling the chooser changes nothing and leaves filesChanged as it was.
    if (files.isEmpty())
        return;
    const QString library = lutLibraryFolder();
    // cleanPath drops the "/." of the library itself, giving the library path.
    const QString folder = QDir::cleanPath(library + QLatin1Char('/') + subfolderBox->currentText());
    for (const QString& file : files) {
        // The library itself when it is missing, one level only.
        makeDir(library);
        const QString dest = folder + QLatin1Char('/') + getFileName(file);
        // Each failed copy shows its own box, and the remaining files are still copied.
        if (!copyFileSafely(file, dest)) {
            styledMessageBox box(this, styledMessageBox::Error,
                                 withReasonLine(tr("Could not copy file %1 to %2.")
                                                    .arg(QDir::toNativeSeparators(file).toHtmlEscaped(),
                                                         QDir::toNativeSeparators(dest).toHtmlEscaped()),
                                                saveFailureReason()),
                                 styledMessageBox::Ok);
            box.exec();
        }
    }
    // Set once files were chosen, even when every copy failed.
    filesChanged = true;
    refreshFiles();
}

void lutImport::showInExplorer()
{
    const QString library = lutLibraryFolder();
    // The library is created first so the file manager has a folder to open.
    if (!dirExists(library))
        makeFolders(library);
    const QUrl url = QUrl::fromLocalFile(library);
    const bool opened = urlOpener() ? urlOpener()(url) : QDesktopServices::openUrl(url);
    if (!opened)
        showAccessError();
}

void lutImport::closeDialog()
{
    // Accepting tells the caller the library may have changed on disk.
    if (filesChanged)
        accept();
    else
        reject();
}
