#ifndef MODALDRIVER_H
#define MODALDRIVER_H

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Runs `action` on the next modal dialog or popup menu of type T once it shows, from the event
// loop that the dialog runs. Gives up after `timeoutMs` and closes whatever is modal, so a test
// never hangs on a dialog nobody answers. Deleting the returned timer cancels the wait.
template<typename T>
QPointer<QTimer> whenShown(std::function<void(T *)> action, int timeoutMs = 10000)
{
    auto *timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(2);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, action, timeoutMs] {
        QWidget *candidates[]
            = {QApplication::activePopupWidget(), QApplication::activeModalWidget()};
        for (QWidget *widget : candidates) {
            if (T *target = qobject_cast<T *>(widget); target && target->isVisible()) {
                timer->stop();
                timer->deleteLater();
                QPointer<T> guard(target);
                action(target);
                // A failed check returns early from the action; never leave its dialog open.
                if (guard && guard->isVisible())
                    guard->close();
                return;
            }
        }
        if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            qWarning("whenShown: no %s appeared", T::staticMetaObject.className());
            if (QWidget *popup = QApplication::activePopupWidget())
                popup->close();
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
    timer->start();
    return timer;
}

// Records the class of every modal window or popup that opens while it lives, and closes it,
// for tests that check that nothing asked the user anything.
class ModalWatch
{
public:
    ModalWatch()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget *widget :
                {QApplication::activeModalWidget(), QApplication::activePopupWidget()}) {
                if (widget) {
                    seen << QString::fromLatin1(widget->metaObject()->className());
                    widget->close();
                }
            }
        });
        timer.start();
    }

    QStringList seen;

private:
    QTimer timer;
};

#endif // MODALDRIVER_H
