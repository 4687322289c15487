/*
 * Keeps what is known of a row under a serial stored in the row's ID cell, so that it still fits
 * after rows above have gone. Queueing a row opens it to progress reports, and its result or the
 * end of the batch closes it again. When the bar changes, the status cell is repainted and the
 * change signalled. The model's notice of a removal drops the row's state and preview together.
 */
#include "rowstates.h"

#include "imagetable.h"

#include <QSet>
#include <QTableWidget>

using namespace ImageTable;

namespace {

// Some hundreds of pictures; a row beyond that is decoded again when it is next hovered.
constexpr int kKeptPreviewBytes = 64 * 1024 * 1024;

} // namespace

RowStates::RowStates(QTableWidget *table) : QObject(table), table(table)
{
    previews.setMaxCost(kKeptPreviewBytes);
    // The notice before the removal is needed: forget() reads the serials from the cells, which no
    // longer exist once the rows are gone.
    connect(table->model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
        [this](const QModelIndex &, int first, int last) { forget(first, last); });
}

int RowStates::add(int row)
{
    const int serial = nextSerial++;
    table->item(row, IdColumn)->setData(SerialRole, serial);
    State state;
    // The persistent index follows its row: when row 0 is removed, a row added at 5 is found at 4.
    state.where = QPersistentModelIndex(table->model()->index(row, IdColumn));
    states.insert(serial, state);
    return serial;
}

int RowStates::serialOf(int row) const
{
    const QTableWidgetItem *id = table->item(row, IdColumn);
    return id ? id->data(SerialRole).toInt() : -1;
}

int RowStates::rowOf(int serial) const
{
    const auto it = states.constFind(serial);
    return it != states.constEnd() && it->where.isValid() ? it->where.row() : -1;
}

void RowStates::markQueued(int serial)
{
    const auto it = states.find(serial);
    if (it != states.end())
        it->awaitingResult = true;
}

void RowStates::resultCame(int serial)
{
    const auto it = states.find(serial);
    if (it == states.end())
        return;
    it->awaitingResult = false;
    clearProgress(*it);
}

void RowStates::batchEnded()
{
    for (auto it = states.begin(); it != states.end(); ++it) {
        it->awaitingResult = false;
        clearProgress(*it);
    }
}

void RowStates::setProgress(int serial, int percent)
{
    const auto it = states.find(serial);
    // A report that comes after the row's result, or for a row now gone, shows nothing.
    if (it == states.end() || !it->awaitingResult || it->progress == percent)
        return;
    it->progress = percent;
    // The index is still valid here, as forget() drops the state before its row goes.
    const int row = it->where.row();
    table->update(table->model()->index(row, StatusColumn));
    emit progressChanged(row);
}

std::optional<int> RowStates::progressAt(int row) const
{
    const auto it = states.constFind(serialOf(row));
    return it != states.constEnd() ? it->progress : std::nullopt;
}

void RowStates::clearProgress(State &state)
{
    // Rows without a bar are left alone, so the end of a batch repaints and signals only those
    // that showed one.
    if (!state.progress)
        return;
    state.progress.reset();
    const int row = state.where.row();
    table->update(table->model()->index(row, StatusColumn));
    emit progressChanged(row);
}

bool RowStates::startDecoding(int serial)
{
    const auto it = states.find(serial);
    if (it == states.end() || it->decoding)
        return false;
    it->decoding = true;
    return true;
}

// Ends what startDecoding() began; a second call for the same decoding returns false as well.
bool RowStates::finishDecoding(int serial)
{
    const auto it = states.find(serial);
    if (it == states.end() || !it->decoding)
        return false;
    it->decoding = false;
    return true;
}

void RowStates::keepPreview(int serial, const QString &html)
{
    // A removed row gets no preview, since nothing would drop it later. The cache owns the string
    // and discards the least recently used ones beyond its bound. At two bytes a character, a
    // tooltip of 100,000 characters costs 200,000, so about 335 of them fit.
    if (states.contains(serial))
        previews.insert(serial, new QString(html), qMax(1, int(html.size() * sizeof(QChar))));
}

// The cache keeps ownership, so the pointer must not be held across a later keepPreview() or the
// removal of a row.
const QString *RowStates::preview(int serial) const
{
    return previews.object(serial);
}

// Counts the union of both containers, so a preview left without its state would show up here.
int RowStates::count() const
{
    QSet<int> serials;
    for (auto it = states.constBegin(); it != states.constEnd(); ++it)
        serials.insert(it.key());
    const QList<int> previewed = previews.keys();
    for (int serial : previewed)
        serials.insert(serial);
    return serials.size();
}

void RowStates::forget(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        const int serial = serialOf(row);
        states.remove(serial);
        previews.remove(serial);
    }
}
