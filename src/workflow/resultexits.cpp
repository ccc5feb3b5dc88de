/*
 * Writes the plug-in callback file and starts the external editor. It also builds two texts: the
 * comma-separated list of lost photos with plain reasons, and the editor's arguments from a
 * setting. The callback file holds one quoted path and is written through writeFileAtomically; on
 * failure the reason comes from saveFailureReason. Starting the editor goes through a replaceable
 * static hook, so tests can see the program and arguments without launching anything.
 */
#include "workflow/resultexits.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "app/filebeside.h"
#include "app/log.h"
#include "presets/atomicfile.h"

namespace {

std::function<bool(const QString&, const QStringList&)>& starter()
{
    static std::function<bool(const QString&, const QStringList&)> hook;
    return hook;
}

} // namespace

QString pluginCallbackPath(const QString& folder)
{
    const QString name = QStringLiteral("Brivalo3_pluginCallback");
    // The fixed name is joined with '/' on every platform.
    return folder.isEmpty() ? name : folder + "/" + name;
}

bool writePluginCallback(const QString& folder, const QString& resultPath, QString* why)
{
    const QString path = pluginCallbackPath(folder);
    logMessage("Saving %s... ", path.toUtf8().constData());
    QByteArray content;
    QString shown;
    // Only an existing regular file is named; a missing path or a folder gives the empty quoted
    // pair.
    if (!resultPath.isEmpty() && QFileInfo(resultPath).isFile()) {
        const QFileInfo info(resultPath);
        // Rebuilt from the absolute folder and file name, so a relative path is resolved against
        // the current directory before the separators turn native.
        shown = QDir::toNativeSeparators(info.absolutePath() + "/" + info.fileName());
        content = "\"" + shown.toUtf8() + "\"";
    } else {
        content = "\"\"";
    }
    // Replaced as a whole by a rename. The callback file is ours: a link
    // planted in its place is never followed; the rename replaces the link
    // itself.
    if (!writeFileAtomically(path, content, true)) {
        // The reason is both logged and handed back through why.
        const QString reason = saveFailureReason();
        logMessage(" failed: %s\n", reason.toUtf8().constData());
        if (why)
            *why = reason;
        return false;
    }
    if (shown.isEmpty()) {
        logMessage(" ok (but result image not saved)\n");
    } else {
        logMessage(" ok\n");
        logMessage("path=%s\n", shown.toUtf8().constData());
    }
    return true;
}

QString lostPhotosText(const QStringList& paths, const QStringList& reasons)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QStringList items;
    for (int i = 0; i < paths.size(); ++i) {
        // value(i) gives an empty reason when reasons is shorter than paths, so such a photo is
        // listed alone.
        QString why = reasons.value(i);
        why.replace(QLatin1String("<br>"), QLatin1String(" "));
        why.remove(tag);
        why = why.simplified();
        // 'Bad file.<br>Try again.' becomes 'Bad file. Try again' once <br> is a blank, the tags
        // are gone, the blanks are simplified and every trailing dot is chopped.
        while (why.endsWith(QLatin1Char('.')))
            why.chop(1);
        items << (why.isEmpty() ? paths[i] : paths[i] + QStringLiteral(" (") + why + QStringLiteral(")"));
    }
    return items.join(QStringLiteral(", "));
}

QStringList externalEditorArguments(const QString& argsSetting, const QString& filePath)
{
    const QString absolute = QDir::toNativeSeparators(QFileInfo(filePath).absoluteFilePath());
    QString setting = argsSetting.trimmed();
    if (setting.isEmpty())
        setting = QStringLiteral("%R");
    QStringList args;
    // Splitting on single spaces means the setting itself cannot carry a path with spaces. %R is
    // replaced after the split, so the file's own path may hold spaces. '-n %R' with a.tif gives
    // '-n' and the absolute path of a.tif.
    for (QString piece : setting.split(' ', Qt::SkipEmptyParts))
        args.append(piece.replace(QLatin1String("%R"), absolute));
    return args;
}

bool startExternalEditor(const QString& program, const QStringList& arguments)
{
    // A set hook takes over entirely, even for an empty program.
    if (starter())
        return starter()(program, arguments);
    // An empty program is refused without starting anything.
    if (program.isEmpty())
        return false;
    return QProcess::startDetached(program, arguments);
}

void setExternalEditorStarterForTests(std::function<bool(const QString&, const QStringList&)> hook)
{
    starter() = std::move(hook);
}
