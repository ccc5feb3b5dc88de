#include "mainwindow/windowdialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/callrecord.h"
#include "app/version.h"

checkUpdates::checkUpdates(QWidget* parent) : QObject(parent) {}

void checkUpdates::doCheck(bool forceShow)
{
    recordCall(QStringLiteral("checkUpdates::doCheck(%1)").arg(int(forceShow)));
}

void checkUpdates::doCheck()
{
    doCheck(true);
}

windowDialogBase::windowDialogBase(QWidget* parent, const QString& title, bool sizeGrip)
    : styledDialog(parent, false, false, true, sizeGrip, true)
{
    setWindowTitle(title);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()), this);
    layout->addWidget(caption);
    layout->addStretch();
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    row->addWidget(close);
    layout->addLayout(row);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

programOptions::programOptions(QWidget* parent, processingProject* p)
    : windowDialogBase(parent, tr("Program options"), true), project(p)
{
}

about::about(QWidget* parent, processingProject* p)
    : windowDialogBase(parent, tr("About"), false), project(p)
{
    auto* row = new QHBoxLayout();
    auto* license = new QPushButton(tr("Qt License (LGPLv3)"), this);
    auto* qt = new QPushButton(QStringLiteral("Qt"), this);
    row->addWidget(new QLabel(QStringLiteral(BRIVALO_NAME " " BRIVALO_VERSION), this));
    row->addStretch();
    row->addWidget(license);
    row->addWidget(qt);
    static_cast<QVBoxLayout*>(layout())->insertLayout(1, row);
    connect(license, &QPushButton::clicked, this, [parent]() {
        if (parent)
            QMetaObject::invokeMethod(parent, "showQtLicenseWindow");
    });
    connect(qt, &QPushButton::clicked, this, &about::showAboutQt);
}

void about::showAboutQt()
{
    QMessageBox::aboutQt(this, QStringLiteral("Qt"));
}

qtLicense::qtLicense(QWidget* parent) : windowDialogBase(parent, tr("Qt License (LGPLv3)"), false) {}
