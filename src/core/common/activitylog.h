#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace common {

// The daily activity log: Logs/Log<program file>_<yyyy-MM-dd>.txt under the base folder, one line
// per event ("dd/MM/yyyy hh:mm:ss : message"). Lines are appended, never by rewriting the file.
// Every line is also emitted, so the screen log can listen.
class ActivityLog final : public QObject
{
    Q_OBJECT

public:
    ActivityLog(const QString &baseDir, const QString &programFileName, QObject *parent = nullptr);

    // `part` replaces the date in the file name ("0", "DiferencaDeEmpresa", ...); the first
    // backslash in it becomes "_".
    void GravarLog(const QString &message, const QString &part = {});

    QString fileFor(const QString &part = {}) const;
    QString baseDir() const { return m_baseDir; }
    QString programFileName() const { return m_programFileName; }

    // Tests and the benchmark pin the clock.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

Q_SIGNALS:
    void lineWritten(const QString &line);

private:
    QString m_baseDir;
    QString m_programFileName;
    std::function<QDateTime()> m_now;
    bool m_folderChecked = false;
};

} // namespace common
