#include "loading/calibframemaker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

calibFrameMaker::calibFrameMaker(QWidget* parent, processingProject* p, int kind, int format)
    : styledDialog(parent, false, false, true, true, true), project(p), frameKind(kind), sourceFormat(format)
{
    setWindowTitle(tr("Make master calibration frame"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(format == 1 ? QStringLiteral("FITS") : QStringLiteral("RAW"), this));
    layout->addStretch();
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    row->addWidget(cancel);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}
