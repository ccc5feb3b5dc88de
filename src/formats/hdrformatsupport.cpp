// Temporary output file addressed by path.
#include "formats/hdrformatsupport.h"

#include <QFile>

#include "app/filebeside.h"

hdrFormatTempFile::hdrFormatTempFile(const QString& target) : m_target(target) {}

hdrFormatTempFile::~hdrFormatTempFile()
{
    discard();
}

bool hdrFormatTempFile::create()
{
    if (!m_temp.isEmpty())
        return true;
    // A short hidden name of its own (O_EXCL), whatever the target's length.
    m_temp = makeTemporaryBeside(m_target);
    return !m_temp.isEmpty();
}

bool hdrFormatTempFile::commit()
{
    if (m_temp.isEmpty())
        return false;
    // Synced first; a replaced file keeps its permissions.
    if (!syncAndRename(m_temp, m_target)) {
        discard();
        return false;
    }
    m_temp.clear();
    return true;
}

void hdrFormatTempFile::discard()
{
    if (!m_temp.isEmpty()) {
        removeTemporary(m_temp);
        m_temp.clear();
    }
}
