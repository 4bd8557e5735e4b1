// Routine 2 and "Baixar XML", "Cons. últimos 15 dias" and routine 7.

#include "common/logger.h"
#include "common/messagetext.h"
#include "config/settings.h"
#include "distribution/consultadest.h"
#include "jobs/clientfactory.h"
#include "jobs/jobs.h"
#include "jobs/jobsupport.h"
#include "manifest/downloadchave.h"
#include "rsintegration/lotesefazrs.h"
#include "sefaz/webserviceclient.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace jobs {

namespace {

// A routine's branch without a certificate asks nothing: its run is an error (tried again by the
// hourly reset once the certificate is set), and the log names the branch.
std::optional<Outcome> withoutCertificate(JobEnvironment &env, const companies::Branch &branch)
{
    if (!branch.serial.trimmed().isEmpty())
        return std::nullopt;
    env.log().GravarLog(u"Certificado Digital não configurado - Empresa:%1-%2"_s.arg(branch.empresa)
                            .arg(branch.filial));
    return Outcome::failure(u"Certificado Digital não configurado"_s);
}

manifest::OpcoesDownload downloadOptions(JobEnvironment &env,
                                         const companies::Branch &branch,
                                         const distribution::FilingContext &filing)
{
    manifest::OpcoesDownload opcoes;
    opcoes.filing = filing;
    // "Brivex.dll" (the default) stands for "libbrivex.so" in the same folder on Linux.
    opcoes.bibliotecaCaptcha = env.settings().text(config::Key::BibliotecaCaptcha);
    opcoes.servidorCaptcha = env.settings().number(config::Key::ServidorCAPTCHA);
    // The same proxy as the web-service clients ("Usar Proxy" with a host).
    const config::Settings &settings = env.settings();
    if (settings.flag(config::Key::ProxyAtivado)
        && !settings.text(config::Key::ProxyHost).trimmed().isEmpty())
        opcoes.proxyCaptcha = {settings.text(config::Key::ProxyHost).trimmed(),
                               settings.number(config::Key::ProxyPort),
                               settings.text(config::Key::ProxyUser),
                               settings.text(config::Key::ProxyPass)};
    opcoes.httpsCaptcha = env.captchaHttps();
    const ClientFactory &clients = env.clients();
    opcoes.configuracaoCliente = [&clients, serial = branch.serial, senha = branch.senha] {
        return clients.clientConfig(serial, senha);
    };
    opcoes.transport = clients.transport();
    opcoes.log = &env.log();
    return opcoes;
}

Outcome downloadOutcome(const manifest::ResumoDownload &resumo, Status status)
{
    Outcome outcome;
    outcome.status = status;
    outcome.message = resumo.mensagem;
    outcome.processed = resumo.chaves;
    QSet<QString> failedKeys;
    for (const manifest::KeyProblem &p : resumo.problemas) {
        outcome.problems.append({p.chave, p.message});
        failedKeys.insert(p.chave);
    }
    outcome.failed = int(failedKeys.size());
    outcome.details = DownloadDetails{resumo};
    return outcome;
}

} // namespace

Outcome downloadDocuments(JobEnvironment &env,
                          const companies::FilialKey &key,
                          const common::Progress &caller,
                          int runCode)
{
    const common::Progress progress = env.progress(caller);
    const auto finish = [&](Outcome outcome) {
        return detail::finishRun(env,
                                 runCode,
                                 std::move(outcome),
                                 u"Erro ao excutar tarefa Download XML= "_s);
    };
    auto opened = detail::openBranch(env, key);
    if (!opened)
        return finish(Outcome::failure(opened.error()));
    auto &[db, filing, branch] = *opened;
    if (auto refused = withoutCertificate(env, branch))
        return finish(*refused);
    env.log().GravarLog(u"O Sistema esta realizando o download de seus Arquivos - Empresa:%1-%2"_s
                            .arg(key.codigoEmpresa)
                            .arg(key.codigo));
    auto resumo = manifest::DownloadAutomaticoPorChavedeAcesso(db,
                                                               branch,
                                                               downloadOptions(env, branch, filing),
                                                               progress);
    if (!resumo)
        return finish(progress.isCancelled() ? Outcome::interrupted(resumo.error())
                                             : Outcome::failure(resumo.error()));
    Status status = resumo->status == scheduler::Finalizado ? Status::Done : Status::Failed;
    if (progress.isCancelled())
        status = Status::Interrupted;
    Outcome outcome = downloadOutcome(*resumo, status);
    // A library that could not be loaded is the run's failure, said once, never a dialog.
    if (!resumo->erroBiblioteca.isEmpty() && status == Status::Failed)
        outcome.message = common::withDetail(outcome.message, {resumo->erroBiblioteca});
    outcome.notice = outcome.ok() ? Notice::None : Notice::Error;
    return finish(outcome);
}

Outcome downloadSelected(JobEnvironment &env,
                         const companies::FilialKey &key,
                         const QStringList &keys,
                         const common::Progress &caller)
{
    const common::Progress progress = env.progress(caller);
    if (keys.isEmpty())
        return Outcome::skipped(u"Nenhum documento selecionado."_s);
    auto opened = detail::openBranch(env, key);
    if (!opened)
        return Outcome::failure(opened.error());
    auto &[db, filing, branch] = *opened;
    auto resumo
        = manifest::BaixarXML(db, branch, keys, downloadOptions(env, branch, filing), progress);
    if (!resumo) {
        switch (resumo.error().code) {
        case manifest::CommandError::Code::NothingSelected:
            return Outcome::skipped(resumo.error().message);
        case manifest::CommandError::Code::FolderMissing:
            return Outcome::failure(resumo.error().message, Notice::Alert);
        case manifest::CommandError::Code::Failed:
            break;
        }
        return progress.isCancelled() ? Outcome::interrupted(resumo.error().message)
                                      : Outcome::failure(resumo.error().message);
    }
    Outcome outcome = downloadOutcome(*resumo,
                                      progress.isCancelled() ? Status::Interrupted : Status::Done);
    QStringList lines;
    if (!resumo->erroBiblioteca.isEmpty())
        lines << resumo->erroBiblioteca;
    for (const manifest::KeyProblem &p : resumo->problemas) {
        if (p.message != resumo->erroBiblioteca)
            lines << p.chave + u": "_s + p.message;
    }
    outcome.message = common::withDetail(resumo->mensagem, lines);
    outcome.notice = lines.isEmpty() ? Notice::Information : Notice::Alert;
    return outcome;
}

Outcome sefazRsRoutine(JobEnvironment &env,
                       const companies::FilialKey &key,
                       const common::Progress &caller,
                       int runCode)
{
    const common::Progress progress = env.progress(caller);
    const auto finish = [&](Outcome outcome) {
        return detail::finishRun(env,
                                 runCode,
                                 std::move(outcome),
                                 u"Erro ao excutar tarefa Consulta SEFAZ RS= "_s);
    };
    auto opened = detail::openBranch(env, key);
    if (!opened)
        return finish(Outcome::failure(opened.error()));
    auto &[db, filing, branch] = *opened;
    if (branch.cUF != 43)
        return finish(Outcome::done(u"UF diferente de RS"_s, Notice::None));
    if (auto refused = withoutCertificate(env, branch))
        return finish(*refused);
    // Both services are asked with the NF-e client and the branch's certificate.
    auto client = env.clients().make(sefaz::Family::NFe);
    if (auto prepared = env.clients().prepare(*client, branch); !prepared)
        return finish(Outcome::failure(u"Erro ao realizar consulta:\r\r"_s + prepared.error()));
    rsintegration::OpcoesSefazRS opcoes;
    opcoes.filing = filing;
    opcoes.arquivos = {env.baseDir(), &env.clock()};
    opcoes.usarDataSaida = env.settings().flag(config::Key::UsarDtSaida);

    Outcome total = Outcome::done(u"Tarefa Finalizada"_s, Notice::None);
    QStringList failures;
    for (const QString &modelo : {u"55"_s, u"65"_s, u"57"_s}) {
        if (progress.isCancelled())
            break;
        progress.say(u"Consultando SEFAZ RS, modelo "_s + modelo);
        auto summary
            = rsintegration::ConsultarSefazRS(db, *client, branch, modelo, opcoes, progress);
        if (!summary) {
            // One model's failure does not keep the others from being asked.
            failures << u"Modelo "_s + modelo + u": "_s
                            + QString(summary.error()).replace(u'\r', u' ').simplified();
            continue;
        }
        total.processed += summary->elementos;
        total.failed += summary->invalidos + summary->naoTratados;
        for (const QString &line : summary->problemas)
            total.problems.append({{}, line});
        total.details = SefazRsDetails{*summary};
    }
    if (progress.isCancelled()) {
        Outcome stopped = Outcome::interrupted(u"Consulta interrompida."_s);
        stopped.processed = total.processed;
        return finish(stopped);
    }
    if (!failures.isEmpty()) {
        Outcome failed = Outcome::failure(failures.join(u"; "_s));
        failed.processed = total.processed;
        failed.failed = total.failed;
        failed.problems = total.problems;
        failed.details = total.details;
        return finish(failed);
    }
    return finish(total);
}

} // namespace jobs
