#ifndef PATCHEDDEVICE_H
#define PATCHEDDEVICE_H

#include "locationscrubber.h"

#include <QIODevice>

// A file as it will be sent: another device's bytes with the patches in place, for walking
// what is sent once more before saying that its location is gone.
class PatchedDevice : public QIODevice
{
public:
    PatchedDevice(QIODevice &file, const QVector<BytePatch> &patches);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_file.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice &m_file;
    const QVector<BytePatch> &m_patches;
};

#endif // PATCHEDDEVICE_H
