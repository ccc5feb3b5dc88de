// Task lists that must be refused before the DOM builder sees them.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QTemporaryDir>

#include "app/log.h"
#include "app/xmlcheck.h"
#include "batch/tasklistfile.h"
#include "common/hostile_xml.h"
#include "common/test_util.h"

TEST(taskListHostile, DeepAndLargeListsAreRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList log;
    setLogCaptureForTests(&log);
    const QByteArray head = "<Brivalobatch BatchListFileVersion=\"4.3\"><Tasks>";
    const QByteArray tail = "</Tasks></Brivalobatch>";
    const QString path = dir.path() + "/hostile.bvtx";
    for (const auto& row : hostilexml::refusedDocuments(head, xmlTaskListMaxBytes, tail)) {
        ASSERT_TRUE(testutil::writeFile(path, row.bytes));
        log.clear();
        QDomDocument doc;
        EXPECT_FALSE(readTaskListDocument(path, &doc)) << row.what;
        EXPECT_TRUE(doc.isNull()) << row.what;
        EXPECT_EQ(log, QStringList("Error! Task list refused: " + path + ": " + row.reason + "\n")) << row.what;
    }
    // At the cap and at the depth limit the list still reads.
    for (const QByteArray& bytes : {hostilexml::padded(head, xmlTaskListMaxBytes, tail),
                                    hostilexml::nested(head, xmlMaxDepth - 2, tail)}) {
        ASSERT_TRUE(testutil::writeFile(path, bytes));
        QDomDocument doc;
        EXPECT_TRUE(readTaskListDocument(path, &doc));
        EXPECT_TRUE(taskListVersionAccepted(doc));
    }
    setLogCaptureForTests(nullptr);
}

// NaN and infinity among the list's options read as absent.
TEST(taskListHostile, NonFiniteOptionsReadAsAbsent)
{
    QStringList log;
    setLogCaptureForTests(&log);
    QDomDocument options;
    ASSERT_TRUE(options.setContent(QString("<Options RawBrightness=\"nan\" RawContrast=\"inf\" "
                                           "RawNoiseFilteringWavelet=\"-inf\" RawNoiseFilteringMedian=\"3.7\"/>")));
    const batchListOptions_t o = readTaskListOptions(options.documentElement());
    setLogCaptureForTests(nullptr);
    EXPECT_EQ(o.rawBrightness, 0.0);
    EXPECT_EQ(o.rawContrast, 0.0);
    EXPECT_EQ(o.rawNoiseFilteringWavelet, 0.0);
    EXPECT_EQ(o.rawNoiseFilteringMedian, 3.0);
    EXPECT_EQ(log.filter("is not a finite number, read as 0").size(), 3) << log.join("").toStdString();
    EXPECT_TRUE(log.contains("readTaskListOptions: RawBrightness is not a finite number, read as 0\n"));
}
