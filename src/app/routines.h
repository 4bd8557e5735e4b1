#pragma once

#include <QObject>
#include <QString>

namespace common {
class Logger;
}

namespace app {

class Application;

// "1 - Consultar Documentos" ..., one line per routine, saying which ones are not available yet.
QString routineList();

// --rotina N --empresa E --filial F: 0 when the routine ended without error, 1 otherwise.
int runRotina(Application &application);

// --nsu-report --empresa E --filial F: the report on the console; 0 unless it could not be read.
int runRelatorioNsu(Application &application);

// --importar-certificado FILE
int runImportarCertificado(Application &application);

// --auditoria ...: 0 when the audit ran and its file was written.
int runAuditoria(Application &application);

// --validar-arquivos / --validar-nfes, for one branch or all.
int runValidacao(Application &application);

// "/AUT": the establishments' routine once; 0, 1, or 2 when it could not start.
int runRotinaAutomatica(Application &application);

// --servico: the routine executor until SIGTERM or SIGINT (exit 143 or 130).
int runServico(Application &application);

// --status: per branch, the last run of each routine, the next allowed query and the certificate.
int runStatus(Application &application);

// Prints every line of the activity log while it lives.
class ConsoleEcho final
{
public:
    explicit ConsoleEcho(common::Logger &log);
    ~ConsoleEcho();
    ConsoleEcho(const ConsoleEcho &) = delete;
    ConsoleEcho &operator=(const ConsoleEcho &) = delete;

private:
    QMetaObject::Connection m_connection;
};

} // namespace app
