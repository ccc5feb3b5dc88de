// The metadata carriers of a project save: one small JPEG per photo in the
// session folder, holding the photo's tags (and its ICC profile) for the
// project file. The window makes them for every save, batch and unattended
// runs included; the metadata tool runs on the calling thread.
#pragma once

#include <QString>

class processingProject;

// Makes the carrier of photo i and gives its path; "" when the photo's kind
// carries no metadata or the carrier could not be written. A failed tag
// transfer is logged and leaves the carrier without those tags.
QString makeProjectMetadataCarrier(processingProject* project, int i);
