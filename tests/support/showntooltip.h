#ifndef SHOWNTOOLTIP_H
#define SHOWNTOOLTIP_H

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSize>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QWidget>

// The tooltip on screen as the user sees it, read from the label the toolkit shows it in:
// its text as it reads (markup applied, if the label took its text for markup) and what else
// the label holds.
struct ShownToolTip
{
    bool visible = false;
    QString text;
    QStringList images; // the sources of the pictures it shows
    int tables = 0;
    QSize size;

    QString describe() const
    {
        return QStringLiteral("visible %1, %2x%3, images [%4], tables %5, text \"%6\"")
            .arg(visible)
            .arg(size.width())
            .arg(size.height())
            .arg(images.join(QStringLiteral(", ")))
            .arg(tables)
            .arg(text);
    }
};

inline ShownToolTip shownToolTip()
{
    ShownToolTip tip;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        const auto *label = qobject_cast<QLabel *>(widget);
        if (!label || label->objectName() != QLatin1String("qtooltip_label") || !label->isVisible())
            continue;
        tip.visible = true;
        tip.size = label->size();
        // A label holds a document only for rich text; plain text it shows as it is.
        const auto *document = label->findChild<QTextDocument *>();
        if (!document) {
            tip.text = label->text();
            return tip;
        }
        tip.text = document->toPlainText();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.isImageFormat())
                    tip.images << format.toImageFormat().name();
            }
        }
        for (QTextFrame *frame : document->rootFrame()->childFrames())
            tip.tables += qobject_cast<QTextTable *>(frame) ? 1 : 0;
        return tip;
    }
    return tip;
}

// Hides the tooltip as a click elsewhere does: at once, where QToolTip::hideText() lets it fade
// for 300 ms. The click reaches no widget, only the tooltip's watch on the application.
inline void hideToolTipAtOnce()
{
    QObject elsewhere;
    QMouseEvent click(
        QEvent::MouseButtonPress, QPointF(), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&elsewhere, &click);
}

#endif // SHOWNTOOLTIP_H
