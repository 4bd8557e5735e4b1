#pragma once

#include <QString>

namespace common {
class Messages;
}

namespace app {

class Application;

// "1 - Consultar Documentos" ..., one line per routine, saying which ones run headless.
QString routineList();

// --rotina N --empresa E --filial F: 0 when the routine ended without error, 1 otherwise.
int runRotina(Application &application);

// --importar-certificado FILE
int runImportarCertificado(Application &application);

} // namespace app
