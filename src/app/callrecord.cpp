/*
 * Appends call names to a list that tests set; otherwise does nothing.
 */
#include "app/callrecord.h"

namespace {
QStringList* record = nullptr;
}

void recordCall(const QString& call)
{
    if (record)
        record->append(call);
}

void setCallRecordForTests(QStringList* list)
{
    record = list;
}
