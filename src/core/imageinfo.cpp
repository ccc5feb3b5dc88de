#include "core/imageinfo.h"

#include <utility>

imageInfo_t::imageInfo_t()
{
    // Absent, not "present and not True": a photo the metadata tool never
    // described must not pass for one whose corrections were not applied.
    toolInfo.alreadyApplied = -1;
    toolInfo.distortionApplied = -1;
    toolInfo.lateralCaApplied = -1;
    toolInfo.vignetteApplied = -1;
}

imageInfo_t& imageInfo_t::operator=(imageInfo_t&& other) noexcept
{
    if (this == &other)
        return *this;
    QString oldPath = std::move(path);
    QString oldProfilePath = std::move(profilePath);
    QString oldProjectPath = std::move(projectData.projectFile);
    // Plain fields, blocks and pointers as they are; the strings and the list
    // are shared for a moment and sorted out below.
    *this = static_cast<const imageInfo_t&>(other);
    other.path = std::move(oldPath);
    other.profilePath = std::move(oldProfilePath);
    other.projectData.projectFile = std::move(oldProjectPath);
    other.rawArgs = QStringList();
    return *this;
}

int imageInfo_t::ghostMaskCode() const { return id % 200 + 1; }
