#ifndef UPLOADJOB_H
#define UPLOADJOB_H

#include <QString>

// What one table row contributes to a batch.
struct UploadJob
{
    QString file; // full path of the image
    QString filetype; // host code sent as apitype
    int rows = -1; // the row's identity in the table, handed back with the reply
};

#endif // UPLOADJOB_H
