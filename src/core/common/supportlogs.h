#pragma once

#include "common/clock.h"
#include "common/result.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace common {

// <base>/Temp_Nrv: support files (test log, error log, failing SQL). Owner-only, because the SQL
// and messages kept there may carry company data.
QString tempNrvDir(const QString &baseDir);
[[nodiscard]] Result<> ensureOwnerOnlyDir(const QString &path);

// Appends one line to a text file, creating it (and its folder) owner-only when missing.
[[nodiscard]] Result<> appendLine(const QString &path, const QString &line);

// The test log: with "/NM" the dialogs write their texts here instead of showing them.
class TestLog final
{
public:
    explicit TestLog(QString baseDir);
    QString path() const;
    void GravarLogTeste(const QString &text) const; // failures are ignored

private:
    QString m_baseDir;
};

// The error log of errors that must not stop the program (schema scripts). Its name and size
// limit come from the ERP's configuration when a database is connected; each write drops the
// oldest lines beyond the limit.
class ErrorLog final
{
public:
    struct Source
    {
        std::function<std::optional<QString>()> fileName = {}; // NomeArquivoLogErro
        std::function<std::optional<int>()> limitKb = {};      // TamanhoArquivoLogErro
        std::function<std::optional<QDateTime>()> serverTime = {};
    };

    explicit ErrorLog(QString baseDir, const Clock &clock = systemClock());
    void setSource(Source source) { m_source = std::move(source); }

    // The configured name is a Windows path on the ERP's side ("C:\Temp_Nrv\Log Norvane.txt");
    // only its file name is taken, and the file always lives in <base>/Temp_Nrv.
    QString path() const;
    static QString formatLine(const QDateTime &when,
                              const QString &className,
                              const QString &message);

    void GravarLogErro(const QString &className, const QString &message); // failures are ignored
    [[nodiscard]] Result<> write(const QString &className, const QString &message);

private:
    QString m_baseDir;
    Source m_source;
    const Clock *m_clock;
};

// "/NM" sends registered errors to the test log, otherwise they go to the error log.
void RegistrarErro(const TestLog &testLog,
                   ErrorLog &errorLog,
                   bool semMensagens,
                   const QString &className,
                   const QString &message);

} // namespace common
