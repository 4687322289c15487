#ifndef UPLOADOUTCOME_H
#define UPLOADOUTCOME_H

#include "uploadfailure.h"

#include <QVariantMap>

// What one request came to: the reply's JSON object, or why there was none.
struct UploadOutcome
{
    QVariantMap reply; // empty when no usable reply came
    UploadFailure failure = UploadFailure::None; // None exactly when a JSON object came
    bool locationRemoved = false; // the photo's location was taken out of what was sent

    bool hasReply() const { return failure == UploadFailure::None; }
};

#endif // UPLOADOUTCOME_H
