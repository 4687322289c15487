#ifndef WINDOWDRIVER_H
#define WINDOWDRIVER_H

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <Qt>

#include <optional>

class MabrexPic;
class QComboBox;
class QMenu;
class QPushButton;
class QTableWidget;
class QWidget;
class RowStates;

// Reaches the window's widgets the way a user sees them, and works them for real.
namespace WindowDriver {

QTableWidget *table(const MabrexPic &window);
// The button showing `text` among the children of `parent` (the window or one of its dialogs).
QPushButton *button(const QWidget &parent, const QString &text);
QComboBox *hostBox(const MabrexPic &window, int row);
// The cell's text; a null string when the cell has no item.
QString cell(const MabrexPic &window, int row, int column);

// Clicks "添加图片" and picks `path` in the real file dialog.
void addImage(MabrexPic &window, const QString &path);
// Opens the table's context menu and chooses `entry` (empty: dismisses it with Escape).
void chooseFromMenu(MabrexPic &window, const QString &entry);
// Selects `row` as a click on it does.
void selectRow(MabrexPic &window, int row);

// Waits, bounded, until the batch is over: the button is back and the worker released.
bool waitForBatchEnd(MabrexPic &window, int timeoutMs = 120000);
// Presses "上传图片" and waits for the batch to end.
bool runBatch(MabrexPic &window, int timeoutMs = 120000);
// The status column, top to bottom.
QStringList statuses(const MabrexPic &window);
// The percentage the bar in the row's status cell shows, as the cell is drawn; nothing when it
// shows no bar.
std::optional<int> progressBar(const MabrexPic &window, int row);
// What the window keeps of its rows; its progressChanged tells when a bar changes.
RowStates *rowStates(const MabrexPic &window);

// Drags `urls` onto `target` (any widget of the window) as a file manager does, which offers
// to copy or move; whether the window takes the drag as a copy.
bool dragEnter(QWidget *target, const QList<QUrl> &urls);
// Drags `urls` onto `target`, moves over it and drops them there; whether the drop was taken as
// a copy.
bool dropFiles(QWidget *target, const QList<QUrl> &urls);
QList<QUrl> fileUrls(const QStringList &paths);

// Rests the pointer on a cell, as the toolkit reports it when the pointer stops: the cell's
// tooltip, if any, is then shown (read it with QToolTip::text()).
void hoverCell(MabrexPic &window, int row, int column);

} // namespace WindowDriver

#endif // WINDOWDRIVER_H
