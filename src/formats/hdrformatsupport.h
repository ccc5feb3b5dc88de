// A temporary output file addressed by path, for writers whose library opens
// the file itself (OpenEXR): made in the target folder and renamed over the
// target only when complete.
#pragma once

#include <QString>

// commit() renames the temporary file over the target; anything else
// (discard(), destruction) removes it, so a failed write leaves an existing
// target untouched and no temporary file behind.
class hdrFormatTempFile {
public:
    explicit hdrFormatTempFile(const QString& target);
    ~hdrFormatTempFile();
    hdrFormatTempFile(const hdrFormatTempFile&) = delete;
    hdrFormatTempFile& operator=(const hdrFormatTempFile&) = delete;

    // Creates the empty file; false when the folder takes no new file.
    bool create();
    QString tempPath() const { return m_temp; }
    // Gives the file the permissions of the target it replaces (or of a new
    // file) and renames it over the target.
    bool commit();
    void discard();

private:
    QString m_target;
    QString m_temp;
};
