// The batch log's line markup and its time format.
#pragma once

#include <QString>

// One log line: the text inside the markup of its level (0 task header,
// 1 information, 2 success, 3 warning, 4 error; any other level reads as 1),
// adapted to the interface skin.
QString batchLogLine(int level, const QString& text);

// "hh:mm:ss" of elapsed milliseconds; hours are not wrapped and may take more
// than two digits; the milliseconds are dropped.
QString formatElapsedTime(qint64 ms);
