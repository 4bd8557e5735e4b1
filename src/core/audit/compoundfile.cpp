/*
 * Reads an OLE2 compound file held in memory. parse checks the header and gathers the FAT from the
 * header and the DIFAT chain. It then reads the directory entries and, when there is a mini FAT,
 * the mini stream held by the root entry. stream finds an entry by name and follows its sector
 * chain through the FAT, or through the mini FAT for streams below the cutoff. Sector indices are
 * checked against the buffer and table sizes, and every failure returns a Portuguese message
 * saying the file is damaged.
 */
#include "audit/compoundfile.h"

#include <QtEndian>

using namespace Qt::StringLiterals;

namespace audit {

namespace {

constexpr quint32 END_OF_CHAIN = 0xFFFFFFFE;
constexpr quint32 MAX_REGULAR_SECTOR = 0xFFFFFFFA;
constexpr int HEADER_SIZE = 512;
constexpr int HEADER_DIFAT_ENTRIES = 109;
constexpr int DIRECTORY_ENTRY_SIZE = 128;
constexpr int MINI_SECTOR_SIZE = 64;
constexpr int STREAM = 2;
constexpr int ROOT = 5;

const char SIGNATURE[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Little-endian read. The caller must keep at + 4 within b.
quint32 u32(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

quint16 u16(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

QString damaged(const QString &what)
{
    return u"O arquivo está danificado (%1)."_s.arg(what);
}

} // namespace

bool CompoundFile::hasSignature(const QByteArray &head)
{
    return head.startsWith(QByteArray(SIGNATURE, 8));
}

Result<CompoundFile> CompoundFile::parse(QByteArray bytes)
{
    // The whole 512-byte header must be present before any of its fields is read.
    if (bytes.size() < HEADER_SIZE || !hasSignature(bytes))
        return fail(damaged(u"cabeçalho OLE2 incompleto"_s));
    CompoundFile file;
    const int shift = u16(bytes, 0x1E);
    // A shift of 9 gives 512-byte sectors, and a shift of 12 gives 4096-byte sectors.
    if (shift != 9 && shift != 12)
        return fail(damaged(u"tamanho de setor inválido"_s));
    file.m_sectorSize = 1 << shift;
    file.m_miniCutoff = u32(bytes, 0x38);
    const quint32 fatSectors = u32(bytes, 0x2C);
    const quint32 firstDirectory = u32(bytes, 0x30);
    const quint32 firstMiniFat = u32(bytes, 0x3C);
    const quint32 miniFatSectors = u32(bytes, 0x40);
    quint32 difatSector = u32(bytes, 0x44);
    const quint32 difatSectors = u32(bytes, 0x48);

    // This is the most sectors the file can hold, with the header counted as one. For example, 512
    // + 3×512 bytes gives 4. FAT and DIFAT counts above it are refused before any loop uses them.
    const qsizetype sectorCount = (bytes.size() - HEADER_SIZE) / file.m_sectorSize + 1;
    if (fatSectors > static_cast<quint32>(sectorCount)
        || difatSectors > static_cast<quint32>(sectorCount))
        return fail(damaged(u"tabela de alocação inválida"_s));
    file.m_bytes = std::move(bytes);
    const QByteArray &b = file.m_bytes;
    // Sector n comes after a header slot one sector long, so with 512-byte sectors sector 2 starts
    // at 1536. The lambda returns -1 for values above MAX_REGULAR_SECTOR or for a sector that runs
    // past the end.
    const auto sectorOffset = [&](quint32 sector) -> qsizetype {
        const qsizetype offset = (static_cast<qsizetype>(sector) + 1) * file.m_sectorSize;
        return sector <= MAX_REGULAR_SECTOR && offset + file.m_sectorSize <= b.size() ? offset : -1;
    };

    // The FAT's own sectors: 109 in the header, the rest in the DIFAT chain.
    QVector<quint32> fatList;
    for (int i = 0; i < HEADER_DIFAT_ENTRIES && static_cast<quint32>(fatList.size()) < fatSectors;
         ++i)
        fatList.append(u32(b, 0x4C + 4 * i));
    // Each DIFAT sector holds sectorSize/4 - 1 FAT sector numbers (127 for 512 bytes), and its
    // last four bytes give the next DIFAT sector.
    const int perDifat = file.m_sectorSize / 4 - 1;
    for (quint32 n = 0; n < difatSectors && static_cast<quint32>(fatList.size()) < fatSectors; ++n) {
        const qsizetype offset = sectorOffset(difatSector);
        if (offset < 0)
            return fail(damaged(u"DIFAT fora do arquivo"_s));
        for (int i = 0; i < perDifat && static_cast<quint32>(fatList.size()) < fatSectors; ++i)
            fatList.append(u32(b, offset + 4 * i));
        difatSector = u32(b, offset + 4 * perDifat);
    }
    for (quint32 sector : std::as_const(fatList)) {
        const qsizetype offset = sectorOffset(sector);
        if (offset < 0)
            return fail(damaged(u"setor da FAT fora do arquivo"_s));
        // Each FAT sector adds sectorSize/4 entries, and m_fat maps each sector to the next one in
        // its chain.
        for (int i = 0; i < file.m_sectorSize / 4; ++i)
            file.m_fat.append(u32(b, offset + 4 * i));
    }

    // A size of 0 reads the whole chain, up to END_OF_CHAIN.
    auto directory = file.chain(firstDirectory, 0);
    if (!directory)
        return fail(directory.error());
    for (qsizetype at = 0; at + DIRECTORY_ENTRY_SIZE <= directory->size();
         at += DIRECTORY_ENTRY_SIZE) {
        Entry e;
        // The length at 0x40 counts bytes, including the terminating null, so 12 bytes give 5
        // UTF-16 characters. It is capped at the 64-byte name area.
        const int nameBytes = qMin<int>(u16(*directory, at + 0x40), 64);
        e.name = QString::fromUtf16(reinterpret_cast<const char16_t *>(directory->constData() + at),
                                    qMax(0, nameBytes / 2 - 1));
        e.type = static_cast<unsigned char>(directory->at(at + 0x42));
        e.start = u32(*directory, at + 0x74);
        e.size = qFromLittleEndian<quint64>(directory->constData() + at + 0x78);
        // When the 16-bit header field at 0x1A is 3, only the low 32 bits of the size are kept.
        if (u16(b, 0x1A) == 3)
            e.size &= 0xFFFFFFFFu;
        file.m_entries.append(e);
    }
    // Entry 0 must be the root, because its start and size locate the mini stream.
    if (file.m_entries.isEmpty() || file.m_entries.first().type != ROOT)
        return fail(damaged(u"diretório sem raiz"_s));

    if (miniFatSectors > 0) {
        auto miniFat = file.chain(firstMiniFat, 0);
        if (!miniFat)
            return fail(miniFat.error());
        for (qsizetype at = 0; at + 4 <= miniFat->size(); at += 4)
            file.m_miniFat.append(u32(*miniFat, at));
        const Entry &root = file.m_entries.first();
        auto mini = file.chain(root.start, root.size);
        if (!mini)
            return fail(mini.error());
        file.m_miniStream = *mini;
    }
    return file;
}

Result<QByteArray> CompoundFile::chain(quint32 start, quint64 size) const
{
    QByteArray out;
    quint32 sector = start;
    qsizetype steps = 0;
    while (sector != END_OF_CHAIN) {
        const qsizetype offset = (static_cast<qsizetype>(sector) + 1) * m_sectorSize;
        // Refuses special sector values, indices past the FAT, sectors beyond the buffer, and more
        // steps than there are FAT entries, which ends a chain that loops.
        if (sector > MAX_REGULAR_SECTOR || sector >= static_cast<quint32>(m_fat.size())
            || offset + m_sectorSize > m_bytes.size() || ++steps > m_fat.size())
            return fail(damaged(u"cadeia de setores inválida"_s));
        out.append(m_bytes.constData() + offset, m_sectorSize);
        // With a declared size, reading stops once enough sectors are gathered, and the tail of
        // the last sector is cut off below.
        if (size > 0 && static_cast<quint64>(out.size()) >= size)
            break;
        sector = m_fat.at(sector);
    }
    if (size > 0) {
        if (static_cast<quint64>(out.size()) < size)
            return fail(damaged(u"fluxo menor que o declarado"_s));
        out.truncate(static_cast<qsizetype>(size));
    }
    return out;
}

Result<QByteArray> CompoundFile::miniChain(quint32 start, quint64 size) const
{
    QByteArray out;
    quint32 sector = start;
    qsizetype steps = 0;
    while (sector != END_OF_CHAIN && static_cast<quint64>(out.size()) < size) {
        // Mini sectors are 64-byte blocks counted from the start of the mini stream, with no
        // header offset.
        const qsizetype offset = static_cast<qsizetype>(sector) * MINI_SECTOR_SIZE;
        if (sector >= static_cast<quint32>(m_miniFat.size())
            || offset + MINI_SECTOR_SIZE > m_miniStream.size() || ++steps > m_miniFat.size())
            return fail(damaged(u"cadeia de mini-setores inválida"_s));
        out.append(m_miniStream.constData() + offset, MINI_SECTOR_SIZE);
        sector = m_miniFat.at(sector);
    }
    if (static_cast<quint64>(out.size()) < size)
        return fail(damaged(u"fluxo menor que o declarado"_s));
    out.truncate(static_cast<qsizetype>(size));
    return out;
}

QStringList CompoundFile::streamNames() const
{
    QStringList names;
    for (const Entry &e : m_entries) {
        if (e.type == STREAM)
            names << e.name;
    }
    return names;
}

bool CompoundFile::hasStream(const QString &name) const
{
    // Names are matched ignoring case, as in stream().
    return streamNames().contains(name, Qt::CaseInsensitive);
}

Result<QByteArray> CompoundFile::stream(const QString &name) const
{
    for (const Entry &e : m_entries) {
        if (e.type != STREAM || e.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // An empty stream returns at once, without walking any chain.
        if (e.size == 0)
            return QByteArray();
        // Streams smaller than the header's cutoff live in the mini stream. When several entries
        // match the name, the first one wins.
        return e.size < m_miniCutoff ? miniChain(e.start, e.size) : chain(e.start, e.size);
    }
    return fail(u"O arquivo não contém o fluxo \"%1\"."_s.arg(name));
}

} // namespace audit
