#ifndef TERMINALPROGRESS_H
#define TERMINALPROGRESS_H

#include <QString>

// "checked 12 of 40" on standard error, rewritten in place, only when it is a terminal: piped
// or redirected, standard error holds nothing but failures.
class TerminalProgress
{
public:
    explicit TerminalProgress(const QString &verb);
    ~TerminalProgress();

    void show(int done, int total);
    // Wipes the line, so a failure or the shell's prompt starts on a clean one.
    void clear();

private:
    const QString m_verb;
    const bool m_shown;
    bool m_dirty = false;
};

#endif // TERMINALPROGRESS_H
