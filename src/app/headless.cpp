// Runs that need no window and no display: the "/AUT" routine, single routines and the
// certificate import.

#include "application.h"
#include "routines.h"
#include "stopsignals.h"

#include <memory>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// Nobody is at the screen: texts go to the activity log (with "/NM" to the test log, as the
// dialogs would), questions take their safe answer.
class UnattendedMessages final : public common::Messages
{
public:
    explicit UnattendedMessages(Application &application)
        : m_app(application)
        , m_log(application.log())
    {}
    void MensagemErro(const QString &text) override
    {
        if (toTestLog(text))
            return;
        m_log.MensagemErro(text);
    }
    void MensagemAlerta(const QString &text) override
    {
        if (!toTestLog(text))
            m_log.MensagemAlerta(text);
    }
    bool MensagemPergunta(const QString &text, bool safeAnswer) override
    {
        return m_log.MensagemPergunta(text, safeAnswer);
    }
    void MensagemInformacao(const QString &text) override
    {
        if (!toTestLog(text))
            m_log.MensagemInformacao(text);
    }

private:
    bool toTestLog(const QString &text)
    {
        if (!m_app.commandLine().switches.semMensagens)
            return false;
        m_app.testLog().GravarLogTeste(text);
        return true;
    }
    Application &m_app;
    common::HeadlessMessages m_log;
};

} // namespace

int runHeadless(Application &application)
{
    UnattendedMessages messages(application);
    const Command command = application.commandLine().command;
    // Ours from the start, so a stop while waiting for the database is heard.
    StopSignals::instance().install();
    std::unique_ptr<ConsoleEcho> echo;
    if (command == Command::Servico)
        echo = std::make_unique<ConsoleEcho>(application.log());
    ConnectionRetry retry;
    retry.stop = [] { return StopSignals::received() != 0; };
    // The service waits for its database as long as it takes; a command gives up after a while.
    if (command == Command::Servico)
        retry.attempts = 0;
    else if (command == Command::RotinaAutomatica || command == Command::Rotina)
        retry.attempts = 4;
    application.iniciar(messages,
                        {.log = [&](const QString &line) { application.log().GravarLog(line); }},
                        retry);
    // The database client library put its own handlers in when it attached: ours again.
    StopSignals::instance().install();
    application.log().GravarLog(u"Sistema Iniciado"_s);
    if (StopSignals::received() != 0) {
        application.log().GravarLog(u"Início interrompido por sinal."_s);
        return StopSignals::exitCode();
    }

    switch (command) {
    case Command::RotinaAutomatica:
        return runRotinaAutomatica(application);
    case Command::Rotina:
        return runRotina(application);
    case Command::ImportarCertificado:
        return runImportarCertificado(application);
    case Command::Auditoria:
        return runAuditoria(application);
    case Command::ValidarArquivos:
    case Command::ValidarNFes:
        return runValidacao(application);
    case Command::RelatorioNsu:
        return runRelatorioNsu(application);
    case Command::Servico:
        return runServico(application);
    case Command::Status:
        return runStatus(application);
    case Command::Ajuda:
    case Command::Janela:
        break;
    }
    return 0;
}

} // namespace app
