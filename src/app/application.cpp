#include "application.h"

#include "db/helpers.h"
#include "db/schemaupdate.h"
#include "shell/basedir.h"
#include "shell/tempfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace app {

namespace {

QString baseDirFor(const CommandLine &commandLine)
{
    return shell::resolveBaseDir(commandLine.home, QCoreApplication::applicationDirPath());
}

} // namespace

Application::Application(const CommandLine &commandLine)
    : m_commandLine(commandLine)
    , m_baseDir(baseDirFor(commandLine))
    , m_testLog(m_baseDir)
    , m_errorLog(m_baseDir)
{
    QDir().mkpath(m_baseDir);
    m_log = std::make_unique<common::ActivityLog>(m_baseDir,
                                                  QFileInfo(QCoreApplication::applicationFilePath())
                                                      .fileName());
    m_settings = std::make_unique<shell::Settings>(QDir(m_baseDir).filePath(u"Config.ini"_s),
                                                   m_baseDir);
    m_dataModule = std::make_unique<shell::DataModule>(*m_settings, *m_log);
}

void Application::RegistrarErro(const QString &className, const QString &message)
{
    common::RegistrarErro(m_testLog,
                          m_errorLog,
                          m_commandLine.switches.semMensagens,
                          className,
                          message);
}

void Application::iniciar(common::Messages &messages, const common::Progress &progress)
{
    if (m_commandLine.switches.limparTemporarios) {
        auto cleaned = shell::LimparPastasTemporarias(m_baseDir, progress);
        if (!cleaned)
            messages.MensagemErro(u"ERROR 556820\r"_s + cleaned.error());
    }
    // Made here, after "/CL" (which empties it of files, never of itself), for the whole run.
    (void) common::ensureOwnerOnlyDir(common::tempNrvDir(m_baseDir));

    auto started = m_dataModule->start(progress);
    if (!started) {
        m_log->GravarLog(u"Erro na Inicialização"_s + started.error());
        messages.MensagemErro(started.error());
        return;
    }
    db::Database *database = m_dataModule->database();
    common::ErrorLog::Source source;
    source.fileName = [database]() -> std::optional<QString> {
        auto value = db::NrvConfig(*database).LerValor(u"NomeArquivoLogErro"_s);
        if (!value || value->isNull())
            return std::nullopt;
        return value->toString();
    };
    source.limitKb = [database]() -> std::optional<int> {
        auto value = db::NrvConfig(*database).LerValor(u"TamanhoArquivoLogErro"_s);
        bool ok = false;
        const int kb = value && !value->isNull() ? value->toInt(&ok) : 0;
        return ok ? std::optional<int>(kb) : std::nullopt;
    };
    source.serverTime = [database]() -> std::optional<QDateTime> {
        auto value = database->scalar(u"SELECT CURRENT_TIMESTAMP AS DATA_HORA FROM RDB$DATABASE"_s);
        if (!value || !value->toDateTime().isValid())
            return std::nullopt;
        return value->toDateTime();
    };
    m_errorLog.setSource(std::move(source));

    // The delivered schema scripts, from the installation folder; whatever fails is reported and
    // the program stays connected.
    const db::SqlErrorLog sqlCopies(m_baseDir);
    const bool unattended = m_commandLine.headless()
                            || (m_dataModule->flags().rotinaAutomatica
                                && m_dataModule->flags().usarServico);
    common::Progress asking = progress;
    asking.ask = [&messages](const QString &question) {
        return messages.MensagemPergunta(question, false);
    };
    const db::SchemaUpdateReport schema
        = db::AtualizarEsquema(*database,
                               {.scriptsDir = QCoreApplication::applicationDirPath(),
                                .sa = m_commandLine.switches.forcarAtualizacao,
                                .sat = m_commandLine.switches.forcarAtualizacaoTotal,
                                .unattended = unattended,
                                .vostrel = m_settings->text(shell::Key::ProgramaVostrel),
                                .sqlCopies = &sqlCopies,
                                .registrarErro = [this](const QString &c,
                                                        const QString &m) { RegistrarErro(c, m); },
                                .gravarLog =
                                    [this](const QString &line) { m_log->GravarLog(line); }},
                               asking);
    if (!schema.mensagem().isEmpty())
        messages.MensagemErro(schema.mensagem());
}

} // namespace app
