#include "historylauncher.h"

#include "history/historypaths.h"
#include "ui/historywindow.h"
#include "upload/trace.h"
#include "windowactivation.h"

HistoryLauncher::HistoryLauncher(QObject *parent) : QObject(parent) { }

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
