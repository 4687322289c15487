/*
 * Turns history entries into lines and gathers them in one text block, which goes to standard
 * output when it has grown large enough. write() adds an entry and finish() sends what is left, so
 * a listing has to end with finish() or its last lines are lost.
 */
#include "entrywriter.h"

#include "cli/output.h"
#include "upload/escapedtext.h"

#include <QJsonDocument>
#include <QJsonObject>

EntryWriter::EntryWriter(const std::optional<LinkFormat> &format) : m_format(format)
{
    m_block.reserve(kBlockChars + 4096);
}

QString EntryWriter::jsonLine(const HistoryEntry &e)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), e.id);
    o.insert(QStringLiteral("time"), e.time.toUTC().toString(Qt::ISODate));
    o.insert(QStringLiteral("file"), e.path);
    o.insert(QStringLiteral("name"), e.name);
    o.insert(QStringLiteral("size"), e.size);
    o.insert(QStringLiteral("sha256"), QString::fromLatin1(e.sha256.toHex()));
    o.insert(QStringLiteral("host"), e.host);
    o.insert(QStringLiteral("link"), e.link);
    o.insert(QStringLiteral("location_removed"), e.locationRemoved);
    o.insert(QStringLiteral("program"), e.program);
    o.insert(QStringLiteral("state"), CheckStates::word(e.check));
    // The key is left out for an entry that was never checked, so readers of the JSON must not
    // expect it.
    if (e.checkedAt.isValid())
        o.insert(QStringLiteral("checked"), e.checkedAt.toUTC().toString(Qt::ISODate));
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The time is local here, while jsonLine() gives it in UTC.
QString EntryWriter::textLine(const HistoryEntry &e)
{
    const QChar tab = QLatin1Char('\t');
    return e.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + tab + e.host + tab
        + CheckStates::word(e.check) + tab + escapeControls(e.name) + tab + escapeControls(e.link);
}

bool EntryWriter::write(const HistoryEntry &e)
{
    if (!m_format)
        m_block += textLine(e);
    else if (m_format->kind() == LinkFormat::Json)
        m_block += jsonLine(e);
    else
        m_block += m_format->linkLine(e.path, e.host, e.link, e.locationRemoved);
    m_block += QLatin1Char('\n');
    // The size is tested after the line was added, so a line is never split between blocks. Until
    // the block is full, the result only tells whether output failed earlier.
    if (m_block.size() < kBlockChars)
        return !Output::failed();
    const bool written = Output::text(m_block);
    // Emptied even after a failed write, so that finish() does not send the same text again.
    m_block.clear();
    return written;
}

bool EntryWriter::finish()
{
    const bool written = m_block.isEmpty() || Output::text(m_block);
    m_block.clear();
    return written;
}
