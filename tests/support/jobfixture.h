#pragma once

#include "config/settings.h"
#include "jobs/environment.h"
#include "support/fakeclock.h"
#include "support/testdatabase.h"
#include "support/testlogger.h"

#include <QDateTime>
#include <QDir>
#include <QPair>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

// A job environment as the job tests need it: settings in a temporary base folder (or the ones
// given), a test database (or none), a captured log and a fake clock, with the scheduled-run rows
// most of them record on.
struct JobFixture
{
    struct Setup
    {
        bool withDatabase = true;
        config::Settings *settings = nullptr; // null: a Config.ini of the fixture's own
        companies::CertificateStore *certificates = nullptr;
        bool ownXmlRoot = false; // "Pasta" pointed at root(), which is made
    };

    QTemporaryDir base;
    TestDatabase tdb;
    CapturedLog log;
    FakeClock clock;
    std::unique_ptr<config::Settings> settings; // the fixture's own, when none was given
    std::unique_ptr<jobs::JobEnvironment> env;

    JobFixture(const QDateTime &now, const Setup &setup)
        : clock(now)
    {
        config::Settings *used = setup.settings;
        if (!used) {
            settings = std::make_unique<config::Settings>(base.filePath(
                                                              QStringLiteral("Config.ini")),
                                                          base.path());
            used = settings.get();
        }
        if (setup.ownXmlRoot) {
            (void) used->setText(config::Key::Pasta, root());
            QDir().mkpath(root());
        }
        env = std::make_unique<jobs::JobEnvironment>(
            jobs::JobEnvironment::Parts{.settings = used,
                                        .database = setup.withDatabase && ready() ? &tdb.db()
                                                                                  : nullptr,
                                        .log = &log.logger,
                                        .flags = config::StartupFlags::take(*used),
                                        .programFileName = QStringLiteral("quillon"),
                                        .clock = &clock,
                                        .certificates = setup.certificates});
    }

    bool ready() const { return tdb.error().isEmpty() && tdb.skipReason().isEmpty(); }
    QString root() const { return base.filePath(QStringLiteral("XMLs")); }
    db::Database &db() { return tdb.db(); }

    // A scheduled run of branch 1-1 (agenda entry 7), "Em Execução" as the executor hands it over.
    Result<> addRun(int runCode)
    {
        auto added = db().exec(
            QStringLiteral("INSERT INTO TABLISTAROTINAAGENDADA (CODIGO, CODIGO_AGENDAROTINA, DATA, "
                           "STATUS, CODIGOEMPRESA, CODIGOFILIAL) VALUES (?, 7, ?, 1, 1, 1)"),
            {runCode, clock.now()});
        if (!added)
            return fail(added.error());
        return db().commit();
    }
    // A run's status and message (trimmed); status -1 when there is no such run.
    QPair<int, QString> run(int runCode)
    {
        auto rows = db().query(
            QStringLiteral("SELECT STATUS, MENSAGEM FROM TABLISTAROTINAAGENDADA WHERE CODIGO = ?"),
            {runCode});
        if (!rows || rows->size() != 1)
            return {-1, QString()};
        return {rows->value(0, QStringLiteral("STATUS")).toInt(),
                rows->text(0, QStringLiteral("MENSAGEM")).trimmed()};
    }
};

} // namespace testsupport

// Skips without a test database, fails when it could not be made.
#define JOB_FIXTURE_READY(f) \
    if (!(f).tdb.skipReason().isEmpty()) \
        QSKIP(qPrintable((f).tdb.skipReason())); \
    if (!(f).tdb.error().isEmpty()) \
    QFAIL(qPrintable((f).tdb.error()))
