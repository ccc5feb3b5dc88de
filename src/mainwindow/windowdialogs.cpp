/*
 * Provides the About and Qt licence dialogs and two shared helpers. openExternalUrl and
 * showToolkitAbout each call a test-settable function when one is set and the platform default
 * otherwise. The About dialog puts a grey logo column beside a second column holding the title, a
 * scrolling credits area built as HTML from static tables, a versions line and a button row. The
 * versions line is rebuilt and logged each time the dialog is shown, from the project's RAW,
 * metadata and lens components and the linked libraries. The licence dialog shows a bundled text
 * read-only.
 */
#include "mainwindow/windowdialogs.h"

#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <OpenEXR/OpenEXRConfig.h>
#include <lcms2.h>
#include <openjpeg.h>

#include "app/callrecord.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/version.h"
#include "brivalo_build_links.h"
#include "core/project.h"
#include "formats/exiftool.h"
#include "lens/lensfundb.h"
#include "loading/rawloadoptions.h"
#include "widgets/stylesheet.h"
#include "widgets/uimetrics.h"

namespace {

// Function-local statics hold the test hooks; an empty function means the default is used.
std::function<bool(const QUrl&)>& urlOpener()
{
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

std::function<void(QWidget*)>& toolkitAbout()
{
    static std::function<void(QWidget*)> show;
    return show;
}

// Scales unscaled pixels by the UI scale, truncating; at 1.25, scaled(160) is 200.
int scaled(int v)
{
    return int(v * uiScale());
}

} // namespace

bool openExternalUrl(const QUrl& url)
{
    // A set opener replaces the desktop call entirely, and its result is returned.
    if (urlOpener())
        return urlOpener()(url);
    return QDesktopServices::openUrl(url);
}

void setExternalUrlOpenerForTests(std::function<bool(const QUrl&)> opener)
{
    urlOpener() = std::move(opener);
}

void showToolkitAbout(QWidget* parent)
{
    // With no hook, Qt's own about box opens; the empty title lets Qt use its default one.
    if (toolkitAbout())
        toolkitAbout()(parent);
    else
        QMessageBox::aboutQt(parent, QString());
}

void setToolkitAboutForTests(std::function<void(QWidget*)> show)
{
    toolkitAbout() = std::move(show);
}

namespace {

// address may be empty; such a product is shown in bold without a link.
struct credit_t {
    const char* product;
    const char* address;
    const char* line;
};

// Product, its web site and what it is used for, under which licence.
const credit_t credits[] = {
    {"Qt library", "https://www.qt.io",
     "user interface toolkit, under LGPLv3; the Qt source code has not been altered and is available from "
     "Debian's source packages (qtbase-opensource-src) at https://sources.debian.org"},
    {"Lensfun", "https://lensfun.github.io", "only the lens database, under Creative Commons Attribution-Share Alike 3.0"},
    {"dcraw", "https://www.dechifro.org/dcraw/", "RAW decoder, run as a separate program"},
    {"LibRaw", "https://www.libraw.org", "RAW decoder library, under LGPLv2.1 (includes XMP, DNG SDK and GPR SDK)"},
    {"ExifTool", "https://exiftool.org", "metadata tool, run as a separate program, under the Artistic Licence"},
    {"Little CMS library", "https://www.littlecms.com", "colour management, under the MIT licence"},
    {"OpenEXR library", "https://openexr.com", "Industrial Light and Magic, under the BSD licence"},
    {"FAST corner detection algorithm", "https://www.edwardrosten.com/work/fast.html",
     "feature detection for alignment, under the BSD licence"},
    {"zlib library", "https://zlib.net", "compression, under the zlib licence"},
    {"OpenJPEG library", "https://www.openjpeg.org", "JPEG 2000 images, under the BSD licence"},
    {"libheif library", "https://github.com/strukturag/libheif", "HEIF and AVIF images, under the LGPLv3"},
    {"Icon set", "", "the program's icons, drawn for Brivalo"},
};

// Each language with a version string that is shown in brackets after it.
const struct {
    const char* language;
    const char* version;
} translations[] = {
    {"Czech", "3.9"},       {"Dutch", "3.15"},     {"English", "3.16"},    {"French", "3.12"},
    {"German", "3.16"},     {"Greek", "3.10"},     {"Hungarian", "3.10"},  {"Italian", "3.16"},
    {"Norwegian", "3.16"},  {"Polish", "3.16"},    {"Portuguese", "3.16"}, {"Portuguese (BR)", "3.16"},
    {"Romanian", "3.15"},   {"Slovak", "3.9"},     {"Spanish", "3.16"},    {"Swedish", "3.16"},
    {"Turkish", "3.7"},
};

// Same rule as the update dialog's: an address that is not https or has no host gives an empty
// string, so no link is made.
QString httpsOnly(const char* address)
{
    const QUrl url(QString::fromUtf8(address));
    return (url.scheme() == QLatin1String("https") && !url.host().isEmpty()) ? url.toString() : QString();
}

} // namespace

about::about(QWidget* parent, processingProject* p)
    : styledDialog(parent, false, false, true, false, true), project(p)
{
    setWindowTitle(tr("About"));
    setModal(true);

    // As an application shortcut, F1 works in every window of the program while this dialog
    // exists, not only when the dialog has focus; it emits loggingRequested.
    loggingShortcut = new QShortcut(QKeySequence(Qt::Key_F1), this);
    loggingShortcut->setContext(Qt::ApplicationShortcut);
    connect(loggingShortcut, &QShortcut::activated, this, &about::loggingRequested);

    auto* outer = new QHBoxLayout(this);
    auto* left = new QVBoxLayout();
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    const QString greyCss = adaptStyleSheet(QStringLiteral("QLabel { background-color: #505050; }"));
    // Any pixel ratio other than 1 draws the logo at double resolution; for example, 1.25 gives 2.
    const double ratio = (globalOptions && globalOptions->pixelRatio != 1.0) ? 2.0 : 1.0;
    const QSize logoSize(scaled(160), scaled(160));
    // The pixmap holds logoSize times ratio device pixels but reports logoSize as its logical
    // size: 320 by 320 pixels shown as 160 by 160 at scale 1.
    QPixmap logo(logoSize * ratio);
    logo.setDevicePixelRatio(ratio);
    logo.fill(themeColor(QColor(0x50, 0x50, 0x50)));
    {
        QPainter painter(&logo);
        painter.setOpacity(0.5);
        // The icon takes 70% of the square and is drawn half transparent.
        const QPixmap icon = QIcon(QStringLiteral(":/resources/Brivalo_icon.ico")).pixmap(logoSize * 0.7);
        // Dividing by the icon's own pixel ratio gives its logical size, so centring works in
        // logical units: a 112-pixel icon in a 160-pixel square leaves 24 on each side.
        painter.drawPixmap((logoSize.width() - icon.width() / icon.devicePixelRatio()) / 2,
                           (logoSize.height() - icon.height() / icon.devicePixelRatio()) / 2, icon);
    }
    auto* logoLabel = new QLabel(this);
    logoLabel->setPixmap(logo);
    logoLabel->setStyleSheet(greyCss);
    // An empty grey label under the logo stretches to fill the column, so the grey band runs the
    // full height of the dialog.
    auto* filler = new QLabel(this);
    filler->setStyleSheet(greyCss);
    filler->setFixedWidth(logoSize.width());
    left->addWidget(logoLabel);
    left->addWidget(filler, 1);
    outer->addLayout(left);
    outer->addSpacing(10);

    auto* right = new QVBoxLayout();
    // __DATE__ and __TIME__ give the compile time of this file.
    auto* title = new QLabel(QStringLiteral("<font size='5'><b>" BRIVALO_NAME " " BRIVALO_VERSION "</b></font><br>")
                                 + tr("Release date") + QStringLiteral(": 6.2024 &nbsp; <i>(" __DATE__ ", " __TIME__ ")</i>"),
                             this);
    title->setObjectName(QStringLiteral("aboutTitle"));
    right->addWidget(title);
    right->addSpacing(10);
    right->addWidget(new QLabel(QStringLiteral("<html>&copy; 2024 " BRIVALO_ORGANIZATION ". All rights reserved.</html>"), this));
    right->addSpacing(20);
    right->addSpacing(10);

    // Product names and links go in as markup; each description line is HTML-escaped.
    QString productsHtml = QStringLiteral("<html>") + tr("The program uses several third party products") + ":<br>";
    for (const credit_t& c : credits) {
        const QString link = httpsOnly(c.address);
        const QString name = link.isEmpty()
            ? QStringLiteral("<b>%1</b>").arg(QString::fromUtf8(c.product))
            : QStringLiteral("<a href=\"%1\" style=\"color:#a8f0a8;\">%2</a>").arg(link, QString::fromUtf8(c.product));
        productsHtml += QStringLiteral("&bull; %1 - %2<br>").arg(name, QString::fromUtf8(c.line).toHtmlEscaped());
    }
    productsHtml += QStringLiteral("</html>");
    QString translationsHtml = QStringLiteral("<html>") + tr("Translations made by") + ":<br>";
    for (const auto& t : translations)
        translationsHtml += QStringLiteral("&bull; <b>%1</b> (%2) - %3<br>")
                                .arg(QString::fromUtf8(t.language), QString::fromUtf8(t.version), tr("the translation team"));
    translationsHtml += QStringLiteral("</html>");

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("creditsArea"));
    scroll->setMinimumHeight(scaled(300));
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidgetResizable(true);
    // widgetResizable makes the credits widget follow the area's width, so both labels wrap to it.
    auto* credits = new QWidget(scroll);
    auto* creditsLayout = new QVBoxLayout(credits);
    auto* products = new QLabel(adaptStyleSheet(productsHtml), credits);
    products->setObjectName(QStringLiteral("productsLabel"));
    products->setWordWrap(true);
    // Rich text is set explicitly for the products; the translators label relies on its leading
    // html tag being detected as rich text.
    products->setTextFormat(Qt::RichText);
    auto* translators = new QLabel(translationsHtml, credits);
    translators->setWordWrap(true);
    for (QLabel* l : {products, translators}) {
        // Links react to the mouse only; because the labels do not open links themselves, clicks
        // arrive as linkActivated and go to openExternalUrl.
        l->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        connect(l, &QLabel::linkActivated, this, [](const QString& link) { openExternalUrl(QUrl(link)); });
    }
    creditsLayout->addWidget(products);
    creditsLayout->addSpacing(10);
    creditsLayout->addWidget(translators);
    creditsLayout->addStretch();
    scroll->setWidget(credits);
    right->addWidget(scroll);
    right->addSpacing(10);
    // Left empty here; showEvent fills it.
    versionsLabel = new QLabel(this);
    versionsLabel->setObjectName(QStringLiteral("versionsLabel"));
    right->addWidget(versionsLabel);
    right->addSpacing(10);
    auto* note = new QLabel(tr("HEIF and AVIF images are decoded by the libheif library."), this);
    note->setWordWrap(true);
    right->addWidget(note);
    right->addSpacing(20);
    right->addStretch();

    auto* row = new QHBoxLayout();
    auto* license = new QPushButton(tr("Qt License (LGPLv3)"), this);
    license->setObjectName(QStringLiteral("licenseButton"));
    auto* qt = new QPushButton(QStringLiteral("Qt"), this);
    qt->setObjectName(QStringLiteral("aboutQtButton"));
    row->addWidget(license);
    row->addWidget(qt);
    // The site link appears only for an https address with a host; its visible text is the host
    // name.
    const QString site = httpsOnly(BRIVALO_SITE_ADDRESS);
    if (!site.isEmpty()) {
        auto* siteLabel = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color:#a8f0a8;\">%2</a>")
                                         .arg(site, QUrl(site).host().toHtmlEscaped()),
                                     this);
        connect(siteLabel, &QLabel::linkActivated, this, [](const QString& link) { openExternalUrl(QUrl(link)); });
        row->addWidget(siteLabel);
    }
    row->addSpacing(35);
    row->addStretch();
    auto* close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    row->addWidget(close);
    right->addLayout(row);
    outer->addLayout(right, 1);
    close->setFocus();

    // qtLicenseRequested is only emitted; this dialog does not open the licence itself.
    connect(license, &QPushButton::clicked, this, &about::qtLicenseRequested);
    connect(qt, &QPushButton::clicked, this, &about::showAboutQt);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    adjustSize();
}

// Missing parts leave empty fields: no project, RAW options of another type, or no metadata tool
// or lens database.
QString about::versionsText() const
{
    QString dcraw, libraw, exiftool, lensfun;
    if (project) {
        // Only a rawLoadOptions object carries the DCRAW and LibRaw versions.
        if (auto* raw = dynamic_cast<rawLoadOptions*>(project->rawOptions)) {
            dcraw = raw->knownDcrawVersion();
            libraw = raw->librawVersion;
        }
        if (project->exiftool)
            exiftool = project->exiftool->toolVersion;
        if (project->lensDb)
            lensfun = project->lensDb->version;
    }
    // The colour library's encoded version is split into thousands, then tens, then units: 2160
    // gives "2.16.0".
    const int v = int(cmsGetEncodedCMMversion());
    const QString lcms = QStringLiteral("%1.%2.%3").arg(v / 1000).arg((v % 1000) / 10).arg((v % 1000) % 10);
    return tr("Versions")
        + QStringLiteral(":\nQt: %1, DCRAW: %2, LIBRAW: %3, Exiftool: %4,\nLensfun DB: %5, LCMS: %6, OpenEXR: %7, "
                         "OpenJPEG: %8")
              .arg(QString::fromLatin1(qVersion()), dcraw, libraw, exiftool, lensfun, lcms,
                   QStringLiteral(OPENEXR_VERSION_STRING), QString::fromLatin1(opj_version()));
}

void about::showEvent(QShowEvent* event)
{
    // Rebuilt on each show, so versions learned after the dialog was created appear, and written
    // to the log every time.
    const QString text = versionsText();
    versionsLabel->setText(text);
    versionsLabel->setWordWrap(true);
    logMessage("%s\n", text.toLocal8Bit().constData());
    styledDialog::showEvent(event);
}

void about::showAboutQt()
{
    showToolkitAbout(this);
}

qtLicense::qtLicense(QWidget* parent) : styledDialog(parent, false, false, true, false, true)
{
    setWindowTitle(tr("Qt License (LGPL)"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("licenseText"));
    text->setReadOnly(true);
    text->setMinimumSize(scaled(500), scaled(350));
    QFile file(QStringLiteral(":/resources/qt_license.txt"));
    // A resource that cannot be opened leaves the view empty; otherwise the text is cut at the
    // first NUL byte before UTF-8 decoding.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QByteArray bytes = file.readAll();
        const int zero = bytes.indexOf('\0');
        if (zero >= 0)
            bytes.truncate(zero);
        text->setPlainText(QString::fromUtf8(bytes));
    }
    layout->addWidget(text);
    layout->addStretch();
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    row->addWidget(ok);
    layout->addLayout(row);
    connect(ok, &QPushButton::clicked, this, &QDialog::close);
    // Focus starts in the text, so the keyboard scrolls the licence at once.
    text->setFocus();
}
