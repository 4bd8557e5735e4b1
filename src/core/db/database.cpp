/*
 * Wraps the Firebird OO API behind Database. open and create attach through the dispatcher and
 * start one read-committed, waiting transaction that lasts as long as the connection; commit and
 * rollback use the retaining forms, so that transaction stays usable. query, exec and scalar all
 * pass through DatabasePrivate::run, which takes a statement from a most-recently-used prepare
 * cache, builds an input message from the QVariant values, and decodes output rows into Rows.
 * Failures come back as Result errors, are handed to the optional error sink, and conflict-type
 * failures are counted. For local paths, a per-user lock folder is settled before attaching, and
 * the database file is narrowed to its owner afterwards.
 */
#include "db/database.h"

#include "common/cp1252.h"
#include "platform/user.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <cstring>
#include <firebird/Interface.h>
#include <list>
#include <vector>

using namespace Qt::StringLiterals;
using namespace Firebird;

namespace db {

namespace {

// Used both when preparing statements and, on creation, as the new database's dialect.
constexpr unsigned DIALECT = 3;
// Once the cache grows past this count, prepared() releases the least recently used statements.
constexpr int STATEMENT_CACHE_SIZE = 64;
// Character set ids. They are compared with the low byte of getCharSet when decoding, and set on
// text parameters.
constexpr unsigned CHARSET_NONE = 0;
constexpr unsigned CHARSET_OCTETS = 1;
constexpr unsigned CHARSET_UTF8 = 4;
constexpr unsigned CHARSET_WIN1252 = 53;
// Firebird counts dates from 17 November 1858 (the modified Julian day epoch).
constexpr qint64 MJD_OFFSET = 2400001;

// Folder mode 0700.
constexpr QFileDevice::Permissions OWNER_ONLY_FOLDER = QFileDevice::ReadOwner
                                                       | QFileDevice::WriteOwner
                                                       | QFileDevice::ExeOwner;
// If any of these bits is set, someone besides the owner can reach the path.
constexpr QFileDevice::Permissions OTHERS = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                            | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                            | QFileDevice::WriteOther | QFileDevice::ExeOther;

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The embedded engine keeps its lock files in one folder per machine unless told otherwise
// (/tmp/firebird, which belongs to root or the firebird group once a server has run). Ours is a
// folder of this user, chosen before the engine first starts: the one the environment names,
// else one in the user's runtime folder, else the program's.
Result<> chooseEmbeddedLockFolder(const ConnectionParams &params)
{
    // A folder the user names here wins. It is only checked and is never replaced.
    QString folder = qEnvironmentVariable("FIREBIRD_LOCK");
    const bool named = !folder.isEmpty();
    if (!named) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        // The runtime folder is used only when it exists as a directory. Next comes the configured
        // lock folder, then one in the temp folder tagged with the user id (0 when none is known).
        if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
            folder = runtime + u"/quillon/firebird"_s;
        else if (!params.lockFolder.isEmpty())
            folder = params.lockFolder;
        else
            folder = QDir::tempPath() + u"/quillon-firebird-"_s
                     + QString::number(platform::currentUserId().value_or(0));
    }
    // When the user named the folder, the error also names the variable, so they know where the
    // path came from.
    if (auto ready = ensureLockFolder(folder); !ready)
        return fail(
            ready.error()
            + (named ? u" (pasta indicada na variável de ambiente FIREBIRD_LOCK)"_s : QString()));
    // The choice is exported so the engine started afterwards in this process picks up the same
    // folder.
    if (!named)
        qputenv("FIREBIRD_LOCK", QFile::encodeName(folder));
    return {};
}

// The database file holds the companies' data: readable by its owner only.
void restrictDatabaseFile(const QString &location)
{
    const QFileInfo file(location);
    const auto uid = platform::currentUserId();
    // The file is changed only if it exists, belongs to the current user (or the user is unknown),
    // and has any group or other bit set. It then becomes 0600.
    if (file.isFile() && (!uid || file.ownerId() == *uid) && (file.permissions() & OTHERS))
        QFile::setPermissions(location, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

IMaster *master()
{
    // The master interface is fetched once, on first use, and is shared by every later call.
    static IMaster *instance = fb_get_master_interface();
    return instance;
}

QString statusText(const IStatus *status)
{
    // formatStatus writes the formatted messages into this fixed buffer. Trailing whitespace is
    // trimmed off the result.
    char buffer[2048];
    master()->getUtilInterface()->formatStatus(buffer, sizeof buffer, const_cast<IStatus *>(status));
    return QString::fromUtf8(buffer).trimmed();
}

// Whether a failure comes from another transaction's work on the same rows (see
// Database::conflictsSeen).
bool isConflict(const IStatus *status)
{
    // Deadlocks, lock conflicts and timeouts, update conflicts, and duplicate or unique-key
    // violations all count.
    static constexpr ISC_STATUS CONFLICTS[] = {isc_deadlock,
                                               isc_lock_conflict,
                                               isc_update_conflict,
                                               isc_lock_timeout,
                                               isc_no_dup,
                                               isc_unique_key_violation};
    // getErrors is not const in the API, so the const is cast away only to read.
    const ISC_STATUS *vector = const_cast<IStatus *>(status)->getErrors();
    // The vector is a list of clusters: isc_arg_gds code, or an argument kind and its value.
    for (int i = 0; vector && vector[i] != isc_arg_end; i += 2) {
        // For example, {isc_arg_gds, isc_deadlock, isc_arg_end} matches on the first cluster and
        // returns true.
        if (vector[i] == isc_arg_gds
            && std::find(std::begin(CONFLICTS), std::end(CONFLICTS), vector[i + 1])
                   != std::end(CONFLICTS))
            return true;
        if (vector[i] == isc_arg_cstring)
            ++i; // length, then the text
    }
    return false;
}

// Owns one IStatus for a sequence of calls; Firebird reports errors by throwing FbException.
struct Status
{
    // The wrapper throws FbException on any error, so every use sits in a try block. Copying is
    // disabled so the single status is disposed only once.
    Status()
        : raw(master()->getStatus())
        , wrapper(raw)
    {}
    ~Status() { raw->dispose(); }
    Status(const Status &) = delete;
    Status &operator=(const Status &) = delete;
    IStatus *raw;
    ThrowStatusWrapper wrapper;
};

// The user name and character set are always sent; the password is sent only if not empty. A new
// database additionally gets the WIN1252 default character set, dialect 3 and 8 KiB pages. The
// bytes are copied out before the builder is disposed.
QByteArray buildDpb(const ConnectionParams &params, bool creating)
{
    Status st;
    IXpbBuilder *dpb
        = master()->getUtilInterface()->getXpbBuilder(&st.wrapper, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&st.wrapper, isc_dpb_user_name, params.user.toUtf8().constData());
    if (!params.password.isEmpty())
        dpb->insertString(&st.wrapper, isc_dpb_password, params.password.toUtf8().constData());
    dpb->insertString(&st.wrapper, isc_dpb_lc_ctype, params.charset.toUtf8().constData());
    if (creating) {
        dpb->insertString(&st.wrapper, isc_dpb_set_db_charset, "WIN1252");
        dpb->insertInt(&st.wrapper, isc_dpb_sql_dialect, DIALECT);
        dpb->insertInt(&st.wrapper, isc_dpb_page_size, 8192);
    }
    QByteArray bytes(reinterpret_cast<const char *>(dpb->getBuffer(&st.wrapper)),
                     static_cast<qsizetype>(dpb->getBufferLength(&st.wrapper)));
    dpb->dispose();
    return bytes;
}

std::vector<unsigned char> transactionParameters(int lockTimeoutSeconds)
{
    // The lock timeout is a two-byte field, so the value is clamped to 1..32767. For example, 0
    // becomes 1, and 300 is sent as the bytes 0x2c, 0x01 (low byte first).
    const auto timeout = static_cast<unsigned short>(qBound(1, lockTimeoutSeconds, 32767));
    // Read committed with record versions. A write waits for a locked row up to the timeout before
    // failing.
    return {isc_tpb_version3,
            isc_tpb_write,
            isc_tpb_read_committed,
            isc_tpb_rec_version,
            isc_tpb_wait,
            isc_tpb_lock_timeout,
            sizeof(short),
            static_cast<unsigned char>(timeout & 0xff),
            static_cast<unsigned char>(timeout >> 8)};
}

template<typename T>
T readAt(const unsigned char *buffer, unsigned offset)
{
    T value;
    std::memcpy(&value, buffer + offset, sizeof(T));
    return value;
}

template<typename T>
void writeAt(unsigned char *buffer, unsigned offset, T value)
{
    std::memcpy(buffer + offset, &value, sizeof(T));
}

ISC_DATE encodeDate(const QDate &date)
{
    // QDate(1858, 11, 17) has Julian day 2400001, so it encodes as 0, and the next day as 1.
    return static_cast<ISC_DATE>(date.toJulianDay() - MJD_OFFSET);
}

QDate decodeDate(ISC_DATE value)
{
    return QDate::fromJulianDay(static_cast<qint64>(value) + MJD_OFFSET);
}

ISC_TIME encodeTime(const QTime &time)
{
    // Firebird times count tenths of a millisecond. For example, 00:00:01.500 is 1500 ms and
    // becomes 15000.
    return static_cast<ISC_TIME>(time.msecsSinceStartOfDay()) * 10;
}

QTime decodeTime(ISC_TIME value)
{
    // Dividing by 10 drops the tenth-of-a-millisecond digit.
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(value / 10));
}

QVariant scaled(qint64 value, int scale)
{
    // Scale 0 keeps an exact qint64. A negative scale divides by ten once per step, giving a
    // double: 12345 at scale -2 is 123.45. A positive scale skips the loop and returns the plain
    // value as a double.
    if (scale == 0)
        return QVariant::fromValue(value);
    double result = static_cast<double>(value);
    for (int i = 0; i < -scale; ++i)
        result /= 10.0;
    return result;
}

} // namespace

Rows::Rows(QStringList columns, QVector<QVariantList> data)
    : m_columns(std::move(columns))
    , m_data(std::move(data))
{
    // Keys are upper-cased so lookups ignore case. With duplicate names, the first column keeps
    // the key, so columnIndex finds the leftmost one.
    for (int i = 0; i < m_columns.size(); ++i) {
        const QString key = m_columns.at(i).toUpper();
        if (!m_index.contains(key))
            m_index.insert(key, i);
    }
}

int Rows::columnIndex(const QString &name) const
{
    // An unknown name gives -1, which value() then turns into an invalid QVariant.
    return m_index.value(name.toUpper(), -1);
}

QVariant Rows::value(int row, int column) const
{
    // Any row or column out of range yields an invalid QVariant instead of failing.
    if (row < 0 || row >= m_data.size() || column < 0 || column >= m_data.at(row).size())
        return {};
    return m_data.at(row).at(column);
}

QVariant Rows::value(int row, const QString &column) const
{
    return value(row, columnIndex(column));
}

QString Rows::text(int row, const QString &column) const
{
    const QVariant v = value(row, column);
    // A SQL NULL reads as an empty string, just like an empty text.
    if (v.isNull())
        return {};
    return v.toString();
}

// Holds one prepared statement and its output metadata; both are released through
// DatabasePrivate::release. The statement type and input count are stored so run can choose a
// cursor and check the parameter count without asking the server.
struct CachedStatement
{
    IStatement *statement = nullptr;
    IMessageMetadata *outMeta = nullptr;
    unsigned type = 0;
    unsigned inCount = 0;

    // Only these types are run through a cursor in run(). All others go through execute and yield
    // at most one output row.
    bool returnsRows() const
    {
        return type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
    }
};

class DatabasePrivate
{
public:
    ConnectionParams params;
    IAttachment *attachment = nullptr;
    ITransaction *transaction = nullptr;
    std::function<void(const QString &, const QString &)> errorSink;
    // Counts failures that isConflict accepts, from the opening of the connection onwards. It is
    // never reset.
    quint64 conflicts = 0;
    // Prepared statements by text, most recently used first.
    std::list<std::pair<QString, CachedStatement>> cache;

    // Statements are released before the transaction ends. The open transaction is committed, so
    // uncommitted work is kept when a Database is destroyed. If commit or detach throws, the
    // remaining handles are only released.
    ~DatabasePrivate()
    {
        Status st;
        try {
            for (auto &[sql, cached] : cache)
                release(cached);
            cache.clear();
            if (transaction) {
                transaction->commit(&st.wrapper);
                transaction = nullptr;
            }
            if (attachment) {
                attachment->detach(&st.wrapper);
                attachment = nullptr;
            }
        } catch (const FbException &) {
            if (transaction)
                transaction->release();
            if (attachment)
                attachment->release();
        }
    }

    static void release(CachedStatement &cached)
    {
        if (cached.outMeta)
            cached.outMeta->release();
        if (cached.statement)
            cached.statement->release();
        // Clearing the handles makes a second release of the same entry do nothing.
        cached = {};
    }

    // On a hit, splice moves the node to the front without copying it. The returned pointer stays
    // valid until that entry is evicted or forgotten.
    Result<CachedStatement *> prepared(const QString &sql)
    {
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->first == sql) {
                cache.splice(cache.begin(), cache, it);
                return &cache.front().second;
            }
        }
        Status st;
        CachedStatement cached;
        try {
            // The statement travels in the connection character set, like the values.
            const QByteArray text = encode(sql);
            // The statement is prepared against the connection's single transaction.
            cached.statement = attachment->prepare(&st.wrapper,
                                                   transaction,
                                                   static_cast<unsigned>(text.size()),
                                                   text.constData(),
                                                   DIALECT,
                                                   IStatement::PREPARE_PREFETCH_METADATA);
            cached.type = cached.statement->getType(&st.wrapper);
            IMessageMetadata *in = cached.statement->getInputMetadata(&st.wrapper);
            cached.inCount = in->getCount(&st.wrapper);
            in->release();
            cached.outMeta = cached.statement->getOutputMetadata(&st.wrapper);
        } catch (const FbException &e) {
            // A failure partway through releases whatever handles were already obtained, so
            // nothing enters the cache.
            release(cached);
            return fail(statusText(e.getStatus()));
        }
        cache.emplace_front(sql, cached);
        // The new entry sits at the front, so eviction only removes older ones from the back.
        while (static_cast<int>(cache.size()) > STATEMENT_CACHE_SIZE) {
            release(cache.back().second);
            cache.pop_back();
        }
        return &cache.front().second;
    }

    void forget(const QString &sql)
    {
        // Drops at most one entry, the one with the same text. Missing text is a no-op.
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->first == sql) {
                release(it->second);
                cache.erase(it);
                return;
            }
        }
    }

    // Set once in attach from params.charset, compared without regard to case.
    bool win1252 = false; // the connection's character set; otherwise UTF8

    QByteArray encode(const QString &text) const
    {
        return win1252 ? common::toCp1252(text) : text.toUtf8();
    }

    QString decode(const char *data, qsizetype size, unsigned charset) const
    {
        // fromRawData does not copy. The bytes are converted into the QString before data can go
        // away.
        const QByteArray bytes = QByteArray::fromRawData(data, size);
        switch (charset) {
        case CHARSET_UTF8:
            return QString::fromUtf8(bytes);
        case CHARSET_WIN1252:
            return common::fromCp1252(bytes);
        case CHARSET_NONE:
        case CHARSET_OCTETS:
            // Untyped and octet columns follow the connection's character set. Any other unknown
            // id falls back to Latin-1.
            return win1252 ? common::fromCp1252(bytes) : QString::fromUtf8(bytes);
        default:
            return QString::fromLatin1(bytes);
        }
    }

    // Builds an input message of our own types; Firebird converts them to the parameters' types.
    IMessageMetadata *inputMetadata(ThrowStatusWrapper &st,
                                    const QVariantList &values,
                                    QVector<QByteArray> &texts,
                                    std::vector<unsigned char> &buffer)
    {
        // Each type is set with +1, the nullable flag, so every parameter carries a null
        // indicator. All integer kinds become INT64 with scale 0.
        IMetadataBuilder *builder
            = master()->getMetadataBuilder(&st, static_cast<unsigned>(values.size()));
        texts.resize(values.size());
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &v = values.at(i);
            const unsigned index = static_cast<unsigned>(i);
            switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::Long:
                builder->setType(&st, index, SQL_INT64 + 1);
                builder->setLength(&st, index, sizeof(ISC_INT64));
                builder->setScale(&st, index, 0);
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                builder->setType(&st, index, SQL_DOUBLE + 1);
                builder->setLength(&st, index, sizeof(double));
                break;
            case QMetaType::Bool:
                builder->setType(&st, index, SQL_BOOLEAN + 1);
                builder->setLength(&st, index, 1);
                break;
            case QMetaType::QDate:
                builder->setType(&st, index, SQL_TYPE_DATE + 1);
                builder->setLength(&st, index, sizeof(ISC_DATE));
                break;
            case QMetaType::QTime:
                builder->setType(&st, index, SQL_TYPE_TIME + 1);
                builder->setLength(&st, index, sizeof(ISC_TIME));
                break;
            case QMetaType::QDateTime:
                builder->setType(&st, index, SQL_TIMESTAMP + 1);
                builder->setLength(&st, index, sizeof(ISC_TIMESTAMP));
                break;
            default: {
                // Strings and every other type travel as text through toString. The encoded bytes
                // are kept in texts, so the second pass copies exactly what sized the field here.
                texts[i] = v.isNull() ? QByteArray() : encode(v.toString());
                builder->setType(&st, index, SQL_VARYING + 1);
                // The declared length is at least 1, so an empty or null text still declares a
                // one-byte field. The real length goes into the two-byte prefix.
                builder->setLength(&st,
                                   index,
                                   static_cast<unsigned>(qMax<qsizetype>(1, texts[i].size())));
                builder->setCharSet(&st, index, win1252 ? CHARSET_WIN1252 : CHARSET_UTF8);
                break;
            }
            }
        }
        IMessageMetadata *meta = builder->getMetadata(&st);
        builder->release();

        // The buffer is sized and laid out by the metadata's own offsets and starts zeroed, so a
        // null value leaves its data bytes at zero.
        buffer.assign(meta->getMessageLength(&st), 0);
        unsigned char *buf = buffer.data();
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &v = values.at(i);
            const unsigned index = static_cast<unsigned>(i);
            const unsigned offset = meta->getOffset(&st, index);
            const unsigned nullOffset = meta->getNullOffset(&st, index);
            // An invalid date is no date: Qt 6 no longer reports it as null.
            const bool isNull = v.isNull() || !v.isValid()
                                || (v.typeId() == QMetaType::QDate && !v.toDate().isValid())
                                || (v.typeId() == QMetaType::QTime && !v.toTime().isValid())
                                || (v.typeId() == QMetaType::QDateTime && !v.toDateTime().isValid());
            // The null indicator is -1 for NULL and 0 for a value.
            writeAt<short>(buf, nullOffset, isNull ? -1 : 0);
            if (isNull)
                continue;
            // Masking off the nullable bit leaves the base type chosen in the first pass.
            switch (meta->getType(&st, index) & ~1u) {
            case SQL_INT64:
                writeAt<ISC_INT64>(buf, offset, v.toLongLong());
                break;
            case SQL_DOUBLE:
                writeAt<double>(buf, offset, v.toDouble());
                break;
            case SQL_BOOLEAN:
                writeAt<unsigned char>(buf, offset, v.toBool() ? 1 : 0);
                break;
            case SQL_TYPE_DATE:
                writeAt<ISC_DATE>(buf, offset, encodeDate(v.toDate()));
                break;
            case SQL_TYPE_TIME:
                writeAt<ISC_TIME>(buf, offset, encodeTime(v.toTime()));
                break;
            case SQL_TIMESTAMP: {
                const QDateTime dt = v.toDateTime();
                writeAt<ISC_DATE>(buf, offset, encodeDate(dt.date()));
                // A timestamp is the date followed by the time, within the same field.
                writeAt<ISC_TIME>(buf, offset + sizeof(ISC_DATE), encodeTime(dt.time()));
                break;
            }
            default: {
                const QByteArray &text = texts.at(i);
                // VARYING layout is a two-byte length followed by the bytes. For example, "abc"
                // becomes 3, 0, 'a', 'b', 'c'.
                writeAt<unsigned short>(buf, offset, static_cast<unsigned short>(text.size()));
                std::memcpy(buf + offset + sizeof(unsigned short),
                            text.constData(),
                            static_cast<size_t>(text.size()));
                break;
            }
            }
        }
        return meta;
    }

    QString readBlob(ThrowStatusWrapper &st, ISC_QUAD id)
    {
        // The whole blob is read into memory in 16 KiB segments, within the connection's
        // transaction. Reading ends at the first result other than OK or SEGMENT.
        IBlob *blob = attachment->openBlob(&st, transaction, &id, 0, nullptr);
        QByteArray data;
        char chunk[16384];
        for (;;) {
            unsigned got = 0;
            const int rc = blob->getSegment(&st, sizeof chunk, chunk, &got);
            if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT) {
                data.append(chunk, static_cast<qsizetype>(got));
                continue;
            }
            break;
        }
        blob->close(&st);
        // Blob contents are always decoded as text in the connection's character set.
        return decode(data.constData(), data.size(), win1252 ? CHARSET_WIN1252 : CHARSET_UTF8);
    }

    QVariantList decodeRow(ThrowStatusWrapper &st,
                           IMessageMetadata *meta,
                           const unsigned char *buf,
                           unsigned count)
    {
        QVariantList row;
        row.reserve(static_cast<qsizetype>(count));
        for (unsigned i = 0; i < count; ++i) {
            const unsigned offset = meta->getOffset(&st, i);
            // A nonzero null indicator gives an invalid QVariant for that column.
            if (readAt<short>(buf, meta->getNullOffset(&st, i)) != 0) {
                row.append(QVariant());
                continue;
            }
            const int scale = meta->getScale(&st, i);
            switch (meta->getType(&st, i) & ~1u) {
            case SQL_TEXT: {
                const unsigned length = meta->getLength(&st, i);
                QString text = decode(reinterpret_cast<const char *>(buf + offset),
                                      length,
                                      meta->getCharSet(&st, i) & 0xff);
                // CHAR values come padded with spaces. All trailing spaces are removed, so 'AB  '
                // reads as "AB".
                while (text.endsWith(u' '))
                    text.chop(1);
                row.append(text);
                break;
            }
            case SQL_VARYING: {
                const auto length = readAt<unsigned short>(buf, offset);
                row.append(decode(reinterpret_cast<const char *>(buf + offset + 2),
                                  length,
                                  meta->getCharSet(&st, i) & 0xff));
                break;
            }
            case SQL_SHORT:
                // A nonzero scale turns the value into a double through scaled(); otherwise the
                // result is an int. INT64 always goes through scaled, which keeps scale 0 as
                // qint64.
                row.append(scale ? scaled(readAt<short>(buf, offset), scale)
                                 : QVariant(int(readAt<short>(buf, offset))));
                break;
            case SQL_LONG:
                row.append(scale ? scaled(readAt<ISC_LONG>(buf, offset), scale)
                                 : QVariant(int(readAt<ISC_LONG>(buf, offset))));
                break;
            case SQL_INT64:
                row.append(scaled(readAt<ISC_INT64>(buf, offset), scale));
                break;
            case SQL_FLOAT:
                row.append(static_cast<double>(readAt<float>(buf, offset)));
                break;
            case SQL_DOUBLE:
            case SQL_D_FLOAT:
                row.append(readAt<double>(buf, offset));
                break;
            case SQL_BOOLEAN:
                row.append(readAt<unsigned char>(buf, offset) != 0);
                break;
            case SQL_TYPE_DATE:
                row.append(decodeDate(readAt<ISC_DATE>(buf, offset)));
                break;
            case SQL_TYPE_TIME:
                row.append(decodeTime(readAt<ISC_TIME>(buf, offset)));
                break;
            case SQL_TIMESTAMP:
                row.append(QDateTime(decodeDate(readAt<ISC_DATE>(buf, offset)),
                                     decodeTime(readAt<ISC_TIME>(buf, offset + sizeof(ISC_DATE)))));
                break;
            case SQL_BLOB:
                // The blob is read at once, while the row's blob id is still in the buffer.
                row.append(readBlob(st, readAt<ISC_QUAD>(buf, offset)));
                break;
            default:
                // Types not handled here come back as null.
                row.append(QVariant());
                break;
            }
        }
        return row;
    }

    struct Outcome
    {
        Rows rows;
        qint64 affected = 0;
    };

    Result<Outcome> run(const QString &sql, const QVariantList &values)
    {
        // Every failure below goes through report, so the error sink sees the statement text and
        // the message.
        if (!attachment)
            return report(sql, u"Banco de dados não conectado."_s);
        auto prep = prepared(sql);
        if (!prep)
            return report(sql, prep.error());
        CachedStatement *cached = *prep;
        // For example, "SELECT ... WHERE A = ? AND B = ?" with one value fails here, before
        // anything is executed.
        if (static_cast<int>(cached->inCount) != values.size()) {
            return report(sql,
                          u"O comando espera %1 parâmetros e recebeu %2."_s.arg(cached->inCount)
                              .arg(values.size()));
        }
        Status st;
        IMessageMetadata *inMeta = nullptr;
        IResultSet *cursor = nullptr;
        try {
            QVector<QByteArray> texts;
            std::vector<unsigned char> inBuffer;
            inMeta = inputMetadata(st.wrapper, values, texts, inBuffer);
            Outcome outcome;
            IMessageMetadata *outMeta = cached->outMeta;
            const unsigned outCount = outMeta ? outMeta->getCount(&st.wrapper) : 0;
            QStringList columns;
            for (unsigned i = 0; i < outCount; ++i)
                columns.append(QString::fromUtf8(outMeta->getAlias(&st.wrapper, i)).toUpper());
            QVector<QVariantList> data;
            std::vector<unsigned char> outBuffer(outMeta ? outMeta->getMessageLength(&st.wrapper)
                                                         : 0);
            if (cached->returnsRows()) {
                cursor = cached->statement->openCursor(&st.wrapper,
                                                       transaction,
                                                       inMeta,
                                                       inBuffer.data(),
                                                       outMeta,
                                                       0);
                // Every row is fetched into memory before the cursor is closed.
                while (cursor->fetchNext(&st.wrapper, outBuffer.data()) == IStatus::RESULT_OK)
                    data.append(decodeRow(st.wrapper, outMeta, outBuffer.data(), outCount));
                cursor->close(&st.wrapper);
                cursor = nullptr;
            } else {
                // Output metadata is passed only when the statement has output columns, and then
                // exactly one row is decoded.
                cached->statement->execute(&st.wrapper,
                                           transaction,
                                           inMeta,
                                           inBuffer.data(),
                                           outCount ? outMeta : nullptr,
                                           outCount ? outBuffer.data() : nullptr);
                if (outCount)
                    data.append(decodeRow(st.wrapper, outMeta, outBuffer.data(), outCount));
                // The affected count is filled only on this path. A SELECT leaves it at 0.
                outcome.affected = static_cast<qint64>(
                    cached->statement->getAffectedRecords(&st.wrapper));
            }
            inMeta->release();
            inMeta = nullptr;
            // DDL statements are not kept in the cache once they have run.
            if (cached->type == isc_info_sql_stmt_ddl)
                forget(sql);
            outcome.rows = Rows(columns, std::move(data));
            return outcome;
        } catch (const FbException &e) {
            const QString message = statusText(e.getStatus());
            if (isConflict(e.getStatus()))
                ++conflicts;
            if (cursor)
                cursor->release();
            if (inMeta)
                inMeta->release();
            // After any failure the statement leaves the cache, so the next call prepares it
            // again.
            forget(sql);
            return report(sql, message);
        }
    }

    tl::unexpected<QString> report(const QString &sql, const QString &message)
    {
        if (errorSink)
            errorSink(sql, message);
        return fail(message);
    }
};

Database::Database(std::unique_ptr<DatabasePrivate> d)
    : d(std::move(d))
{}

Database::~Database() = default;

// The checks run in order: a link is refused; a missing folder is created with mode 0700; the path
// must be a directory; it must belong to the current user when that user is known; and group or
// other bits are removed. refresh() makes the later checks see the folder just created.
Result<> ensureLockFolder(const QString &path)
{
    QFileInfo folder(path);
    if (folder.isSymLink())
        return fail(u"A pasta de travas do banco de dados embutido \"%1\" é um link; use uma "
                    "pasta comum."_s.arg(shown(path)));
    if (!folder.exists()) {
        if (!QDir().mkpath(path) || !QFile::setPermissions(path, OWNER_ONLY_FOLDER))
            return fail(u"Não foi possível criar a pasta de travas do banco de dados embutido "
                        "\"%1\"."_s.arg(shown(path)));
        folder.refresh();
    }
    if (!folder.isDir())
        return fail(u"A pasta de travas do banco de dados embutido \"%1\" não é uma pasta."_s.arg(
            shown(path)));
    const auto uid = platform::currentUserId();
    if (uid && folder.ownerId() != *uid)
        return fail(u"A pasta de travas do banco de dados embutido \"%1\" pertence a outro "
                    "usuário (%2): quem controla essa pasta pode bloquear ou corromper o acesso ao "
                    "banco. Use uma pasta sua (variável FIREBIRD_LOCK) ou remova essa pasta."_s
                        .arg(shown(path),
                             folder.owner().isEmpty() ? QString::number(folder.ownerId())
                                                      : folder.owner()));
    if ((folder.permissions() & OTHERS) && !QFile::setPermissions(path, OWNER_ONLY_FOLDER))
        return fail(u"Não foi possível restringir o acesso à pasta de travas do banco de dados "
                    "embutido \"%1\"."_s.arg(shown(path)));
    return {};
}

bool Database::isServerLocation(const QString &location)
{
    // "host:path" or "host/port:path"; a drive letter ("C:\...") is a local Windows path.
    static const QRegularExpression server(u"^[^:/\\\\]{2,}(/\\d+)?:"_s);
    // "srv:/data/x.fdb" and "srv/3050:/data/x.fdb" match. "C:\x.fdb" has only one character before
    // the colon, and "/var/x.fdb" starts with a slash, so both are local.
    return server.match(location.trimmed()).hasMatch();
}

namespace {

Result<std::unique_ptr<DatabasePrivate>> attach(const ConnectionParams &params, bool creating)
{
    // Whether the location is local decides the embedded-only steps, which run before and after
    // attaching.
    const bool embedded = !Database::isServerLocation(params.location);
    if (embedded) {
        if (auto lock = chooseEmbeddedLockFolder(params); !lock)
            return fail(
                u"Não foi possível %1 banco de dados \"%2\": %3"_s
                    .arg(creating ? u"criar"_s : u"conectar ao"_s, params.location, lock.error()));
    }
    auto d = std::make_unique<DatabasePrivate>();
    d->params = params;
    d->win1252 = params.charset.compare(u"WIN1252"_s, Qt::CaseInsensitive) == 0;
    Status st;
    try {
        const QByteArray dpb = buildDpb(params, creating);
        const QByteArray location = params.location.trimmed().toUtf8();
        IProvider *provider = master()->getDispatcher();
        const auto *dpbBytes = reinterpret_cast<const unsigned char *>(dpb.constData());
        const auto dpbLength = static_cast<unsigned>(dpb.size());
        d->attachment
            = creating
                  ? provider->createDatabase(&st.wrapper, location.constData(), dpbLength, dpbBytes)
                  : provider->attachDatabase(&st.wrapper, location.constData(), dpbLength, dpbBytes);
        // The dispatcher is released once the attachment exists; the attachment does not depend on
        // it.
        provider->release();
        const std::vector<unsigned char> tpb = transactionParameters(params.lockTimeoutSeconds);
        d->transaction = d->attachment->startTransaction(&st.wrapper,
                                                         static_cast<unsigned>(tpb.size()),
                                                         tpb.data());
    } catch (const FbException &e) {
        const QString verb = creating ? u"criar"_s : u"conectar ao"_s;
        return fail(u"Não foi possível %1 banco de dados \"%2\": %3"_s
                        .arg(verb, params.location, statusText(e.getStatus())));
    }
    // This runs only after attach or create has succeeded, so a newly created file already exists
    // to be narrowed.
    if (embedded)
        restrictDatabaseFile(params.location.trimmed());
    return d;
}

} // namespace

Result<std::unique_ptr<Database>> Database::open(const ConnectionParams &params)
{
    auto d = attach(params, false);
    if (!d)
        return fail(d.error());
    return std::unique_ptr<Database>(new Database(std::move(*d)));
}

Result<std::unique_ptr<Database>> Database::create(const ConnectionParams &params)
{
    auto d = attach(params, true);
    if (!d)
        return fail(d.error());
    return std::unique_ptr<Database>(new Database(std::move(*d)));
}

Result<Rows> Database::query(const QString &sql, const QVariantList &params)
{
    // For a SELECT this gives every row. For other statements it is the single output row, if
    // there is one.
    auto outcome = d->run(sql, params);
    if (!outcome)
        return fail(outcome.error());
    return std::move(outcome->rows);
}

Result<qint64> Database::exec(const QString &sql, const QVariantList &params)
{
    // The affected count comes from execute. Statements run through a cursor report 0.
    auto outcome = d->run(sql, params);
    if (!outcome)
        return fail(outcome.error());
    return outcome->affected;
}

Result<QVariant> Database::scalar(const QString &sql, const QVariantList &params)
{
    auto rows = query(sql, params);
    if (!rows)
        return fail(rows.error());
    // An empty result and a NULL first value both come back as a null QVariant.
    if (rows->isEmpty())
        return QVariant();
    return rows->value(0, 0);
}

Result<bool> Database::returnsRows(const QString &sql)
{
    if (!d->attachment)
        return d->report(sql, u"Banco de dados não conectado."_s);
    // The statement is prepared and cached but not executed.
    auto prepared = d->prepared(sql);
    if (!prepared)
        return d->report(sql, prepared.error());
    return (*prepared)->returnsRows();
}

Result<> Database::commit()
{
    Status st;
    try {
        // The retaining form keeps the same transaction handle, which the cached statements and
        // later calls go on using. attach always sets it before a Database exists.
        d->transaction->commitRetaining(&st.wrapper);
    } catch (const FbException &e) {
        return d->report(u"COMMIT"_s, statusText(e.getStatus()));
    }
    return {};
}

Result<> Database::rollback()
{
    Status st;
    try {
        // This undoes work since the last commit and keeps the same transaction open.
        d->transaction->rollbackRetaining(&st.wrapper);
    } catch (const FbException &e) {
        return d->report(u"ROLLBACK"_s, statusText(e.getStatus()));
    }
    return {};
}

void Database::setErrorSink(std::function<void(const QString &, const QString &)> sink)
{
    // The sink receives the statement text, or "COMMIT" or "ROLLBACK", together with the message,
    // for each failure of this connection.
    d->errorSink = std::move(sink);
}

quint64 Database::conflictsSeen() const
{
    return d->conflicts;
}

const ConnectionParams &Database::params() const
{
    return d->params;
}

} // namespace db
