#include "panels/postprocesspanels.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/icons.h"
#include "widgets/uimetrics.h"

postProcessPanel::postProcessPanel(QString title) : toolBox(title, false, false, false)
{
    auto* row = new QHBoxLayout();
    row->addStretch();
    applyButton = new QPushButton(tr("Apply"), body);
    undoButton = new QPushButton(body);
    undoButton->setIcon(makeIcon(QStringLiteral(":/resources/undo.png")));
    undoButton->setToolTip(tr("Undo"));
    undoButton->setFixedSize(int(24 * uiScale()), applyButton->sizeHint().height());
    undoButton->setEnabled(false);
    row->addWidget(applyButton);
    row->addWidget(undoButton);
    bodyLayout->addLayout(row);
    connect(applyButton, &QPushButton::clicked, this, &postProcessPanel::apply);
    connect(undoButton, &QPushButton::clicked, this, &postProcessPanel::undo);
    setOpened(false);
}
