#ifndef HISTORYENTRY_H
#define HISTORYENTRY_H

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>

// What the last check of a link found.
enum class CheckState {
    Unchecked = 0,
    Alive = 1,
    Dead = 2, // the host answered: gone, or no longer the picture that was sent
    Unreachable = 3, // the host could not be reached at all; says nothing about the link
};

// One upload that got a link. Times are UTC.
struct HistoryEntry
{
    qint64 id = 0; // 0 until recorded
    QDateTime time;
    QString path; // absolute, as it was when sent
    QString name;
    qint64 size = -1;
    QDateTime mtime;
    QByteArray sha256; // 32 bytes of the bytes sent (location removed); empty when unknown
    QString host; // host code
    QString link;
    bool locationRemoved = false;
    QString program; // "quorbel", "quorbel-upload", "quorbel-history"
    CheckState check = CheckState::Unchecked;
    QDateTime checkedAt; // invalid while unchecked
    qint64 predecessor = 0; // the entry whose dead link this one replaced; 0: none
    qint64 successor = 0; // the oldest entry that replaced this one; 0: none
};
Q_DECLARE_METATYPE(HistoryEntry)

namespace CheckStates {
// "unchecked", "alive", "dead", "unreachable": the words of the command line and JSON.
QString word(CheckState state);
} // namespace CheckStates

#endif // HISTORYENTRY_H
