#ifndef SAMEFILE_H
#define SAMEFILE_H

class QFile;

// Whether two open files are the same file on disk (the same inode, or on Windows the same
// file index on the same volume), however each was opened. False if either is not open.
bool isSameFile(const QFile &a, const QFile &b);

#endif // SAMEFILE_H
