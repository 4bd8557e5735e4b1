// Runs that need no window and no display: the "/AUT" routine, single routines and the
// certificate import.

#include "application.h"
#include "routines.h"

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
    application.iniciar(messages,
                        {.log = [&](const QString &line) { application.log().GravarLog(line); }});
    application.log().GravarLog(u"Sistema Iniciado"_s);

    switch (application.commandLine().command) {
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
    case Command::Ajuda:
    case Command::Janela:
        break;
    }
    return 0;
}

} // namespace app
