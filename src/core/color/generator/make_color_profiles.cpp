// Build-time tool: writes the built-in ICC profiles into the folder given as
// its only argument.
#include <lcms2.h>

#include <cstdio>
#include <string>

#include "core/color/colorspaces.h"

namespace {

cmsHPROFILE buildProfile(const builtinProfileEntry_t& entry)
{
    if (std::string(entry.fileName) == "sRGB.icm")
        return cmsCreate_sRGBProfile();
    const colorSpaceDef_t& d = entry.def;
    cmsCIExyY white = { d.white[0], d.white[1], 1.0 };
    cmsCIExyYTRIPLE primaries = { { d.red[0], d.red[1], 1.0 }, { d.green[0], d.green[1], 1.0 },
                                  { d.blue[0], d.blue[1], 1.0 } };
    cmsToneCurve* curve = cmsBuildGamma(nullptr, d.gamma);
    if (!curve)
        return nullptr;
    cmsToneCurve* curves[3] = { curve, curve, curve };
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return p;
}

bool setText(cmsHPROFILE p, cmsTagSignature sig, const char* text)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    if (!mlu)
        return false;
    bool ok = cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(p, sig, mlu);
    cmsMLUfree(mlu);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    int count = 0;
    const builtinProfileEntry_t* entries = builtinProfileEntries(&count);
    for (int i = 0; i < count; ++i) {
        cmsHPROFILE p = buildProfile(entries[i]);
        if (!p) {
            std::fprintf(stderr, "cannot build %s\n", entries[i].fileName);
            return 1;
        }
        cmsSetProfileVersion(p, 4.3);
        bool ok = setText(p, cmsSigProfileDescriptionTag, entries[i].description)
                  && setText(p, cmsSigCopyrightTag, "No copyright, use freely")
                  && setText(p, cmsSigDeviceMfgDescTag, "Brivalo");
        // Written through a temporary name so an interrupted build leaves no half file.
        const std::string target = folder + "/" + entries[i].fileName;
        const std::string temp = target + ".part";
        ok = ok && cmsSaveProfileToFile(p, temp.c_str());
        cmsCloseProfile(p);
        if (!ok || std::rename(temp.c_str(), target.c_str()) != 0) {
            std::remove(temp.c_str());
            std::fprintf(stderr, "cannot write %s\n", target.c_str());
            return 1;
        }
    }
    return 0;
}
