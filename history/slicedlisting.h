#ifndef SLICEDLISTING_H
#define SLICEDLISTING_H

#include "historyquery.h"

#include <QByteArray>
#include <QString>

#include <functional>

class HistoryStore;

// A long listing read on a few threads at once: the ids are cut into slices, each thread takes
// the next slice with a store of its own, and the slices' texts come back in order, newest
// first. Only a few slices wait at once, so memory stays flat on any history. A listing spends
// its time in the database driver, one value at a time; the threads share that out.
namespace SlicedListing {

// What a thread makes of one slice (`slice` is the query with its id range set; at most `limit`
// entries, -1 for all): its text, and how many entries the text holds. False on a failure, with
// `store.errorText()` saying why.
using MakeSlice = std::function<bool(HistoryStore &store, const HistoryQuery &slice, qint64 limit,
    QByteArray *text, qint64 *entries)>;
// Each slice's text in order; false to stop.
using TakeSlice = std::function<bool(const QByteArray &text, qint64 entries)>;

// Runs the listing of `query` over the history at `path`, whose ids `store` (already open, on
// this thread) gives. Stops once `limit` entries were taken (-1: never). False, with `*error`
// set, when a slice could not be read; a stop asked by `take` is not a failure.
bool run(HistoryStore &store, const HistoryQuery &query, qint64 limit, const MakeSlice &make,
    const TakeSlice &take, QString *error);

} // namespace SlicedListing

#endif // SLICEDLISTING_H
