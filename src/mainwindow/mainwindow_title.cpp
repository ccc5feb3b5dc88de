// The window title: the program's name and version (with the plug-in mark)
// and the result file the window works on, with " *" while the result on
// disk is older than the settings.
#include "mainwindow/mainwindow.h"

#include <QLabel>
#include <QTextDocument>

#include "app/cmdline.h"
#include "app/paths.h"
#include "app/version.h"
#include "widgets/stylesheet.h"

namespace {

QString plainText(const QString& html)
{
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

} // namespace

void mainWindow::updateWindowTitle(QString name)
{
    callForTests(QStringLiteral("updateWindowTitle(%1)").arg(name));
    const QString plugin = commandLineParams.plugin
                               ? QStringLiteral(" &nbsp; <font color='#c080c0'>PLUG-IN</font>")
                               : QString();
    const QString mainText =
        adaptStyleSheet(QStringLiteral("<html><b>" BRIVALO_NAME " " BRIVALO_VERSION " &nbsp;") + plugin
                        + QStringLiteral("</b></html>"));
    QString fileText;
    if (!name.isEmpty())
        fileText = adaptStyleSheet(QStringLiteral("  [%1%2]")
                                       .arg(absoluteNativePath(name), resultSaved ? QString() : QStringLiteral(" *")));
    setTitleTexts(mainText, fileText);
    setWindowTitle(plainText(adaptStyleSheet(QStringLiteral(BRIVALO_NAME " " BRIVALO_VERSION " ") + plugin)));
    resultFileName = name;
}

void mainWindow::setTitleTexts(const QString& mainText, const QString& fileText)
{
    titleLabel->setText(mainText);
    titleFileLabel->setText(fileText);
    setWindowTitle(plainText(mainText + fileText));
}
