#include "config/datamodule.h"

#include "common/logger.h"
#include "config/startup.h"
#include "db/schema.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace config {

DataModule::DataModule(Settings &settings, common::Logger &log)
    : m_settings(settings)
    , m_log(log)
{}

Result<> DataModule::start(const common::Progress &progress,
                           std::optional<db::SchemaUpdateOptions> schema)
{
    m_flags = {};
    m_problems.clear();
    m_configurationCreated = false;
    m_configurationLoaded = false;

    if (!m_settings.fileExists()) {
        // First start in this base folder: a configuration naming an embedded database below
        // it, so the program works without any setup.
        progress.say(u"Criando Config.ini"_s);
        if (auto made = m_settings.setText(Key::Caminho, m_settings.defaultDatabasePath()); !made)
            return fail(u"Erro ao criar o arquivo de configuração:\r"_s + made.error());
        m_configurationCreated = true;
        m_log.GravarLog(u"Config.ini criado em "_s + QDir::toNativeSeparators(m_settings.iniPath()));
    } else if (auto loaded = m_settings.load(); !loaded) {
        return fail(u"Erro ao ler o arquivo de configuração:\r"_s + loaded.error());
    }
    m_configurationLoaded = true;
    // The flags come from the file alone: a run that cannot connect still goes by them.
    m_flags = StartupFlags::take(m_settings);

    const db::ConnectionParams params = m_settings.connectionParams();
    progress.say(u"Conectando ao banco de dados"_s);
    auto opened = db::openOrCreate(params, m_configurationCreated);
    if (!opened)
        return fail(u"Erro ao conectar ao banco de dados \"%1\":\r"_s.arg(params.location)
                    + opened.error());
    m_db = std::move(*opened);
    if (m_configurationCreated)
        m_log.GravarLog(u"Banco de dados pronto em "_s + QDir::toNativeSeparators(params.location));
    if (schema) {
        if (schema->vostrel.isEmpty())
            schema->vostrel = m_settings.text(Key::ProgramaVostrel);
        schema->unattended = schema->unattended
                             || (m_flags.rotinaAutomatica && m_flags.usarServico);
        if (!schema->gravarLog)
            schema->gravarLog = [this](const QString &line) { m_log.GravarLog(line); };
        const db::SchemaUpdateReport report = db::AtualizarEsquema(*m_db, *schema, progress);
        if (!report.mensagem().isEmpty())
            m_problems.append(report.mensagem());
    }
    // After the schema update, which may bring the tables whose keys the generators follow.
    if (auto aligned = AlinharGenerators(*m_db, m_log.progress()); !aligned)
        m_problems.append(aligned.error());
    return {};
}

} // namespace config
