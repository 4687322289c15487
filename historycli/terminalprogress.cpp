/*
 * Keeps one progress line on a terminal and remembers whether it is there to be wiped.
 */
#include "terminalprogress.h"

#include "cli/console.h"

#include <cstdio>

TerminalProgress::TerminalProgress(const QString &verb)
    : m_verb(verb), m_shown(Console::stderrIsTerminal())
{ }

TerminalProgress::~TerminalProgress()
{
    clear();
}

void TerminalProgress::show(int done, int total)
{
    if (!m_shown)
        return;
    // The line is erased before it is rewritten, or a shorter text would leave the end of a longer
    // one.
    const QByteArray line
        = QStringLiteral("\r\x1b[K%1 %2 of %3").arg(m_verb).arg(done).arg(total).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    m_dirty = true;
}

void TerminalProgress::clear()
{
    if (!m_dirty)
        return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    m_dirty = false;
}
