// Linux forms of the machine queries: high-density screens, idle-sleep
// inhibition, processor features, display profile, shut-down and disk space.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>

// Any screen with a device pixel ratio above 1.
bool hasHighDpiScreen();

// Asks logind for an idle inhibitor held for the life of the process.
void registerPowerNotifications();

struct cpuidRecord_t {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
void cpuidQuery(cpuidRecord_t* record, uint32_t leaf);

struct cpuFeatures_t {
    int x64 = 0, sse3 = 0, sse41 = 0, sse42 = 0, avx = 0, avx2 = 0;
};
// The feature table: highest basic/extended leaf decide which words count.
cpuFeatures_t cpuFeaturesFromWords(uint32_t highestBasic, uint32_t highestExtended,
                                   const cpuidRecord_t& leaf1, const cpuidRecord_t& leaf7,
                                   const cpuidRecord_t& leaf80000001);
cpuFeatures_t queryCpuFeatures();

// "model name" of /proc/cpuinfo followed by "\n", or "" when absent.
QString cpuBrandString();
// The same rule applied to the text of /proc/cpuinfo.
QString cpuBrandFromCpuinfo(const QByteArray& cpuinfo);

// The display's ICC profile: the X root window's "_ICC_PROFILE" (cut to its
// declared size) handed to keepCopy, which writes it where the colour code
// can open it and returns that path ("" when it cannot); else colord's
// profile file; "" means sRGB. The program's keepCopy is
// getMonitorProfilePath's (app/textutil.h).
QString findMonitorProfilePath(const std::function<QString(const QByteArray&)>& keepCopy);
// Where that copy lives: display-profile.icc in the program's data folder.
QString displayProfileCopyPath();
// Whether bytes can be an ICC profile: sane size, "acsp" signature.
bool looksLikeIccProfile(const QByteArray& bytes);
// Raw "_ICC_PROFILE" of the default screen's root window on $DISPLAY; empty
// when there is no X display or no usable property.
QByteArray x11RootIccProfile();

// Sends the power-off request; tests replace the hook so nothing powers off.
bool shutDownComputer();
void setShutDownHookForTests(std::function<bool()> hook);

double diskTotalMB(const QString& path);
double diskFreeMB(const QString& path);
// The byte-count to MiB rule shared by both.
double bytesToWholeMB(qint64 bytes);
// Tests: the figures of diskFreeMB (free true) and diskTotalMB (empty: the volume's).
void setDiskSpaceForTests(std::function<double(const QString& path, bool free)> hook);
