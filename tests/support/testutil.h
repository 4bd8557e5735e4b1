#pragma once

#include "common/result.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QXmlStreamReader>

// Fails the test with the error text when a Result holds an error.
// The same for the web-service layer's results, whose error carries a message.
#define QVERIFY_WS(expr) \
    do { \
        const auto &wsResult_ = (expr); \
        if (!wsResult_) \
            QFAIL(qPrintable(wsResult_.error().message)); \
    } while (false)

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

// Whole-file helpers for fixtures written and read back by tests.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return path;
}

// A file of the reference folder ("schemas/...", "samples/...").
inline QString fiscalPath(const QString &relative)
{
    return fiscalDir() + u'/' + relative;
}

// Its bytes, empty when it cannot be read.
inline QByteArray readFiscal(const QString &relative)
{
    return readAll(fiscalPath(relative));
}

// Every start element as "namespace localName", in document order: compares the shape of two
// documents whatever their prefixes and spacing.
inline QStringList xmlElementPath(const QByteArray &xml)
{
    QStringList out;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            out << reader.namespaceUri().toString() + u' ' + reader.name().toString();
    }
    return reader.hasError() ? QStringList{reader.errorString()} : out;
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
