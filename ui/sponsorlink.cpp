#include "sponsorlink.h"

#include <QFocusEvent>
#include <QKeyEvent>

namespace {

const char kHref[] = "#";

} // namespace

SponsorLink::SponsorLink(QWidget *parent) : QLabel(parent)
{
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
}

void SponsorLink::focusInEvent(QFocusEvent *event)
{
    QLabel::focusInEvent(event);
    // Reached with Tab or Shift+Tab, the link itself is selected, as the label would on the next
    // Tab.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        QLabel::focusNextPrevChild(event->reason() == Qt::TabFocusReason);
}

bool SponsorLink::focusNextPrevChild(bool next)
{
    // The one link is one stop: Tab goes on to the next control at once.
    return QWidget::focusNextPrevChild(next);
}

void SponsorLink::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (!event->isAutoRepeat())
            emit linkActivated(QString::fromLatin1(kHref));
        event->accept();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}
