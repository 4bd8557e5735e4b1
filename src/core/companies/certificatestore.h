#pragma once

#include "common/clock.h"
#include "common/result.h"
#include "companies/certificate.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

namespace companies {

// One certificate of the store as the selection dialog lists it.
struct CertificateInfo
{
    QString nome = {};   // display name (the subject's CN)
    QString cnpj = {};   // not filled: the dialog keeps the column hidden
    QString serial = {}; // hexadecimal, upper case
    QDateTime dataValidadeInicio = {};
    QDateTime dataValidadeVencimento = {};
    bool expired = false;
};

struct CertificateListing
{
    QVector<CertificateInfo> certificates; // by name, then by expiry
    QStringList problems;                  // files of the store that could not be read
};

// Where the branches' certificates are kept. Certificates are identified by serial number,
// never by display name, and an expired one is never handed out unless the caller asks for it.
class CertificateStore
{
public:
    enum class Expired { Refuse, Allow };

    virtual ~CertificateStore() = default;

    [[nodiscard]] virtual Result<CertificateListing> list() const = 0;

    // `password` is the branch's NFE_SENHA_CERTIFICADO (or the selected company's); when it is
    // blank the password kept at import is used.
    [[nodiscard]] virtual Result<Certificate> find(const QString &serial,
                                                   const QString &password,
                                                   Expired expired = Expired::Refuse) const = 0;

    // Adds a PKCS#12 file after checking its password.
    [[nodiscard]] virtual Result<CertificateInfo> importFile(const QString &pfxPath,
                                                             const QString &password)
        = 0;
};

// The store on disk: a folder of PKCS#12 files, each with its password beside it, readable by the
// owner only (folder 0700, files 0600). Like the Windows user store, it opens a certificate with
// no prompt at the moment of use; the user's login is the protection.
class FolderCertificateStore final : public CertificateStore
{
public:
    // `clock` decides what is expired.
    explicit FolderCertificateStore(QString folder,
                                    const common::Clock &clock = common::systemClock());

    [[nodiscard]] Result<CertificateListing> list() const override;
    [[nodiscard]] Result<Certificate> find(const QString &serial,
                                           const QString &password,
                                           Expired expired = Expired::Refuse) const override;
    [[nodiscard]] Result<CertificateInfo> importFile(const QString &pfxPath,
                                                     const QString &password) override;

    QString folder() const { return m_folder; }

private:
    QString pfxPath(const QString &normalizedSerial) const;
    QString passwordPath(const QString &normalizedSerial) const;
    Result<Certificate> open(const QString &normalizedSerial, const QString &password) const;

    QString m_folder;
    const common::Clock *m_clock;
};

// "<base>/Certificados", the default of the store folder setting.
QString defaultCertificateFolder(const QString &baseDir);

// The display names of all certificates of the store, in listing order.
[[nodiscard]] Result<QStringList> ListarNomesCertificados(const CertificateStore &store);

} // namespace companies
