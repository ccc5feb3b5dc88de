// The web addresses of the RAW dialog's decoder information.
#pragma once

#include "brivalo_build_links.h"

// Third-party sites of the two decoders.
constexpr const char* librawSiteAddress = "https://www.libraw.org/";
constexpr const char* dcrawAuthorAddress = "https://www.dechifro.org/dcraw/";
// Where "/download/dcraw?ver=<version>" is offered; set when building
// (BRIVALO_DECODER_DOWNLOAD_BASE), empty by default.
constexpr const char* decoderDownloadBase = BRIVALO_DECODER_DOWNLOAD_BASE;
