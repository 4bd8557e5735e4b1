/*
 * Sets up a temporary home for end-to-end runs of the quillon binary and runs it there. prepare
 * must come first: it writes the fake authority's service table, imports the branch certificate
 * into the home's certificate folder, writes Config.ini, then inserts and commits the branch row
 * carrying that certificate's serial. start and run close the test's database connection before
 * launching the binary with --home, and db() reopens it on its next call. snapshotFiles reads a
 * folder tree so runs can be compared.
 */
#include "support/e2ehome.h"

#include "common/atomicfile.h"
#include "companies/certificatestore.h"
#include "fakesefaz.h"
#include "support/testutil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

using namespace Qt::StringLiterals;

namespace testsupport {

E2eHome::E2eHome() = default;

Result<> E2eHome::prepare(fakesefaz::FakeSefaz &fake,
                          const QString &cnpj,
                          const QMap<QString, QString> &extraSettings)
{
    // A failed or skipped database stops setup before anything is written.
    if (!m_db.error().isEmpty())
        return fail(m_db.error());
    if (!m_db.skipReason().isEmpty())
        return fail(m_db.skipReason());
    const QString base = m_dir.path();
    QDir().mkpath(xmlRoot());
    auto written = fake.writeServiceTable(base + u"/servicos.ini"_s);
    if (!written)
        return fail(written.error());
    auto certificate = fake.branchCertificate(cnpj);
    if (!certificate)
        return fail(certificate.error());
    companies::FolderCertificateStore store(base + u"/Certificados"_s);
    auto imported = store.importFile(certificate->pfxPath, certificate->password);
    if (!imported)
        return fail(imported.error());

    QMap<QString, QString> settings = {
        {u"Base/Caminho"_s, m_db.params().location},
        {u"Base/Senha"_s, m_db.params().password},
        {u"Pasta/Pasta"_s, xmlRoot()},
        {u"WebServices/ArquivoServicosNFe"_s, base + u"/servicos.ini"_s},
        {u"WebServices/ArquivoServicosCTe"_s, base + u"/servicos.ini"_s},
        {u"WebServices/ArquivoCA"_s, fake.pki().caCertPath()},
        {u"WebServices/IntervaloConsultaSegundos"_s, u"0"_s},
    };
    // Extra settings replace any default with the same key.
    for (auto it = extraSettings.begin(); it != extraSettings.end(); ++it)
        settings.insert(it.key(), it.value());
    QMap<QString, QStringList> sections;
    // Keys are Section/Name, so WebServices/ArquivoCA becomes ArquivoCA=<path> under
    // [WebServices]. QMap keeps the sections and their lines sorted, and every line ends in CRLF.
    for (auto it = settings.begin(); it != settings.end(); ++it)
        sections[it.key().section(u'/', 0, 0)].append(it.key().section(u'/', 1) + u'=' + it.value());
    QByteArray ini;
    for (auto it = sections.begin(); it != sections.end(); ++it)
        ini += (u'[' + it.key() + u"]\r\n"_s + it.value().join(u"\r\n"_s) + u"\r\n"_s).toUtf8();
    if (auto saved = common::writeFileAtomic(base + u"/Config.ini"_s, ini); !saved)
        return saved;

    // The branch row stores the imported certificate's serial; prepare returns the result of the
    // commit.
    auto inserted = m_db.db().exec(
        u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, UF, CNPJ, NFE_SERIAL_CERTIFICADO) "
        "VALUES (?, ?, ?, ?, ?, ?)"_s,
        {empresa(), filial(), u"EMPRESA DE TESTE LTDA"_s, u"SP"_s, cnpj, imported->serial});
    if (!inserted)
        return fail(inserted.error());
    return m_db.db().commit();
}

QStringList E2eHome::routineArgs(int routine) const
{
    return {u"--rotina"_s,
            QString::number(routine),
            u"--empresa"_s,
            QString::number(empresa()),
            u"--filial"_s,
            QString::number(filial())};
}

std::unique_ptr<QProcess> E2eHome::start(const QStringList &args)
{
    // The connection is closed and flagged, so the next db() call reopens it after the child has
    // run.
    m_db.close();
    m_open = false;
    auto process = std::make_unique<QProcess>();
    // Merged channels put stderr into the same output that run returns.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(binPath(u"quillon"_s), QStringList{u"--home"_s, base()} + args);
    return process;
}

E2eHome::Run E2eHome::run(const QStringList &args, int timeoutMs)
{
    auto process = start(args);
    Run result;
    result.finished = process->waitForFinished(timeoutMs);
    // On timeout the process is killed and waited for again before its exit code and output are
    // read; finished stays false to report the timeout.
    if (!result.finished)
        process->kill();
    process->waitForFinished();
    result.exitCode = process->exitCode();
    result.output = QString::fromUtf8(process->readAll());
    return result;
}

db::Database &E2eHome::db()
{
    if (!m_open) {
        m_db.reopen();
        m_open = true;
    }
    return m_db.db();
}

QMap<QString, QByteArray> snapshotFiles(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // Files that cannot be opened are skipped. Keys are paths relative to root, so snapshots
        // of different roots compare directly.
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(root).relativeFilePath(path), file.readAll());
    }
    return files;
}

} // namespace testsupport
