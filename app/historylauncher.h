#ifndef HISTORYLAUNCHER_H
#define HISTORYLAUNCHER_H

#include "handoffmessage.h"
#include "ui/historywindow.h"

#include <QObject>
#include <QPointer>

class MabrexPic;

// The history window of this process: made when it is first asked for, brought to the front
// when asked for again, gone when the user closes it.
class HistoryLauncher : public QObject
{
    Q_OBJECT

public:
    // What `window` records reaches the history window at once; closing `window` closes it
    // too, so that a close of the program (a signal closes that window) ends both.
    explicit HistoryLauncher(MabrexPic &window, QObject *parent = nullptr);
    ~HistoryLauncher() override;

    HistoryWindow *window() const { return shown; }

public slots:
    // Brought forward with the launch's `activation`, as the main window is.
    void open(const HandoffMessage::Activation &activation = {});
    // Something was recorded: the history window, when it is open, shows it.
    void recorded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<HistoryWindow> shown;
};

#endif // HISTORYLAUNCHER_H
