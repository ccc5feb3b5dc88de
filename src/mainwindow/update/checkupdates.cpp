/*
 * Runs the update check. doCheck builds a request address from the configured server and sends an
 * HTTPS GET that follows no redirects, with the reply capped at maxReplyBytes. When the network
 * manager reports the reply finished, finishedSlot passes it to handleReply. handleReply parses a
 * '#'-separated answer, compares the offered version with the build's own, may open
 * checkUpdatesDialog, and then shows any news not shown before. forceShow, set by each doCheck,
 * decides whether failures and an up-to-date result are reported. replyHandled follows either
 * doCheck's early return or the handling of the reply.
 */
#include "mainwindow/update/checkupdates.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSslConfiguration>
#include <QVBoxLayout>

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/version.h"
#include "brivalo_build_links.h"
#include "mainwindow/windowdialogs.h"
#include "widgets/styledmessagebox.h"
#include "widgets/stylesheet.h"

namespace {

// Keeps a build-time address only if it is https with a host; anything else gives an empty string,
// which hides the matching dialog row.
QString httpsAddress(const char* address)
{
    const QUrl url(QString::fromUtf8(address));
    return (url.scheme() == QLatin1String("https") && !url.host().isEmpty()) ? url.toString() : QString();
}

// The link target and the shown text are both HTML-escaped, so the address cannot break out of the
// attribute.
QString linkRow(const QString& address)
{
    return QStringLiteral("<a href=\"%1\" style=\"color:#a8f0a8;\">%2</a>")
        .arg(address.toHtmlEscaped(), address.toHtmlEscaped());
}

} // namespace

int versionToNumber(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    auto n = [&](int i) { return parts.at(i).toInt(); }; // not a number: 0
    if (parts.size() == 3)
        return n(0) * 10000 + n(1) * 100 + n(2);
    if (parts.size() == 2)
        return n(0) * 10000 + n(1) * 100;
    return 0;
}

checkUpdates::checkUpdates(QWidget* parent) : QObject(parent), mainWindowWidget(parent)
{
    network = new QNetworkAccessManager(this);
    // Redirects are not followed: a 3xx answer keeps its own status, and handleReply treats it as
    // a failure because only 200 passes.
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(network, &QNetworkAccessManager::finished, this, &checkUpdates::finishedSlot);
}

void checkUpdates::addTrustedCertificatesForTests(const QList<QSslCertificate>& certificates)
{
    // Kept for every later request and appended to the default CA list in doCheck.
    extraCertificates += certificates;
}

QUrl checkUpdates::requestUrl(const QString& server)
{
    // Whitespace around the configured value is ignored.
    QUrl url(server.trimmed());
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return QUrl();
    QString path = url.path();
    // Trailing slashes are dropped so exactly one slash joins the base path to the script path; a
    // base path of "/up//" becomes "/up/vercheck/index3.php".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/vercheck/index3.php"));
    // "email" is sent empty: nothing of the user goes to the server.
    const QByteArray system = QUrl::toPercentEncoding(globalOptions ? globalOptions->osName : QString());
    // The build's version macro is joined to the literal at compile time.
    url.setQuery(QStringLiteral("email=&ver=" BRIVALO_VERSION "&sys=") + QString::fromLatin1(system));
    return url;
}

void checkUpdates::doCheck()
{
    // The parameterless slot counts as a manual check.
    doCheck(true);
}

void checkUpdates::doCheck(bool force)
{
    // Stored for handleReply, which runs later; a second doCheck before the first reply arrives
    // changes how that reply is reported.
    forceShow = force;
    logMessage("Checking for updates (%s)\n", force ? "manual" : "automatic");
    const QUrl url = requestUrl(globalOptions ? globalOptions->misc.updateServer : QString());
    // A missing or non-https server sends nothing; only a manual check says so, and replyHandled
    // is still emitted.
    if (url.isEmpty()) {
        if (forceShow) {
            styledMessageBox box(mainWindowWidget, styledMessageBox::Information,
                                 tr("No update server is set (\"Misc/UpdateServer\" in settings.cfg)."),
                                 styledMessageBox::Ok);
            box.exec();
        }
        emit replyHandled();
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A transfer that receives no data for 30 seconds is aborted and ends as a network error.
    request.setTransferTimeout(30000);
    if (!extraCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Test certificates are trusted in addition to the system's CAs, for this request only.
        ssl.setCaCertificates(ssl.caCertificates() + extraCertificates);
        request.setSslConfiguration(ssl);
    }
    QNetworkReply* reply = network->get(request);
    // A reply that grows past the limit is cut off and treated as invalid.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // The property lets handleReply tell this abort apart from a network error.
        if (received > maxReplyBytes) {
            reply->setProperty("tooLong", true);
            reply->abort();
        }
    });
}

void checkUpdates::finishedSlot(QNetworkReply* reply)
{
    handleReply(reply);
    // deleteLater rather than delete, because the reply is still inside its finished signal.
    reply->deleteLater();
    emit replyHandled();
}

void checkUpdates::handleReply(QNetworkReply* reply)
{
    auto errorBox = [this](const QString& text) {
        // Automatic checks fail silently.
        if (!forceShow)
            return;
        styledMessageBox box(mainWindowWidget, styledMessageBox::Error, text, styledMessageBox::Ok);
        box.exec();
    };
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool tooLong = reply->property("tooLong").toBool();
    // A cut-off reply skips this test, so its abort is not reported as a connection problem; with
    // an empty body it fails the format test below instead.
    if (!tooLong && (reply->error() != QNetworkReply::NoError || status != 200)) {
        errorBox(tr("Cannot check for updates due to network connection or server problem."));
        return;
    }
    // Reads one byte more than the limit, so a body of exactly 16384 bytes is kept and a longer
    // one is emptied.
    QByteArray body = tooLong ? QByteArray() : reply->read(maxReplyBytes + 1);
    if (body.size() > maxReplyBytes)
        body.clear();
    // Decoding stops at the first NUL byte.
    const int zero = body.indexOf('\0');
    if (zero >= 0)
        body.truncate(zero);
    const QString text = QString::fromUtf8(body);
    const QStringList parts = text.split(QLatin1Char('#'));
    const QRegularExpression versionForm(QStringLiteral("^\\d+\\.\\d+(\\.\\d+)?$"));
    // The answer must have 16 to 4096 characters, five or six '#'-separated parts, and a version
    // of two or three numbers in part 1. For example, "tag#3.17.1#when#notes#news" has five parts
    // and version "3.17.1"; part 0 is never read.
    if (text.size() < 16 || text.size() > 4096 || (parts.size() != 5 && parts.size() != 6)
        || !versionForm.match(parts.at(1)).hasMatch()) {
        errorBox(tr("Unable to check for updates."));
        return;
    }
    const int newest = versionToNumber(parts.at(1));
    const int own = versionToNumber(QStringLiteral(BRIVALO_VERSION));
    logMessage("VERSION      = %d\n", newest);
    logMessage("THIS_VERSION = %d\n", own);
    // An automatic check opens the dialog only for a newer version; a manual check always opens
    // it, and setInfo tells the two cases apart.
    if (newest > own || forceShow) {
        checkUpdatesDialog dialog(mainWindowWidget, this);
        dialog.setInfo(parts.at(1), parts.at(2), parts.at(3));
        // A test hook takes the place of exec; with no hook, unattended runs show nothing.
        if (checkUpdatesDialog::showHook())
            checkUpdatesDialog::showHook()(dialog);
        else if (!styledMessageBox::isUnattended())
            dialog.exec();
    }
    // News is handled whatever the version comparison gave, on automatic checks too.
    QString news = parts.at(4);
    if (!news.isEmpty() && globalOptions) {
        // '#' separates the parts, so the server writes a literal one as %HASH%.
        news.replace(QStringLiteral("%HASH%"), QStringLiteral("#"));
        // Each distinct news text is shown once; the text is remembered in the options after its
        // box closes.
        if (news != globalOptions->misc.lastShownNews) {
            // Shown as plain text: the server's reply is never rich text.
            styledMessageBox box(mainWindowWidget, styledMessageBox::Information, news.toHtmlEscaped(),
                                 styledMessageBox::Ok);
            box.exec();
            globalOptions->misc.lastShownNews = news;
        }
    }
}

std::function<void(checkUpdatesDialog&)>& checkUpdatesDialog::showHook()
{
    // A function-local static, empty until a test sets it.
    static std::function<void(checkUpdatesDialog&)> hook;
    return hook;
}

void checkUpdatesDialog::setShowHookForTests(std::function<void(checkUpdatesDialog&)> hook)
{
    showHook() = std::move(hook);
}

checkUpdatesDialog::checkUpdatesDialog(QWidget* parent, checkUpdates* c)
    : styledDialog(parent, false, false, true, false, true), checker(c)
{
    setWindowTitle(tr("Check for updates"));
    setModal(true);
    auto* v = new QVBoxLayout(this);
    newVersionLabel = new QLabel(tr("There is a new version of Brivalo available for download") + ":", this);
    noUpdatesLabel =
        new QLabel(tr("Currently there are no updates available. You have the most recent version installed."), this);
    versionLabel = new QLabel(this);
    notesLabel = new QLabel(this);
    notesLabel->setWordWrap(true);
    // A build link that is not https leaves its label empty, and setInfo then hides it.
    const QString download = httpsAddress(BRIVALO_DOWNLOAD_PAGE);
    const QString history = httpsAddress(BRIVALO_HISTORY_PAGE);
    downloadLabel = new QLabel(this);
    historyLabel = new QLabel(this);
    if (!download.isEmpty())
        downloadLabel->setText(adaptStyleSheet(QStringLiteral("<html><font size='4'><b>") + tr("Download") + ": "
                                               + linkRow(download) + QStringLiteral("</b></font></html>")));
    if (!history.isEmpty())
        historyLabel->setText(
            adaptStyleSheet(QStringLiteral("<html>") + tr("Version history") + ": " + linkRow(history) + "</html>"));
    for (QLabel* l : {downloadLabel, historyLabel})
        connect(l, &QLabel::linkActivated, this, [](const QString& link) { openExternalUrl(QUrl(link)); });
    v->addWidget(newVersionLabel);
    v->addWidget(noUpdatesLabel);
    v->addWidget(versionLabel);
    v->addWidget(notesLabel);
    v->addWidget(downloadLabel);
    v->addSpacing(10);
    v->addSpacing(10);
    v->addWidget(historyLabel);
    v->addSpacing(20);
    auto* row = new QHBoxLayout();
    autoCheckBox = new QCheckBox(tr("Check automatically"), this);
    // Without global options the box starts checked.
    autoCheckBox->setChecked(globalOptions ? globalOptions->misc.autoCheckUpdates : true);
    auto* close = new QPushButton(tr("Close"), this);
    row->addWidget(autoCheckBox);
    row->addStretch();
    row->addWidget(close);
    v->addLayout(row);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    close->setFocus();
}

void checkUpdatesDialog::setInfo(const QString& version, const QString& date, const QString& notes)
{
    // The server's texts are shown as they are, never as markup.
    versionLabel->setText(QStringLiteral("<font size='5'><b>") + version.toHtmlEscaped()
                          + QStringLiteral("</b></font> &nbsp; <font color='#666666'>(") + tr("Release date") + ": "
                          + date.toHtmlEscaped() + QStringLiteral(")</font><br>"));
    notesLabel->setText(QStringLiteral("<i>") + notes.toHtmlEscaped() + QStringLiteral("</i><br>"));
    // Plain string equality with the build's version selects the up-to-date form, so "3.16" and
    // "3.16.0" count as different; any other version shows the new-version rows.
    const bool current = version == QStringLiteral(BRIVALO_VERSION);
    newVersionLabel->setVisible(!current);
    noUpdatesLabel->setVisible(current);
    // Notes and link rows show only for another version, and only when they have text.
    notesLabel->setVisible(!current && !notes.isEmpty());
    downloadLabel->setVisible(!current && !downloadLabel->text().isEmpty());
    historyLabel->setVisible(!current && !historyLabel->text().isEmpty());
    // Resizes to fit the rows left visible.
    adjustSize();
}

void checkUpdatesDialog::closeEvent(QCloseEvent* event)
{
    // The checkbox is stored whenever a close event reaches the dialog, for example from the Close
    // button.
    if (globalOptions)
        globalOptions->misc.autoCheckUpdates = autoCheckBox->isChecked();
    styledDialog::closeEvent(event);
}
