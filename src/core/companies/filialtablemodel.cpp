/*
 * Keeps each branch row as an Entry holding the edited values, the last stored values and the
 * stored key, and shows one extra line after the entries for adding a branch. setData and
 * setSerial only change the entry and mark it dirty. submitRow writes one row through GravarFilial
 * and replaces it with what the database returns. revertRow goes back to the stored values, or
 * drops a row that was never stored. The codes of a stored row are locked both in flags and in
 * setData.
 */
#include "companies/filialtablemodel.h"

using namespace Qt::StringLiterals;

namespace companies {

namespace {

// Returns an empty text for a missing code, so an unset matriz or branch shows as a blank cell.
QString text(const std::optional<int> &value)
{
    return value ? QString::number(*value) : QString();
}

} // namespace

QStringList FilialTableModel::statusTexts()
{
    return {u"ATIVO"_s, u"INATIVO"_s, u"CONTRATO ENCERRADO"_s, u"EXTINTA"_s};
}

QString FilialTableModel::newRowText()
{
    return u"Clique aqui para adicionar uma nova empresa"_s;
}

Result<> FilialTableModel::load(db::Database &db)
{
    auto rows = CarregarFiliais(db);
    if (!rows)
        return fail(rows.error());
    beginResetModel();
    m_entries.clear();
    // Loaded rows get a stored key, so isNew is false for them; a missing code becomes 0 in that
    // key.
    for (const Filial &f : *rows)
        m_entries << Entry{f,
                           f,
                           FilialKey{f.codigoEmpresa.value_or(0), f.codigo.value_or(0)},
                           false};
    endResetModel();
    return {};
}

int FilialTableModel::rowCount(const QModelIndex &parent) const
{
    // Returns one more than the entries, because the last row is the new-row line.
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size()) + 1;
}

int FilialTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FilialTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    // The new-row line only shows its hint text, and only in the first column.
    if (isNewRowLine(index.row())) {
        if (role == Qt::DisplayRole && index.column() == 0)
            return newRowText();
        return {};
    }
    const Filial &f = m_entries.at(index.row()).data;
    if (index.column() == ColumnVisivel) {
        if (role == Qt::CheckStateRole)
            return f.isVisible() ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    const bool display = role == Qt::DisplayRole;
    if (!display && role != Qt::EditRole)
        return {};
    switch (index.column()) {
    case ColumnMatriz:
        return text(f.codigoEmpresa);
    case ColumnCodigo:
        return text(f.codigo);
    case ColumnCnpj:
        return f.cnpj;
    case ColumnNome:
        return f.nome;
    case ColumnFantasia:
        return f.fantasia;
    case ColumnUf:
        return f.uf;
    case ColumnStatus:
        if (!f.statusEmpresa)
            return {};
        // Display shows the label while edit gives the number, e.g. status 2 shows CONTRATO
        // ENCERRADO and an editor gets 2. A loaded status outside 0..3 shows as empty text, since
        // QStringList::value returns a default.
        return display ? QVariant(statusTexts().value(*f.statusEmpresa))
                       : QVariant(*f.statusEmpresa);
    case ColumnCertificado:
        return f.serialCertificado;
    case ColumnSenha:
        // The password is never displayed; only an editor in password mode gets the text.
        if (display)
            return f.senhaCertificado.isEmpty() ? QString() : u"******"_s;
        return f.senhaCertificado;
    default:
        return {};
    }
}

bool FilialTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || isNewRowLine(index.row()))
        return false;
    Filial &f = m_entries[index.row()].data;
    if (index.column() == ColumnVisivel) {
        if (role != Qt::CheckStateRole)
            return false;
        // Checking the box stores 1 in statusDownloadXml; unchecking it stores 0.
        f.statusDownloadXml = value.toInt() == Qt::Checked ? 1 : 0;
        markChanged(index.row(), index.column());
        return true;
    }
    if (role != Qt::EditRole)
        return false;
    const QString v = value.toString();
    switch (index.column()) {
    case ColumnMatriz: {
        // Refusing here as well as in flags keeps a programmatic setData from changing a stored
        // row's codes.
        if (!isNew(index.row()))
            return false; // a saved branch keeps its codes
        // A blank matriz leaves the code empty, so GravarFilial creates a head company on save.
        if (v.trimmed().isEmpty()) {
            f.codigoEmpresa.reset();
            break;
        }
        bool ok = false;
        const int code = v.trimmed().toInt(&ok);
        if (!ok || code <= 0)
            return false;
        f.codigoEmpresa = code;
        break;
    }
    case ColumnCnpj:
        // The CNPJ and UF are kept as typed; GravarFilial validates and normalizes them at save.
        f.cnpj = v;
        break;
    case ColumnNome:
        f.nome = v.left(NOME_SIZE);
        break;
    case ColumnFantasia:
        f.fantasia = v.left(FANTASIA_SIZE);
        break;
    case ColumnUf:
        f.uf = v;
        break;
    case ColumnStatus: {
        // A null value clears the status; any other value must be an index into statusTexts, 0 to
        // 3.
        if (value.isNull()) {
            f.statusEmpresa.reset();
            break;
        }
        bool ok = false;
        const int status = value.toInt(&ok);
        if (!ok || status < 0 || status >= statusTexts().size())
            return false;
        f.statusEmpresa = status;
        break;
    }
    case ColumnSenha:
        f.senhaCertificado = v.left(SENHA_SIZE);
        break;
    default:
        return false;
    }
    markChanged(index.row(), index.column());
    return true;
}

Qt::ItemFlags FilialTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags base = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (isNewRowLine(index.row()))
        return base;
    switch (index.column()) {
    case ColumnMatriz:
        // The codes of a saved branch are its identity: a new code means a new branch.
        return isNew(index.row()) ? base | Qt::ItemIsEditable : base;
    case ColumnCodigo:
    case ColumnCertificado: // filled through the certificate selection
        return base;
    case ColumnVisivel:
        return base | Qt::ItemIsUserCheckable;
    default:
        return base | Qt::ItemIsEditable;
    }
}

QVariant FilialTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const QStringList captions = {u"Matriz"_s,
                                         u"Código Filial"_s,
                                         u"CNPJ"_s,
                                         u"Nome"_s,
                                         u"Fantasia"_s,
                                         u"UF"_s,
                                         u"Status"_s,
                                         u"Certificado Digital"_s,
                                         u"Senha Certficado"_s,
                                         u"Visível"_s};
    return captions.value(section);
}

int FilialTableModel::appendNewRow()
{
    const int row = static_cast<int>(m_entries.size());
    beginInsertRows({}, row, row);
    Filial f;
    // A new branch starts as status 0 (ATIVO) and visible (1). It has no stored key, so isNew is
    // true and its matriz stays editable.
    f.statusEmpresa = 0;
    f.statusDownloadXml = 1;
    m_entries << Entry{f, f, std::nullopt, true};
    endInsertRows();
    return row;
}

bool FilialTableModel::isDirty(int row) const
{
    return row >= 0 && row < m_entries.size() && m_entries.at(row).dirty;
}

bool FilialTableModel::isNew(int row) const
{
    // New means never stored, i.e. the entry has no key yet; rows out of range are not new.
    return row >= 0 && row < m_entries.size() && !m_entries.at(row).original;
}

void FilialTableModel::setSerial(int row, const QString &serial)
{
    if (row < 0 || row >= m_entries.size())
        return;
    m_entries[row].data.serialCertificado = serial.left(SERIAL_SIZE);
    markChanged(row, ColumnCertificado);
}

void FilialTableModel::markChanged(int row, int column)
{
    // Only the edited cell is signalled. The dirty flag is what submitRow checks before it writes.
    m_entries[row].dirty = true;
    const QModelIndex changed = index(row, column);
    Q_EMIT dataChanged(changed, changed);
}

SaveResult FilialTableModel::submitRow(db::Database &db, int row)
{
    // row must index an entry, not the new-row line.
    Entry &entry = m_entries[row];
    // A clean row is returned as it is, without touching the database.
    if (!entry.dirty)
        return entry.data;
    auto stored = GravarFilial(db, entry.data, entry.original);
    // On failure the entry stays dirty with the user's edits, so they can be corrected and
    // resubmitted.
    if (!stored)
        return stored;
    entry.data = *stored;
    entry.saved = *stored;
    // From now on the row has a key, so its codes are locked and later saves update it rather than
    // insert it.
    entry.original = FilialKey{stored->codigoEmpresa.value_or(0), stored->codigo.value_or(0)};
    entry.dirty = false;
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
    return stored;
}

void FilialTableModel::revertRow(int row)
{
    if (row < 0 || row >= m_entries.size())
        return;
    // A row that was never stored has nothing to go back to, so it is removed.
    if (!m_entries.at(row).original) {
        beginRemoveRows({}, row, row);
        m_entries.removeAt(row);
        endRemoveRows();
        return;
    }
    Entry &entry = m_entries[row];
    // A stored row goes back to the values of its last load or save.
    entry.data = entry.saved;
    entry.dirty = false;
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

} // namespace companies
