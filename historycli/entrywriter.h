#ifndef ENTRYWRITER_H
#define ENTRYWRITER_H

#include "upload/linkformat.h"
#include "history/historyentry.h"

#include <QString>

#include <optional>

// Writes history entries to standard output, one a line, in the chosen format: quorbel-upload's
// formats, or (without one) the time, host, state, name and link separated by tabs. Lines are
// written in blocks, so a long listing costs few writes; every write is checked.
class EntryWriter
{
public:
    explicit EntryWriter(const std::optional<LinkFormat> &format);

    // False once standard output could not be written (reported once).
    bool write(const HistoryEntry &entry);
    bool finish();

    // The JSON object of an entry, for the json format.
    static QString jsonLine(const HistoryEntry &entry);
    static QString textLine(const HistoryEntry &entry);
    // The line of an entry in this writer's format (not the default one).
    QString linkOf(const HistoryEntry &entry) const
    {
        return m_format->linkLine(entry.path, entry.host, entry.link, entry.locationRemoved);
    }

private:
    static constexpr int kBlockChars = 64 * 1024;

    std::optional<LinkFormat> m_format;
    QString m_block;
};

#endif // ENTRYWRITER_H
