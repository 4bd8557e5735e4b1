/*
 * Classifies a statement by its leading words and tells whether a DDL statement's effect is
 * already in the database. Both public functions first run tokenize, which turns the text into
 * upper-cased words and single punctuation tokens tagged with their parenthesis depth; is and
 * nameAt then read them by position. alreadyApplied finds the kind and name after CREATE or DROP,
 * or walks the clauses of ALTER TABLE. It asks the Firebird system tables through objectExists and
 * columnPresent, which share counts, and only ever reads COUNT(*) values.
 */
#include "db/ddlcheck.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace db {

namespace {

// A word of the statement: a keyword or identifier (upper case unless it was quoted), or a
// punctuation character. Comments and string literals are skipped.
struct Token
{
    // Upper case for a plain word, as written for a quoted name, and a lone "'" for a whole string
    // literal, whose content is dropped.
    QString text;
    bool quoted = false;
    // In "ADD (A)" the "(" and ")" both get depth 0 and A gets 1: ")" lowers the depth before it
    // is stored and "(" raises it after.
    int depth = 0; // parentheses open before it
};

QList<Token> tokenize(const QString &sql)
{
    QList<Token> tokens;
    int depth = 0;
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        const QChar c = sql.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c == u'-' && i + 1 < n && sql.at(i + 1) == u'-') {
            while (i < n && sql.at(i) != u'\n')
                ++i;
        } else if (c == u'/' && i + 1 < n && sql.at(i + 1) == u'*') {
            const qsizetype end = sql.indexOf(u"*/"_s, i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == u'\'') {
            ++i;
            while (i < n) {
                // A doubled quote is an escaped quote inside the literal, so the scan steps over
                // the pair; only a lone quote ends it. In 'it''s' it passes "it", skips the pair
                // and stops at the last quote.
                if (sql.at(i) == u'\'' && (i + 1 >= n || sql.at(i + 1) != u'\''))
                    break;
                i += sql.at(i) == u'\'' ? 2 : 1;
            }
            ++i;
            // One placeholder token keeps the positions after the literal countable, and its
            // content can never be taken for a keyword.
            tokens << Token{u"'"_s, false, depth};
        } else if (c == u'"') {
            QString name;
            ++i;
            while (i < n) {
                if (sql.at(i) == u'"') {
                    if (i + 1 < n && sql.at(i + 1) == u'"') {
                        name += u'"';
                        i += 2;
                        continue;
                    }
                    break;
                }
                name += sql.at(i++);
            }
            ++i;
            // The quoted flag keeps a quoted "CREATE" from ever matching a keyword; a doubled
            // double quote becomes one character of the name.
            tokens << Token{name, true, depth};
        } else if (c.isLetterOrNumber() || c == u'_' || c == u'$') {
            const qsizetype start = i;
            while (i < n && (sql.at(i).isLetterOrNumber() || sql.at(i) == u'_' || sql.at(i) == u'$'))
                ++i;
            tokens << Token{sql.mid(start, i - start).toUpper(), false, depth};
        } else {
            if (c == u')')
                --depth;
            tokens << Token{QString(c), false, depth};
            if (c == u'(')
                ++depth;
            ++i;
        }
    }
    return tokens;
}

bool is(const QList<Token> &tokens, qsizetype at, const char16_t *keyword)
{
    return at < tokens.size() && !tokens.at(at).quoted
           && tokens.at(at).text == QString::fromUtf16(keyword);
}

QString nameAt(const QList<Token> &tokens, qsizetype at)
{
    return at < tokens.size() ? tokens.at(at).text : QString();
}

// A missing row gives an invalid QVariant whose toInt is 0, so it reads false; a failing query is
// passed on as an error.
Result<bool> counts(Database &db, const QString &sql, const QVariantList &params)
{
    auto value = db.scalar(sql, params);
    if (!value)
        return fail(value.error());
    return value->toInt() > 0;
}

Result<bool> objectExists(Database &db, const QString &kind, const QString &name)
{
    static const struct
    {
        const char16_t *kind;
        const char16_t *sql;
    } CATALOGUE[] = {
        {u"TABLE", u"SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"},
        {u"VIEW", u"SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"},
        {u"DOMAIN", u"SELECT COUNT(*) FROM RDB$FIELDS WHERE RDB$FIELD_NAME = ?"},
        {u"GENERATOR", u"SELECT COUNT(*) FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = ?"},
        {u"SEQUENCE", u"SELECT COUNT(*) FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = ?"},
        {u"INDEX", u"SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = ?"},
        {u"EXCEPTION", u"SELECT COUNT(*) FROM RDB$EXCEPTIONS WHERE RDB$EXCEPTION_NAME = ?"},
        {u"PROCEDURE", u"SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = ?"},
        {u"TRIGGER", u"SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = ?"},
        {u"ROLE", u"SELECT COUNT(*) FROM RDB$ROLES WHERE RDB$ROLE_NAME = ?"},
        {u"CONSTRAINT",
         u"SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = ?"},
    };
    for (const auto &entry : CATALOGUE) {
        // A kind with no entry, such as FUNCTION, reads as absent without asking the database;
        // TABLE and VIEW share a query because both are rows of RDB$RELATIONS.
        if (kind == QString::fromUtf16(entry.kind))
            return counts(db, QString::fromUtf16(entry.sql), {name});
    }
    return false;
}

Result<bool> columnPresent(Database &db, const QString &table, const QString &column)
{
    return counts(db,
                  u"SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ? AND "
                  u"RDB$FIELD_NAME = ?"_s,
                  {table, column});
}

// The kind word after CREATE / DROP, with the words that may come before it passed over.
qsizetype objectKindAt(const QList<Token> &tokens, qsizetype at, QString &kind)
{
    // Example: CREATE UNIQUE DESCENDING INDEX IX ON T starts at 1, skips UNIQUE and DESCENDING to
    // reach INDEX at 3, and returns 4, where IX sits.
    if (is(tokens, at, u"GLOBAL") && is(tokens, at + 1, u"TEMPORARY"))
        at += 2;
    if (is(tokens, at, u"UNIQUE"))
        ++at;
    if (is(tokens, at, u"ASC") || is(tokens, at, u"ASCENDING") || is(tokens, at, u"DESC")
        || is(tokens, at, u"DESCENDING"))
        ++at;
    kind = nameAt(tokens, at);
    return at + 1;
}

// ALTER TABLE t ADD a ..., ADD b ... / ADD CONSTRAINT c ... / DROP x, DROP CONSTRAINT y: applied
// when every clause is; any other clause means the statement has to run.
Result<bool> alterTableApplied(Database &db, const QList<Token> &tokens)
{
    const QString table = nameAt(tokens, 2);
    if (table.isEmpty())
        return false;
    qsizetype at = 3;
    bool any = false;
    while (at < tokens.size()) {
        const bool add = is(tokens, at, u"ADD");
        const bool drop = is(tokens, at, u"DROP");
        // A clause opening with anything but ADD or DROP at depth 0 makes the statement run.
        if ((!add && !drop) || tokens.at(at).depth != 0)
            return false;
        ++at;
        if (is(tokens, at, u"COLUMN"))
            ++at;
        Result<bool> present = false;
        if (is(tokens, at, u"CONSTRAINT")) {
            present = objectExists(db, u"CONSTRAINT"_s, nameAt(tokens, at + 1));
        } else if (is(tokens, at, u"PRIMARY") || is(tokens, at, u"UNIQUE")
                   || is(tokens, at, u"FOREIGN") || is(tokens, at, u"CHECK")) {
            return false; // an unnamed constraint cannot be looked up
        } else {
            present = columnPresent(db, table, nameAt(tokens, at));
        }
        if (!present)
            return fail(present.error());
        // ADD holds when the column or constraint exists, DROP when it is gone; one clause that
        // does not hold makes the whole statement run. Example: ADD A INTEGER, DROP B with A
        // present and B absent reads true.
        if (*present != add)
            return false;
        any = true;
        // On to the next clause, after the next comma outside parentheses.
        while (at < tokens.size() && !(tokens.at(at).text == u","_s && tokens.at(at).depth == 0))
            ++at;
        ++at;
    }
    // False when no clause follows the table name, as in a bare ALTER TABLE T.
    return any;
}

} // namespace

StatementKind statementKind(const QString &sql)
{
    const QList<Token> tokens = tokenize(sql);
    if (tokens.isEmpty() || (tokens.size() == 1 && tokens.first().text == u";"_s))
        return StatementKind::Empty;
    // A quoted first word is never a keyword; it and a statement opening with "(" or a literal
    // read as Data.
    const QString first = tokens.first().quoted ? QString() : tokens.first().text;
    static const QStringList DDL = {u"CREATE"_s,
                                    u"ALTER"_s,
                                    u"DROP"_s,
                                    u"RECREATE"_s,
                                    u"DECLARE"_s,
                                    u"COMMENT"_s,
                                    u"GRANT"_s,
                                    u"REVOKE"_s};
    if (DDL.contains(first) || (first == u"SET"_s && is(tokens, 1, u"GENERATOR")))
        return StatementKind::Ddl;
    if (first == u"SELECT"_s || first == u"WITH"_s)
        return StatementKind::Query;
    return StatementKind::Data;
}

Result<bool> alreadyApplied(Database &db, const QString &sql)
{
    const QList<Token> tokens = tokenize(sql);
    // Fewer than three tokens cannot hold a verb, a kind and a name, so the statement is run.
    if (tokens.size() < 3)
        return false;
    if (is(tokens, 0, u"CREATE")) {
        if (is(tokens, 1, u"OR"))
            return false; // CREATE OR ALTER runs every time by design
        QString kind;
        const qsizetype at = objectKindAt(tokens, 1, kind);
        return objectExists(db, kind, nameAt(tokens, at));
    }
    if (is(tokens, 0, u"DROP")) {
        QString kind;
        const qsizetype at = objectKindAt(tokens, 1, kind);
        auto present = objectExists(db, kind, nameAt(tokens, at));
        if (!present)
            return present;
        // Only kinds we can look up count as dropped already.
        static const QStringList KNOWN = {u"TABLE"_s,
                                          u"VIEW"_s,
                                          u"DOMAIN"_s,
                                          u"GENERATOR"_s,
                                          u"SEQUENCE"_s,
                                          u"INDEX"_s,
                                          u"EXCEPTION"_s,
                                          u"PROCEDURE"_s,
                                          u"TRIGGER"_s,
                                          u"ROLE"_s};
        // objectExists also reads false for kinds it has no query for, so without this list a DROP
        // of such an object would count as done and be passed over; CONSTRAINT is left out.
        return KNOWN.contains(kind) && !*present;
    }
    // Only ALTER TABLE is checked; any other ALTER, and every data or query statement, reads
    // false.
    if (is(tokens, 0, u"ALTER") && is(tokens, 1, u"TABLE"))
        return alterTableApplied(db, tokens);
    return false;
}

} // namespace db
