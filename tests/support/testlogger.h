#pragma once

#include "common/activitylog.h"
#include "common/clock.h"
#include "common/logger.h"
#include "support/fakeclock.h"

#include <QStringList>

namespace testsupport {

// A logger that keeps the messages it gets, for tests that check what was logged.
class CapturedLog final
{
public:
    CapturedLog()
        : logger(clock)
    {
        QObject::connect(&logger,
                         &common::Logger::logged,
                         &logger,
                         [this](const common::LogLine &l) { lines.append(l.message); });
    }

    common::Progress progress() { return logger.progress(); }
    QString text() const { return lines.join(u'\n'); }

    FakeClock clock;
    common::Logger logger;
    QStringList lines;
};

// A logger that writes the daily activity log below `baseDir`, as the program's does.
class FileLog final
{
public:
    explicit FileLog(const QString &baseDir, const QString &program = QStringLiteral("quillon"))
        : logger(common::systemClock())
        , file(baseDir, program)
    {
        file.listenTo(logger);
    }

    // Today's file, or the file of a part.
    QString path(const QString &part = {}) const
    {
        return file.fileFor(part, QDate::currentDate());
    }

    common::Logger logger;
    common::ActivityLogFile file;
};

} // namespace testsupport
