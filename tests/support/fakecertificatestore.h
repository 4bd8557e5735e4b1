/*
 * Provides an in-memory companies::CertificateStore for tests, which lists whatever the test puts
 * in `certificates` and `problems` and records each import. find() never returns a certificate,
 * and importFile() adds one fixed certificate unless the test has set `importError`.
 */
#pragma once

#include "companies/certificatestore.h"

#include <QStringList>
#include <QVector>

namespace testsupport {

// A certificate store held in memory: lists what it is given and records imports.
class FakeCertificateStore final : public companies::CertificateStore
{
public:
    QVector<companies::CertificateInfo> certificates;
    QStringList problems;
    QString importedFile;
    QString importedPassword;
    QString importError; // when set, the next import fails with it

    Result<companies::CertificateListing> list() const override
    {
        return companies::CertificateListing{certificates, problems};
    }

    // This always fails, even for a serial that is present in `certificates`.
    Result<companies::Certificate> find(const QString &serial,
                                        const QString &,
                                        Expired) const override
    {
        return fail(QStringLiteral("Certificado \"%1\" não encontrado!").arg(serial));
    }

    Result<companies::CertificateInfo> importFile(const QString &pfxPath,
                                                  const QString &password) override
    {
        // The path and password are recorded before the error check, so a failed import still
        // shows what was attempted.
        importedFile = pfxPath;
        importedPassword = password;
        // Nothing clears `importError`, so every import fails for as long as it is non-empty.
        if (!importError.isEmpty())
            return fail(importError);
        // Each successful import appends another copy with serial 1F2E3D, so two imports list it
        // twice.
        companies::CertificateInfo info{.nome = QStringLiteral("IMPORTADO LTDA:11222333000181"),
                                        .cnpj = {},
                                        .serial = QStringLiteral("1F2E3D"),
                                        .dataValidadeInicio = QDateTime::currentDateTimeUtc(),
                                        .dataValidadeVencimento
                                        = QDateTime::currentDateTimeUtc().addYears(1),
                                        .expired = false};
        certificates << info;
        return info;
    }

    static companies::CertificateInfo make(const QString &nome, const QString &serial, bool expired)
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // An expired certificate ended a day ago; a valid one runs from a year back to a year
        // ahead.
        return {.nome = nome,
                .cnpj = {},
                .serial = serial,
                .dataValidadeInicio = now.addYears(-1),
                .dataValidadeVencimento = expired ? now.addDays(-1) : now.addYears(1),
                .expired = expired};
    }
};

} // namespace testsupport
