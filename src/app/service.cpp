// Service mode (--servico) and the status report (--status): the automatic routine without a
// window, for systemd and servers, and what an office checks on it.

#include "application.h"
#include "companies/certificate.h"
#include "companies/certificatestore.h"
#include "db/database.h"
#include "jobs/executor.h"
#include "routines.h"
#include "scheduler/routinecatalog.h"
#include "scheduler/runclaim.h"
#include "stopsignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QTextStream>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace app {

namespace {

constexpr int EXECUTE_MS = 10000;
constexpr int GENERATE_MS = 60000;
constexpr int FIRST_RESET_MS = 20000;
constexpr int RESET_MS = 3600000;
constexpr int FIRST_RECONNECT_MS = 5000;
constexpr int MAX_RECONNECT_MS = 300000;

// The service's attachment and executor, remade when the database goes away.
class Service
{
public:
    explicit Service(Application &application)
        : m_app(application)
    {}

    // Connected, or trying again once the growing delay is over.
    bool connected()
    {
        if (m_executor)
            return true;
        if (m_since.isValid() && m_since.elapsed() < m_delayMs)
            return false;
        auto opened = db::Database::open(m_app.settings().connectionParams());
        m_since.restart();
        if (!opened) {
            m_app.log().GravarLog(u"Banco de dados indisponível: %1 Nova tentativa em %2 s."_s
                                      .arg(QString(opened.error()).replace(u'\r', u' '))
                                      .arg(m_delayMs / 1000));
            m_delayMs = qMin(m_delayMs * 2, MAX_RECONNECT_MS);
            return false;
        }
        if (m_db)
            m_app.log().GravarLog(u"Banco de dados reconectado."_s);
        m_delayMs = FIRST_RECONNECT_MS;
        m_db = std::move(*opened);
        m_env = std::make_unique<jobs::JobEnvironment>(
            jobs::JobEnvironment::Parts{.settings = &m_app.settings(),
                                        .database = m_db.get(),
                                        .log = &m_app.log(),
                                        .flags = m_app.dataModule().flags(),
                                        .programFileName = m_app.programFileName()});
        m_executor = std::make_unique<jobs::RoutineExecutor>(*m_env);
        m_executor->stopWhen = [] { return StopSignals::received() != 0; };
        m_executor->onBalloon = [this](const jobs::RoutineBalloon &balloon) {
            m_app.log().GravarLog(balloon.title + u": "_s + balloon.text);
        };
        return true;
    }

    // One tick's work; a failure that left the attachment dead drops it for a reconnection.
    void tick(Result<int> (jobs::RoutineExecutor::*work)())
    {
        if (m_busy || StopSignals::received() != 0 || !connected())
            return;
        m_busy = true;
        auto done = (m_executor.get()->*work)();
        m_busy = false;
        if (done)
            return;
        m_app.log().GravarLog(done.error());
        if (!m_db->scalar(u"SELECT 1 FROM RDB$DATABASE"_s)) {
            m_app.log().GravarLog(u"Conexão com o banco de dados perdida; reconectando."_s);
            m_executor.reset();
            m_env.reset();
            m_since.invalidate();
        }
    }

    void stop()
    {
        if (m_executor)
            m_executor->requestStop();
    }

private:
    Application &m_app;
    std::unique_ptr<db::Database> m_db;
    std::unique_ptr<jobs::JobEnvironment> m_env;
    std::unique_ptr<jobs::RoutineExecutor> m_executor;
    QElapsedTimer m_since;
    int m_delayMs = FIRST_RECONNECT_MS;
    bool m_busy = false;
};

QString statusText(int status)
{
    switch (status) {
    case 0:
        return u"0 - Em Espera"_s;
    case 1:
        return u"1 - Em Execução"_s;
    case 2:
        return u"2 - Finalizado"_s;
    case 3:
        return u"3 - Erro"_s;
    default:
        return QString::number(status);
    }
}

QString when(const QDateTime &moment)
{
    return moment.isValid() ? moment.toString(u"dd/MM/yyyy hh:mm:ss"_s) : u"-"_s;
}

} // namespace

int runServico(Application &application)
{
    if (!application.environment().database()) {
        application.log().GravarLog(u"Serviço não iniciado: sem conexão com o banco de dados."_s);
        return 2;
    }
    application.log().GravarLog(
        u"Serviço iniciado: tarefas agendadas sem janela (instância %1)."_s.arg(
            scheduler::instanceName()));
    Service service(application);
    QTimer execute;
    QTimer generate;
    QTimer reset;
    QObject::connect(&generate, &QTimer::timeout, [&] {
        service.tick(&jobs::RoutineExecutor::generate);
    });
    QObject::connect(&execute, &QTimer::timeout, [&] {
        service.tick(&jobs::RoutineExecutor::executeWaiting);
    });
    QObject::connect(&reset, &QTimer::timeout, [&] {
        reset.setInterval(RESET_MS);
        service.tick(&jobs::RoutineExecutor::resetErrors);
    });
    QObject::connect(&StopSignals::instance(), &StopSignals::stopRequested, [&] {
        service.stop();
        QCoreApplication::quit();
    });
    generate.start(GENERATE_MS);
    execute.start(EXECUTE_MS);
    reset.start(FIRST_RESET_MS);
    QTimer::singleShot(0, [&] {
        service.tick(&jobs::RoutineExecutor::generate);
        service.tick(&jobs::RoutineExecutor::executeWaiting);
    });
    if (StopSignals::received() == 0)
        QCoreApplication::exec();
    application.log().GravarLog(u"Serviço encerrado."_s);
    return StopSignals::exitCode();
}

int runStatus(Application &application)
{
    QTextStream out(stdout);
    jobs::JobEnvironment &env = application.environment();
    db::Database *db = env.database();
    if (!db) {
        QTextStream(stderr) << "Sem conexão com o banco de dados." << Qt::endl;
        return 2;
    }
    auto branches = db->query(u"SELECT CODIGOEMPRESA, CODIGO, NOME, CNPJ, "
                              u"NFE_SERIAL_CERTIFICADO FROM TABFILIAL WHERE CNPJ IS NOT NULL AND "
                              u"CNPJ <> '' ORDER BY CODIGOEMPRESA, CODIGO"_s);
    auto runs = db->query(u"SELECT L.CODIGOEMPRESA, L.CODIGOFILIAL, A.CODIGO_ROTINA, L.STATUS, "
                          u"L.DATA, L.CONCLUSAO, L.MENSAGEM FROM TABLISTAROTINAAGENDADA L JOIN "
                          u"TABAGENDAROTINA A ON A.CODIGO = L.CODIGO_AGENDAROTINA ORDER BY "
                          u"L.CODIGO"_s);
    auto blocks = db->query(u"SELECT CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, PROXIMACONSULTA, "
                            u"MOTIVO FROM TABCONSULTADFEBLOQUEIO"_s);
    auto claims = db->query(u"SELECT CHAVE, INSTANCIA, INICIO, EXPIRA FROM TABEXECUCAOROTINA "
                            u"WHERE EXPIRA >= CURRENT_TIMESTAMP ORDER BY CHAVE"_s);
    for (const auto *rows : {&branches, &runs, &blocks, &claims}) {
        if (!*rows) {
            QTextStream(stderr) << rows->error() << Qt::endl;
            return 1;
        }
    }
    // The last run of each routine per branch (the list is in code order).
    QMap<QString, int> lastRun;
    for (int r = 0; r < runs->size(); ++r) {
        lastRun[u"%1-%2/%3"_s.arg(runs->value(r, 0).toInt())
                    .arg(runs->value(r, 1).toInt())
                    .arg(runs->value(r, 2).toInt())]
            = r;
    }
    QMap<QString, companies::CertificateInfo> certificates;
    if (auto listed = env.certificates().list()) {
        for (const companies::CertificateInfo &info : listed->certificates)
            certificates.insert(companies::normalizeSerial(info.serial), info);
    }
    const QDateTime now = QDateTime::currentDateTime();

    for (int b = 0; b < branches->size(); ++b) {
        const int empresa = branches->value(b, 0).toInt();
        const int filial = branches->value(b, 1).toInt();
        out << u"Filial %1-%2 %3 (CNPJ %4)"_s.arg(empresa)
                   .arg(filial)
                   .arg(branches->text(b, u"NOME"_s), branches->text(b, u"CNPJ"_s))
            << Qt::endl;
        for (const scheduler::RoutineInfo &routine : scheduler::rotinasPadrao()) {
            const QString key = u"%1-%2/%3"_s.arg(empresa).arg(filial).arg(routine.codigo);
            if (!lastRun.contains(key))
                continue;
            const int r = lastRun.value(key);
            out << u"  Rotina %1 %2: %3 %4 %5"_s.arg(routine.codigo)
                       .arg(routine.descricao,
                            when(runs->value(r, 4).toDateTime()),
                            statusText(runs->value(r, 3).toInt()),
                            runs->text(r, u"MENSAGEM"_s))
                << Qt::endl;
        }
        for (int k = 0; k < blocks->size(); ++k) {
            if (blocks->value(k, 0).toInt() != empresa || blocks->value(k, 1).toInt() != filial)
                continue;
            const QDateTime next = blocks->value(k, 3).toDateTime();
            out << u"  Próxima consulta %1: %2%3"_s
                       .arg(blocks->value(k, 2).toInt() == 1 ? u"CT-e"_s : u"NF-e"_s,
                            next > now ? when(next) : u"liberada"_s,
                            next > now ? u" ("_s + blocks->text(k, u"MOTIVO"_s) + u")"_s : QString())
                << Qt::endl;
        }
        const QString serial = branches->text(b, u"NFE_SERIAL_CERTIFICADO"_s);
        if (serial.trimmed().isEmpty()) {
            out << u"  Certificado: não configurado"_s << Qt::endl;
        } else if (!certificates.contains(companies::normalizeSerial(serial))) {
            out << u"  Certificado %1: não encontrado no repositório"_s.arg(serial) << Qt::endl;
        } else {
            const companies::CertificateInfo info = certificates.value(
                companies::normalizeSerial(serial));
            const qint64 days = now.daysTo(info.dataValidadeVencimento);
            QString state = days < 0    ? u"VENCIDO"_s
                            : days < 30 ? u"ATENÇÃO: vence em %1 dia(s)"_s.arg(days)
                                        : u"válido"_s;
            out << u"  Certificado %1: válido até %2 (%3)"_s.arg(serial,
                                                                 when(info.dataValidadeVencimento),
                                                                 state)
                << Qt::endl;
        }
    }
    if (!claims->isEmpty()) {
        out << u"Em execução:"_s << Qt::endl;
        for (int c = 0; c < claims->size(); ++c) {
            out << u"  %1: %2 desde %3 (reserva até %4)"_s
                       .arg(claims->text(c, u"CHAVE"_s),
                            claims->text(c, u"INSTANCIA"_s),
                            when(claims->value(c, 2).toDateTime()),
                            when(claims->value(c, 3).toDateTime()))
                << Qt::endl;
        }
    }
    return 0;
}

} // namespace app
