/*
 * Drives project saving and loading through a real mainWindow whose projectFileState parts are
 * replaced by scriptedParts, so no file dialog, embed dialog or photo decoding runs. Message boxes
 * are caught by a hook that records their text and answers Yes to confirmations and Ok otherwise,
 * and log lines are captured into a list. Saves go through saveProjectSlot and loads through
 * loadProjectSlot; both finish on workers, so each helper pumps events in 50 ms slices until the
 * worker pointer is cleared or 60 s pass. The tests cover a full round trip, header and blob
 * damage, non-regular files and a failed save.
 */
#include <gtest/gtest.h>

#include "common/test_util.h"
#include "common/watched_pipe.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/project.h"
#include "mainwindow/mainwindow.h"
#include "workflow/projectglue.h"
#include "presets/projectio.h"
#include "workflow/projectparts.h"
#include "presets/settingsfile.h"
#include "widgets/styledmessagebox.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

template <typename T>
void put(QByteArray& b, qint64 offset, T v)
{
    std::memcpy(b.data() + offset, &v, sizeof(T));
}

template <typename T>
T at(const QByteArray& b, qint64 offset)
{
    T v;
    std::memcpy(&v, b.constData() + offset, sizeof(T));
    return v;
}

// The photo-adding step as the workflow will do it: the project gets the
// stored size, buffers and one photo per request, with fresh ids.
class scriptedParts : public projectWindowParts {
public:
    using projectWindowParts::projectWindowParts;
    // Sizes the project from the first request only, allocates the HDR image, the ghost mask and
    // mask slots 1 and up, then appends one photo per request with ids 100, 101 and so on, keeping
    // each request as the photo's projectData.
    void addImages(const QStringList& names, const QList<bvpx_imageData_t>& list) override
    {
        addedNames = names;
        if (!list.isEmpty()) {
            const int w = list.first().width, h = list.first().height;
            project->width = w;
            project->height = h;
            allocPyramid(&project->hdrImage, w, h, 1, pyramidTypeF32, 3);
            allocPyramid(&project->ghostMask, w, h, 1, pyramidTypeU8, 1);
            for (int j = 1; j < projectLayerSlots; ++j)
                allocPyramid(&project->layerMasks[j], w, h, 1, pyramidTypeU8, 1);
            for (int i = 0; i < list.size(); ++i) {
                imageInfo_t photo;
                photo.id = 100 + i;
                photo.path = names[i];
                photo.projectData = list[i];
                project->photos.append(photo);
            }
        }
        // Ends by storing false in addingPhotos, also when the list is empty.
        addingPhotos.store(false);
    }
    // Drops every photo and marks each layer slot unused; buffers already allocated stay as they
    // are.
    void newProject(bool, bool) override
    {
        project->photos.clear();
        for (int j = 0; j < projectLayerSlots; ++j)
            project->layerInUse[j] = false;
    }
    QString askSaveFileName(const QString&, const QString&) override { return saveAnswer; }
    // Answers without showing a dialog: photos not embedded, HDR image embedded, and true for
    // accepted.
    bool askEmbedOptions(int, bool, bool, bool* embedPhotos, bool* embedHdr) override
    {
        *embedPhotos = false;
        *embedHdr = true;
        return true;
    }
    QString makeMetadataCarrier(int) override { return QString(); }
    QString saveAnswer;
    QStringList addedNames;
};

class ProjectGlueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // globalOptions exists before the window is built and is deleted in TearDown only after
        // the window is reset.
        globalOptions = new programOptionsSettings(QRect(0, 0, 800, 570), 0);
        ASSERT_TRUE(dir.isValid());
        window = std::make_unique<mainWindow>();
        // The window's project goes to scriptedParts and ownership moves into projectFileState;
        // parts keeps a raw pointer that is valid while window lives.
        auto p = std::make_unique<scriptedParts>(window->project);
        parts = p.get();
        window->projectFileState()->parts = std::move(p);
        styledMessageBox::setTestHook([this](styledMessageBox& box) {
            boxes << box.text();
            // Confirmations get Yes, so the "Close current project?" question lets a load go on.
            return box.type() == styledMessageBox::Confirmation ? styledMessageBox::Yes : styledMessageBox::Ok;
        });
        setLogCaptureForTests(&log);
    }
    void TearDown() override
    {
        setLogCaptureForTests(nullptr);
        styledMessageBox::setTestHook({});
        window.reset();
        delete globalOptions;
        globalOptions = nullptr;
    }
    QString path(const QString& name) const { return dir.path() + "/" + name; }

    // Runs the whole load and waits for its finishing slot.
    void load(const QString& file)
    {
        // Cleared first so each call, and each damage case, sees only its own boxes and log lines.
        boxes.clear();
        log.clear();
        window->loadProjectSlot(file);
        QDeadlineTimer deadline(60000);
        // The load ends in a finishing slot that needs the event loop, so events are processed
        // until loadWorker becomes null.
        while (window->projectFileState()->loadWorker && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_EQ(window->projectFileState()->loadWorker, nullptr);
    }

    // A small project through the save slot: one 16 x 16 photo (not
    // embedded), layer 1 with a mask and name, layer 0, an HDR image.
    QString saveBase()
    {
        // Fills the window's project directly: one photo with id 7 and EV 1.25, an HDR image of i
        // / 7, mask slot 1 filled with 77, gammas 1.5 and 2.25, opacity 0.6 and the name "sky".
        processingProject* p = window->project;
        const int w = 16, h = 16;
        p->width = w;
        p->height = h;
        imageInfo_t photo;
        photo.id = 7;
        photo.path = "/photos/one.tif";
        photo.ev = 1.25;
        p->photos.append(photo);
        p->hdrPresent = p->multiImageSource = true;
        allocPyramid(&p->hdrImage, w, h, 1, pyramidTypeF32, 3);
        float* hdr = static_cast<float*>(p->hdrImage.levels[0].data);
        for (int i = 0; i < w * h * 3; ++i)
            hdr[i] = float(i) / 7.0f;
        allocPyramid(&p->layerMasks[1], w, h, 1, pyramidTypeU8, 1);
        std::memset(p->layerMasks[1].levels[0].data, 77, size_t(w) * h);
        p->layerInUse[1] = true;
        p->layerSettings[0].gamma = 1.5;
        p->layerSettings[1].gamma = 2.25;
        p->layerSettings[1].layerOpacity = 0.6;
        parts->layerNames[1] = "sky";
        // The control's lens kind is 0 while the project's is 6, so a load that shows index 5 must
        // take it from the project's value.
        parts->options.lensCorrectionKind = 0;
        p->lensCorrectionKind = 6;
        parts->options.mergeMethod = 2;

        const QString file = path("base");
        parts->saveAnswer = file;
        window->saveProjectSlot();
        QDeadlineTimer deadline(60000);
        while (window->projectFileState()->saveWorker && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // The chooser answer has no suffix; the save appends ".bvpx", as projectFileNameWithSuffix
        // shows, so the returned name is the file really written.
        return file + ".bvpx";
    }

    QTemporaryDir dir;
    std::unique_ptr<mainWindow> window;
    scriptedParts* parts = nullptr;
    QStringList boxes;
    QStringList log;
};

} // namespace

TEST(ProjectGlueNames, ProjectFileNameGetsTheSuffix)
{
    // Adds ".bvpx" unless the name already ends in it in any letter case; another extension is
    // kept and the suffix added after it.
    EXPECT_EQ(projectFileNameWithSuffix("/a/p"), "/a/p.bvpx");
    EXPECT_EQ(projectFileNameWithSuffix("/a/p.BVPX"), "/a/p.BVPX");
    EXPECT_EQ(projectFileNameWithSuffix("/a/p.tif"), "/a/p.tif.bvpx");
}

TEST_F(ProjectGlueTest, SaveThenLoadRestoresLayersAndOptions)
{
    const QString file = saveBase();
    ASSERT_TRUE(QFile::exists(file));
    // A successful save shows no box, records the file as current and leaves the controls enabled.
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("|").toStdString();
    EXPECT_EQ(window->projectFileState()->currentProjectFile, file);
    EXPECT_TRUE(parts->controlsEnabled);

    load(file);
    // Loading over the saved project asks to close it first; the hook answers Yes.
    EXPECT_EQ(boxes, QStringList({"Close current project?"}));
    EXPECT_TRUE(log.contains("Project loaded.\n")) << log.join("").toStdString();
    processingProject* p = window->project;
    // The photo path "/photos/one.tif" reaches addImages as its file name plus "-bvpx".
    EXPECT_EQ(parts->addedNames, QStringList({"one.tif-bvpx"}));
    ASSERT_EQ(p->photos.size(), 1);
    EXPECT_EQ(p->photos[0].ev, 1.25);
    EXPECT_TRUE(p->layerInUse[1]);
    EXPECT_EQ(parts->layerNames[1], "sky");
    EXPECT_EQ(p->layerSettings[1].gamma, 2.25);
    EXPECT_EQ(p->layerSettings[1].layerOpacity, 0.6);
    EXPECT_EQ(p->layerSettings[0].gamma, 1.5);
    // Byte 255 is the last pixel of the 16 x 16 mask of slot 1.
    EXPECT_EQ(static_cast<uint8_t*>(p->layerMasks[1].levels[0].data)[255], 77);
    EXPECT_EQ(static_cast<float*>(p->hdrImage.levels[0].data)[300], 300.0f / 7.0f);
    EXPECT_EQ(p->lensCorrectionKind, 6);
    EXPECT_EQ(parts->lensKindIndex, 5);
    EXPECT_TRUE(parts->lensKindEnabled);
    EXPECT_EQ(parts->options.mergeMethod, 2);
    EXPECT_TRUE(parts->hdrShown);
    EXPECT_TRUE(parts->controlsEnabled);
    EXPECT_TRUE(p->loadedFromProjectFile);

    // The base layer's settings alone, into the current layer.
    p->layerSettings[0].gamma = 1.0;
    // Reading only tone-mapping settings from the file returns 0 and puts layer 0's saved gamma
    // back.
    EXPECT_EQ(window->loadTMSettingsFromProject(file), 0);
    EXPECT_EQ(p->layerSettings[0].gamma, 1.5);
}

TEST_F(ProjectGlueTest, RefusedAndDamagedFiles)
{
    const QString good = saveBase();
    const QByteArray base = testutil::readFile(good);
    // Over 65536 bytes, so the cuts at 255 and 40000 bytes below fall inside the header.
    ASSERT_GT(base.size(), 65536);
    project_header_ver_4_t h;
    {
        FILE* f = fopen(QFile::encodeName(good).constData(), "rb");
        ASSERT_EQ(readProjectHeader(f, base.size(), &h), projectHeaderOk);
        fclose(f);
    }
    const qint64 hdrAt = qint64(h.hdrOffset);
    const qint64 settingsAt = qint64(h.layerSettingsOffsets[0]);
    ASSERT_GT(hdrAt, settingsAt); // the HDR blob is the last one

    // A chunk that inflates to more than the HDR image's room.
    QByteArray big(16 * 16 * 12 + 500, 'b');
    std::vector<unsigned char> z(compressBound(uLong(big.size())));
    uLongf zlen = uLongf(z.size());
    ASSERT_EQ(compress(z.data(), &zlen, reinterpret_cast<const Bytef*>(big.constData()), uLong(big.size())), Z_OK);
    QByteArray overflow = base;
    overflow.truncate(int(hdrAt));
    QByteArray head(8, '\0');
    put<uint64_t>(head, 0, zlen);
    // An HDR chunk is an 8-byte length followed by the compressed bytes; the good chunk is cut off
    // and this one put in its place.
    overflow += head + QByteArray(reinterpret_cast<const char*>(z.data()), int(zlen));

    // A version-2 header (version 2 at offset 32) with 255 in the byte at 44, which the loader
    // reports as bad slot counts.
    QByteArray v2(projectHeaderVer2Size + 16, '\0');
    put<int32_t>(v2, 32, 2);
    put<uint8_t>(v2, 44, 255);

    const QString unsupported = "Unsupported project version.";
    const QString failed = "Failed to load project.";
    struct damage_t {
        const char* name;
        std::function<QByteArray()> bytes;
        QString box;
        QString logLine;
    };
    // Header faults give "Unsupported project version."; once the header passes, blob faults give
    // "Failed to load project.". An empty or 255-byte file is checked only by its box.
    const std::vector<damage_t> cases = {
        {"empty", [] { return QByteArray(); }, unsupported, ""},
        {"255 bytes", [&] { return base.left(255); }, unsupported, ""},
        {"cut header", [&] { return base.left(40000); }, unsupported, "loadProjectSlot: bad header size (4)\n"},
        {"version 0", [&] { QByteArray b = base; put<int32_t>(b, 32, 0); return b; }, unsupported,
         "loadProjectSlot: bad version number\n"},
        {"version 5", [&] { QByteArray b = base; put<int32_t>(b, 32, 5); return b; }, unsupported,
         "loadProjectSlot: bad version number\n"},
        {"huge size", [&] { QByteArray b = base; put<int32_t>(b, 48, 100000); put<int32_t>(b, 52, 100000); return b; },
         unsupported, "loadProjectSlot: bad header values\n"},
        {"v2 slots", [&] { return v2; }, unsupported, "loadProjectSlot: bad slot counts (255, 0)\n"},
        {"offset past end", [&] { QByteArray b = base; put<uint64_t>(b, 57568, uint64_t(b.size()) + 10); return b; },
         unsupported, "loadProjectSlot: bad header values\n"},
        {"name without NUL", [&] { QByteArray b = base; std::memset(b.data() + 68, 'a', 256); return b; }, unsupported,
         "loadProjectSlot: bad header values\n"},
        {"settings size 2^40", [&] { QByteArray b = base; put<uint64_t>(b, settingsAt, 1ull << 40); return b; }, failed,
         "loadProjectFinished: Failed while loading tone mapping settings 0 #2.\n"},
        {"chunk length 0", [&] { QByteArray b = base; put<uint64_t>(b, hdrAt, 0); return b; }, failed,
         "doLoadProject: Failed while loading HDR image #2.\n"},
        {"chunk above bound", [&] { QByteArray b = base; put<uint64_t>(b, hdrAt, 1000319); return b; }, failed,
         "doLoadProject: Failed while loading HDR image #2.\n"},
        {"inflates past room", [&] { return overflow; }, failed, "doLoadProject: Failed while loading HDR image #2.\n"},
        {"cut mid-chunk", [&] { return base.left(int(hdrAt) + 20); }, failed,
         "doLoadProject: Failed while loading HDR image #2.\n"},
        {"flipped byte", [&] { QByteArray b = base; b[int(hdrAt) + 8 + 40] = char(b[int(hdrAt) + 8 + 40] ^ 0x5A); return b; },
         failed, "doLoadProject: Failed while loading HDR image #2.\n"},
    };
    // The same path is rewritten for every case, and each load must leave the controls enabled.
    const QString file = path("damaged.bvpx");
    for (const damage_t& c : cases) {
        ASSERT_TRUE(testutil::writeFile(file, c.bytes())) << c.name;
        load(file);
        EXPECT_TRUE(boxes.contains(c.box)) << c.name << ": " << boxes.join("|").toStdString();
        if (!c.logLine.isEmpty()) {
            EXPECT_TRUE(log.contains(c.logLine)) << c.name << ": " << log.join("").toStdString();
        }
        EXPECT_TRUE(parts->controlsEnabled) << c.name;
    }

    // Not a regular file: refused before it is opened (a pipe would block
    // the window until someone writes to it).
    testutil::watchedPipe pipe(path("pipe.bvpx"));
    ASSERT_TRUE(pipe.made());
    // Both a pipe and a directory get "Cannot access file:" with the absolute native path.
    for (const QString& other : {pipe.path(), dir.path()}) {
        load(other);
        const QString access =
            "Cannot access file: " + QDir::toNativeSeparators(QFileInfo(other).absoluteFilePath()) + ".";
        EXPECT_TRUE(boxes.contains(access)) << boxes.join("|").toStdString();
        EXPECT_TRUE(parts->controlsEnabled);
    }
    // No reader ever opened the pipe, so the check happens before any open.
    EXPECT_EQ(pipe.readersSeen(), 0);

    // The untouched file still loads.
    load(good);
    EXPECT_FALSE(boxes.contains(failed));
    EXPECT_TRUE(log.contains("Project loaded.\n"));
}

TEST_F(ProjectGlueTest, FailedSaveShowsTheBoxAndKeepsTheFile)
{
    // The target already holds "previous", so a failed save must leave those bytes alone.
    const QString target = path("keep.bvpx");
    ASSERT_TRUE(testutil::writeFile(target, "previous"));
    processingProject* p = window->project;
    p->width = p->height = 8;
    imageInfo_t photo;
    photo.path = "/p/a.jpg";
    p->photos.append(photo);
    parts->saveAnswer = target;
    // Makes the project write fail; it is set back to -1 before the checks so later saves are not
    // affected.
    setProjectWriteFailureForTests(0);
    window->saveProjectSlot();
    QDeadlineTimer deadline(60000);
    while (window->projectFileState()->saveWorker && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    setProjectWriteFailureForTests(-1);
    EXPECT_EQ(boxes, QStringList({"Failed to save project."}));
    EXPECT_EQ(testutil::readFile(target), QByteArray("previous"));
    EXPECT_EQ(window->projectFileState()->currentProjectFile, target);
    // Only keep.bvpx remains in the directory, so the failed save leaves no other file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"keep.bvpx"}));
}
