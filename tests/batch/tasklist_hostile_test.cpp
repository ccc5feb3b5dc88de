// Task lists that must be refused before the DOM builder sees them.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QTemporaryDir>

#include "app/log.h"
#include "app/xmlcheck.h"
#include "batch/tasklistfile.h"
#include "common/hostile_xml.h"
#include "common/test_util.h"

// Every document hostilexml builds to be refused is written to one file and read; the reader must
// fail, leave the document empty and log exactly one line naming the file and the row's reason.
TEST(taskListHostile, HostileListsAreRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList log;
    // Log lines go into this list so they can be compared; it is cleared before each row so the
    // one expected line stands alone.
    setLogCaptureForTests(&log);
    const QByteArray head = "<Brivalobatch BatchListFileVersion=\"4.3\"><Tasks>";
    const QByteArray tail = "</Tasks></Brivalobatch>";
    const QString path = dir.path() + "/hostile.bvtx";
    for (const auto& row : hostilexml::refusedDocuments(head, xmlTaskListMaxBytes, tail)) {
        ASSERT_TRUE(testutil::writeFile(path, row.bytes));
        log.clear();
        QDomDocument doc;
        // The cap object is built with 1 << 30, that is 1073741824, and lives only for this row.
        hostilexml::memoryCap_t cap(1ll << 30);
        EXPECT_FALSE(readTaskListDocument(path, &doc)) << row.what;
        // A refused list leaves the QDomDocument null: nothing of it reaches the DOM.
        EXPECT_TRUE(doc.isNull()) << row.what;
        EXPECT_EQ(log, QStringList("Error! Task list refused: " + path + ": " + row.reason + "\n")) << row.what;
    }
    // At the cap, at the depth limit, with an external DTD and in each
    // encoding read the list still reads.
    std::vector<hostilexml::accepted_t> within = hostilexml::acceptedDocuments(head, tail);
    // A document padded to exactly xmlTaskListMaxBytes must read, so the size limit includes its
    // own value.
    within.push_back({"at the cap", hostilexml::padded(head, xmlTaskListMaxBytes, tail)});
    // The head already opens two elements, Brivalobatch and Tasks, so xmlMaxDepth - 2 further
    // levels bring the nesting to the limit itself.
    within.push_back({"at the depth limit", hostilexml::nested(head, xmlMaxDepth - 2, tail)});
    for (const hostilexml::accepted_t& row : within) {
        ASSERT_TRUE(testutil::writeFile(path, row.bytes));
        QDomDocument doc;
        hostilexml::memoryCap_t cap(1ll << 30);
        EXPECT_TRUE(readTaskListDocument(path, &doc)) << row.what;
        // An accepted list must also pass the version test, since the head carries version 4.3.
        EXPECT_TRUE(taskListVersionAccepted(doc)) << row.what;
    }
    setLogCaptureForTests(nullptr);
}

// NaN and infinity among the list's options read as absent.
TEST(taskListHostile, NonFiniteOptionsReadAsAbsent)
{
    // Log capture shows which attributes were read as 0 and why.
    QStringList log;
    setLogCaptureForTests(&log);
    QDomDocument options;
    ASSERT_TRUE(options.setContent(QString("<Options RawBrightness=\"nan\" RawContrast=\"inf\" "
                                           "RawNoiseFilteringWavelet=\"-inf\" RawNoiseFilteringMedian=\"3.7\"/>")));
    // RawNoiseFilteringMedian is finite, so its 3.7 is read normally and comes back as 3; the
    // three non-finite values read as 0.
    const batchListOptions_t o = readTaskListOptions(options.documentElement());
    setLogCaptureForTests(nullptr);
    EXPECT_EQ(o.rawBrightness, 0.0);
    EXPECT_EQ(o.rawContrast, 0.0);
    EXPECT_EQ(o.rawNoiseFilteringWavelet, 0.0);
    EXPECT_EQ(o.rawNoiseFilteringMedian, 3.0);
    // One line per non-finite attribute: nan, inf and -inf give three, the finite 3.7 none.
    EXPECT_EQ(log.filter("is not a finite number, read as 0").size(), 3) << log.join("").toStdString();
    EXPECT_TRUE(log.contains("readTaskListOptions: RawBrightness is not a finite number, read as 0\n"));
}
