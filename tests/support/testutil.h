#pragma once

#include "common/result.h"

#include <QDir>
#include <QString>
#include <QTest>

// Fails the test with the error text when a Result holds an error.
#define QVERIFY_RESULT(expr) \
    do { \
        const auto &quillonResult_ = (expr); \
        if (!quillonResult_) \
            QFAIL(qPrintable(quillonResult_.error())); \
    } while (false)

namespace testsupport {

// Small fixtures committed with the tests.
inline QString dataPath(const QString &relative)
{
    return QStringLiteral(QUILLON_TEST_DATA_DIR) + u'/' + relative;
}

// The official schemas and public samples kept beside the repository. Tests that read them skip,
// saying so, when the folder is absent.
inline QString fiscalDir()
{
    const QByteArray env = qgetenv("QUILLON_FISCAL_DIR");
    return env.isEmpty() ? QStringLiteral(QUILLON_SHARED_FISCAL_DIR) : QString::fromLocal8Bit(env);
}

inline bool hasFiscalDir()
{
    return QDir(fiscalDir()).exists(QStringLiteral("schemas"));
}

#define SKIP_WITHOUT_FISCAL_DATA() \
    do { \
        if (!testsupport::hasFiscalDir()) \
            QSKIP(qPrintable(QStringLiteral("fiscal reference data not found at ") \
                             + testsupport::fiscalDir() \
                             + QStringLiteral(": schema and sample checks are NOT run"))); \
    } while (false)

// The built programs, for end-to-end tests.
inline QString binPath(const QString &program)
{
    return QStringLiteral(QUILLON_BIN_DIR) + u'/' + program;
}

} // namespace testsupport
