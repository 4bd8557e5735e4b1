// The certificate import ("Importar..." and --importar-certificado).

#include "companies/certificatestore.h"
#include "jobs/jobs.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace jobs {

Outcome importCertificate(JobEnvironment &env, const QString &pfxPath, const QString &password)
{
    if (!QFileInfo(pfxPath).isFile())
        return Outcome::failure(u"Arquivo não encontrado: "_s + pfxPath);
    auto imported = env.certificates().importFile(pfxPath, password);
    if (!imported)
        return Outcome::failure(u"Certificado não importado: "_s + imported.error());
    Outcome outcome = Outcome::done(
        u"Certificado importado: %1 (número de série %2, válido até %3)%4"_s
            .arg(imported->nome,
                 imported->serial,
                 imported->dataValidadeVencimento.toLocalTime().toString(u"dd/MM/yyyy"_s),
                 imported->expired ? u" - VENCIDO"_s : QString()));
    outcome.processed = 1;
    outcome.details = CertificateDetails{*imported};
    return outcome;
}

} // namespace jobs
