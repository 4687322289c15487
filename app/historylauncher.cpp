#include "historylauncher.h"

#include "history/historypaths.h"
#include "history/historyrecorder.h"
#include "ui/historywindow.h"
#include "ui/mabrexpic.h"
#include "upload/trace.h"
#include "windowactivation.h"

#include <QEvent>

HistoryLauncher::HistoryLauncher(MabrexPic &window, QObject *parent) : QObject(parent)
{
    // Emitted on the recorder's thread once the entry is committed; queued to this one.
    connect(window.historyRecorder(), &HistoryRecorder::recorded, this, &HistoryLauncher::recorded);
    window.installEventFilter(this);
}

bool HistoryLauncher::eventFilter(QObject *watched, QEvent *event)
{
    // Also while the main window is hidden, as when the history alone was asked for.
    if (event->type() == QEvent::Close && shown)
        shown->close();
    return QObject::eventFilter(watched, event);
}

HistoryLauncher::~HistoryLauncher()
{
    delete shown;
}

void HistoryLauncher::open(const HandoffMessage::Activation &activation)
{
    if (!shown) {
        traceLine(QStringLiteral("打开上传记录"));
        shown = new HistoryWindow(HistoryPaths::databasePath());
        shown->setAttribute(Qt::WA_DeleteOnClose);
    }
    shown->show();
    WindowActivation::bringToFront(*shown, activation);
}

void HistoryLauncher::recorded()
{
    if (shown)
        shown->recorded();
}
