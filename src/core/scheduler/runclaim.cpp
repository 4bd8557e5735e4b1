#include "scheduler/runclaim.h"

#include <QCoreApplication>
#include <QSet>
#include <QSysInfo>
#include <QUuid>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace scheduler {

namespace {

// The claims the current thread holds, so that a job entry run inside its caller's claim does
// not ask for the same claim again.
thread_local QSet<QString> t_held;

// EXPIRA is the server's clock plus the time to live, in days (timestamp arithmetic counts days).
const QString EXPIRY = u"CURRENT_TIMESTAMP + CAST(? AS DOUBLE PRECISION) / 86400"_s;

bool holderIsDeadHere(const QString &instance)
{
    const qsizetype colon = instance.lastIndexOf(u':');
    if (colon <= 0 || instance.left(colon) != QSysInfo::machineHostName())
        return false;
    bool ok = false;
    const qint64 pid = instance.mid(colon + 1).toLongLong(&ok);
    if (!ok || pid <= 0 || pid == QCoreApplication::applicationPid())
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

Result<std::optional<ClaimHolder>> holderOf(db::Database &db, const QString &key)
{
    auto rows = db.query(u"SELECT INSTANCIA, INICIO, EXPIRA, CODIGOEXECUCAO, TOKEN, "
                         u"CASE WHEN EXPIRA < CURRENT_TIMESTAMP THEN 1 ELSE 0 END AS VENCIDA "
                         u"FROM TABEXECUCAOROTINA WHERE CHAVE = ?"_s,
                         {key});
    if (!rows)
        return fail(rows.error());
    if (rows->isEmpty())
        return std::optional<ClaimHolder>{};
    ClaimHolder holder{.instancia = rows->text(0, u"INSTANCIA"_s),
                       .inicio = rows->value(0, u"INICIO"_s).toDateTime(),
                       .expira = rows->value(0, u"EXPIRA"_s).toDateTime(),
                       .runCode = rows->value(0, u"CODIGOEXECUCAO"_s).isNull()
                                      ? -1
                                      : rows->value(0, u"CODIGOEXECUCAO"_s).toInt(),
                       .token = rows->text(0, u"TOKEN"_s)};
    // Expired, or held by a process of this machine that no longer exists (killed or crashed):
    // free to take over.
    holder.holderGone = holderIsDeadHere(holder.instancia);
    if (rows->value(0, u"VENCIDA"_s).toInt() == 1 || holder.holderGone)
        holder.expira = QDateTime();
    return std::optional<ClaimHolder>(holder);
}

// One committed statement; false when it changed no row or lost to a concurrent transaction.
Result<bool> changeOne(db::Database &db, const QString &sql, const QVariantList &params)
{
    db::Transaction transaction(db);
    auto changed = db.exec(sql, params);
    if (!changed)
        return false; // a concurrent claim or a duplicate key: the other transaction won
    if (*changed != 1)
        return false;
    if (auto committed = transaction.commit(); !committed)
        return false;
    return true;
}

} // namespace

QString instanceName()
{
    return u"%1:%2"_s.arg(QSysInfo::machineHostName()).arg(QCoreApplication::applicationPid());
}

QString routineClaimKey(int routineCode, const companies::FilialKey &branch)
{
    return u"ROTINA %1 EMPRESA %2 FILIAL %3"_s.arg(routineCode)
        .arg(branch.codigoEmpresa)
        .arg(branch.codigo);
}

QString commandClaimKey(QStringView command, const std::optional<companies::FilialKey> &branch)
{
    if (!branch)
        return command.toString();
    return u"%1 EMPRESA %2 FILIAL %3"_s.arg(command).arg(branch->codigoEmpresa).arg(branch->codigo);
}

QString ClaimHolder::describe() const
{
    return u"%1 desde %2"_s.arg(instancia, inicio.toString(u"dd/MM/yyyy hh:mm:ss"_s));
}

Result<std::optional<ClaimHolder>> tryClaim(db::Database &db,
                                            const QString &key,
                                            const QString &instance,
                                            const QString &token,
                                            int runCode,
                                            int ttlSeconds)
{
    const QVariant run = runCode < 0 ? QVariant() : QVariant(runCode);
    // Twice at most: a claim released between the look and the insert is looked at again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto holder = holderOf(db, key);
        if (!holder)
            return fail(u"Erro ao reservar a execução da rotina:\r"_s + holder.error());
        Result<bool> won = false;
        if (!holder->has_value()) {
            won = changeOne(db,
                            u"INSERT INTO TABEXECUCAOROTINA (CHAVE, INSTANCIA, TOKEN, "
                            u"CODIGOEXECUCAO, INICIO, EXPIRA) VALUES (?, ?, ?, ?, "
                            u"CURRENT_TIMESTAMP, "_s
                                + EXPIRY + u")"_s,
                            {key, instance, token, run, ttlSeconds});
        } else if (!(*holder)->expira.isValid()) {
            // The holder stopped renewing or is gone: take it over, unless another instance does
            // first (the holder's token changes with every takeover, so only one wins).
            const ClaimHolder &stale = **holder;
            won = changeOne(
                db,
                u"UPDATE TABEXECUCAOROTINA SET INSTANCIA = ?, TOKEN = ?, "
                u"CODIGOEXECUCAO = ?, INICIO = CURRENT_TIMESTAMP, EXPIRA = "_s
                    + EXPIRY
                    + u" WHERE CHAVE = ? AND TOKEN = ? "
                      u"AND (EXPIRA < CURRENT_TIMESTAMP OR ? = 1)"_s,
                {instance, token, run, ttlSeconds, key, stale.token, stale.holderGone ? 1 : 0});
        } else {
            return holder;
        }
        if (*won)
            return std::optional<ClaimHolder>{};
        (void) db.rollback();
    }
    auto holder = holderOf(db, key);
    if (!holder)
        return fail(u"Erro ao reservar a execução da rotina:\r"_s + holder.error());
    if (holder->has_value())
        return holder;
    // Taken and released again while we looked: whoever runs it now has just done it.
    return std::optional<ClaimHolder>(ClaimHolder{.instancia = u"outra instância"_s});
}

Result<bool> renewClaim(db::Database &db, const QString &key, const QString &token, int ttlSeconds)
{
    db::Transaction transaction(db);
    auto changed = db.exec(u"UPDATE TABEXECUCAOROTINA SET EXPIRA = "_s + EXPIRY
                               + u" WHERE CHAVE = ? AND TOKEN = ?"_s,
                           {ttlSeconds, key, token});
    if (!changed)
        return fail(changed.error());
    if (auto committed = transaction.commit(); !committed)
        return fail(committed.error());
    return *changed == 1;
}

Result<> releaseClaim(db::Database &db, const QString &key, const QString &token)
{
    db::Transaction transaction(db);
    auto removed = db.exec(u"DELETE FROM TABEXECUCAOROTINA WHERE CHAVE = ? AND TOKEN = ?"_s,
                           {key, token});
    if (!removed)
        return fail(removed.error());
    return transaction.commit();
}

// The thread that holds the claim: its own attachment, the renewals, the release.
class RunClaim::Keeper
{
public:
    Keeper(db::ConnectionParams params, QString key, RunClaim::Options options)
        : m_params(std::move(params))
        , m_key(std::move(key))
        , m_options(std::move(options))
        , m_token(QUuid::createUuid().toString(QUuid::WithoutBraces))
    {}

    ~Keeper()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    Result<std::optional<ClaimHolder>> start()
    {
        std::promise<Result<std::optional<ClaimHolder>>> first;
        auto answer = first.get_future();
        m_thread = std::thread([this, &first] { run(first); });
        return answer.get();
    }

    std::atomic<bool> lost = false;

private:
    void run(std::promise<Result<std::optional<ClaimHolder>>> &first)
    {
        auto opened = db::Database::open(m_params);
        if (!opened) {
            first.set_value(fail(u"Erro ao reservar a execução da rotina:\r"_s + opened.error()));
            return;
        }
        std::unique_ptr<db::Database> db = std::move(*opened);
        auto claimed = tryClaim(*db,
                                m_key,
                                m_options.instance,
                                m_token,
                                m_options.runCode,
                                m_options.ttlSeconds);
        const bool held = claimed && !claimed->has_value();
        first.set_value(std::move(claimed)); // `first` is gone from here on
        if (!held)
            return;
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            m_wake.wait_for(lock, std::chrono::seconds(m_options.renewSeconds));
            if (m_stop)
                break;
            lock.unlock();
            auto renewed = renewClaim(*db, m_key, m_token, m_options.ttlSeconds);
            // A failed renewal (the server gone for a moment) is tried again next time; the
            // claim is lost only when another holder took it over.
            if (renewed && !*renewed)
                lost = true;
            lock.lock();
        }
        lock.unlock();
        (void) releaseClaim(*db, m_key, m_token);
    }

    db::ConnectionParams m_params;
    QString m_key;
    RunClaim::Options m_options;
    QString m_token;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};

Result<RunClaim::Attempt> RunClaim::acquire(const db::ConnectionParams &params,
                                            const QString &key,
                                            const Options &options)
{
    Options effective = options;
    if (effective.instance.isEmpty())
        effective.instance = instanceName();
    auto keeper = std::make_unique<Keeper>(params, key, effective);
    auto started = keeper->start();
    if (!started)
        return fail(started.error());
    if (started->has_value())
        return Attempt{.claim = nullptr, .busy = *started};
    t_held.insert(key);
    return Attempt{.claim = std::unique_ptr<RunClaim>(new RunClaim(key, std::move(keeper))),
                   .busy = std::nullopt};
}

RunClaim::RunClaim(QString key, std::unique_ptr<Keeper> keeper)
    : m_key(std::move(key))
    , m_keeper(std::move(keeper))
{}

RunClaim::~RunClaim()
{
    t_held.remove(m_key);
    m_keeper.reset(); // releases the claim before returning
}

bool RunClaim::lost() const
{
    return m_keeper->lost.load();
}

bool RunClaim::heldHere(const QString &key)
{
    return t_held.contains(key);
}

} // namespace scheduler
