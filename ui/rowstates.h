#ifndef ROWSTATES_H
#define ROWSTATES_H

#include <QCache>
#include <QHash>
#include <QObject>
#include <QPersistentModelIndex>
#include <QString>

#include <optional>

class QTableWidget;

// What the window keeps of each row beyond its cells, by the row's serial: where the row is
// now, whether its upload awaits a result, how far the body has gone, its preview. A removed
// row is forgotten here, in one go, and nowhere else.
class RowStates : public QObject
{
    Q_OBJECT

public:
    explicit RowStates(QTableWidget *table);

    // Gives the row just inserted at `row` (its ID item set) a serial of its own.
    int add(int row);
    // -1 when the row has none.
    int serialOf(int row) const;
    // The row that has `serial` now, however rows above it moved; -1 when it is gone.
    int rowOf(int serial) const;

    // Queued in the running batch: progress counts for it until its result comes.
    void markQueued(int serial);
    // Its result came; no later progress of that job is drawn.
    void resultCame(int serial);
    // The batch is over: no row awaits a result.
    void batchEnded();
    // Percent of the body sent, for a row awaiting its result only.
    void setProgress(int serial, int percent);
    // The bar the row's status cell shows; nothing when it shows none.
    std::optional<int> progressAt(int row) const;

    // False when the row is gone or a decoding for it is on its way already.
    bool startDecoding(int serial);
    // False when the row is gone meanwhile: its picture is not wanted.
    bool finishDecoding(int serial);
    void keepPreview(int serial, const QString &html);
    // The tooltip kept for the row; null when there is none (yet, or no longer).
    const QString *preview(int serial) const;

    // How many serials anything at all is kept for; the rows of the table, no more.
    int count() const;

signals:
    void progressChanged(int row);

private:
    struct State
    {
        QPersistentModelIndex where; // the row's ID cell
        bool awaitingResult = false;
        std::optional<int> progress;
        bool decoding = false;
    };

    void forget(int first, int last);
    void clearProgress(State &state);

    QTableWidget *table;
    QHash<int, State> states;
    // Apart from the states: bounded by their size, so many rows cost little.
    QCache<int, QString> previews;
    int nextSerial = 1;
};

#endif // ROWSTATES_H
