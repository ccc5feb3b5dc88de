// Temporary output file addressed by path.
#include "formats/hdrformatsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/types.h>

hdrFormatTempFile::hdrFormatTempFile(const QString& target) : m_target(target) {}

hdrFormatTempFile::~hdrFormatTempFile()
{
    discard();
}

bool hdrFormatTempFile::create()
{
    if (!m_temp.isEmpty())
        return true;
    const QFileInfo info(m_target);
    const QString stem = info.absoluteDir().filePath(QStringLiteral(".") + info.fileName());
    // Created like any new file (0666 less the umask); O_EXCL keeps a name
    // taken by someone else untouched.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = stem + QStringLiteral(".%1.tmp").arg(
                                      QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const int fd = ::open(QFile::encodeName(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            m_temp = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool hdrFormatTempFile::commit()
{
    if (m_temp.isEmpty())
        return false;
    const QByteArray temp = QFile::encodeName(m_temp);
    const QByteArray target = QFile::encodeName(m_target);
    // A replaced file keeps its permissions.
    struct stat st;
    if (stat(target.constData(), &st) == 0)
        chmod(temp.constData(), st.st_mode & 07777);
    if (::rename(temp.constData(), target.constData()) != 0) {
        discard();
        return false;
    }
    m_temp.clear();
    return true;
}

void hdrFormatTempFile::discard()
{
    if (!m_temp.isEmpty()) {
        QFile::remove(m_temp);
        m_temp.clear();
    }
}
