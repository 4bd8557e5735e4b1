#pragma once

#include "common/result.h"
#include "support/testdatabase.h"

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace fakesefaz {
class FakeSefaz;
}

namespace testsupport {

// A base folder for the real program, pointed at a fake tax authority: Config.ini (database,
// XML folder, service tables, CA, certificate store), the branch's certificate imported, and
// the branch registered in TABFILIAL. The database is a TestDatabase (embedded or server).
class E2eHome
{
public:
    E2eHome();

    [[nodiscard]] Result<> prepare(fakesefaz::FakeSefaz &fake,
                                   const QString &cnpj,
                                   const QMap<QString, QString> &extraSettings = {});

    QString skipReason() const { return m_db.skipReason(); }
    QString base() const { return m_dir.path(); }
    QString xmlRoot() const { return m_dir.path() + QStringLiteral("/XMLs"); }
    int empresa() const { return 1; }
    int filial() const { return 1; }

    // Runs `quillon --home base <args>`; the database is released while it runs.
    struct Run
    {
        int exitCode = -1;
        QString output;
        bool finished = false;
    };
    Run run(const QStringList &args, int timeoutMs = 300000);
    // Starts it and leaves it running (for kill tests).
    std::unique_ptr<QProcess> start(const QStringList &args);
    QStringList routineArgs(int routine) const;

    // The test's own attachment, reopened on demand after a run.
    db::Database &db();
    void release() { m_db.close(); }

private:
    QTemporaryDir m_dir;
    TestDatabase m_db;
    bool m_open = true;
};

// Every file below `root` (relative path -> content), for comparing two runs.
QMap<QString, QByteArray> snapshotFiles(const QString &root);

} // namespace testsupport
