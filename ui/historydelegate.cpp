#include "historydelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QWidget>

namespace {

// A few screens of cells; a text that scrolls back into view is laid out again.
constexpr int kKeptTexts = 4000;

QPalette::ColorGroup groupOf(const QStyleOptionViewItem &option)
{
    if (!(option.state & QStyle::State_Enabled))
        return QPalette::Disabled;
    return option.state & QStyle::State_Active ? QPalette::Normal : QPalette::Inactive;
}

// The grid as the view draws it, a line of one pixel at the cell's right and bottom edges,
// filled: the raster engine draws a rectangle a hundred times faster than a line.
void paintGrid(QPainter *painter, const QStyleOptionViewItem &option, const QStyle *style)
{
    const QColor color = QColor::fromRgba(
        QRgb(style->styleHint(QStyle::SH_Table_GridLineColor, &option, option.widget)));
    const QRect &cell = option.rect;
    painter->fillRect(QRect(cell.left(), cell.bottom(), cell.width(), 1), color);
    painter->fillRect(QRect(cell.right(), cell.top(), 1, cell.height() - 1), color);
}

void paintFocus(QPainter *painter, const QStyleOptionViewItem &option, const QStyle *style)
{
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(option);
    focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
    focus.backgroundColor = option.palette.color(groupOf(option),
        option.state & QStyle::State_Selected ? QPalette::Highlight : QPalette::Window);
    style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
}

// One line, as the standard delegate shows a text that holds line breaks: the first, and an
// ellipsis for the rest.
QString firstLineElided(const QString &text, const QFont &font, int width)
{
    const QFontMetrics metrics(font);
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\n') || text.at(i) == QChar::LineSeparator)
            return metrics.elidedText(text.left(i) + QChar(0x2026), Qt::ElideRight, width);
    }
    return metrics.elidedText(text, Qt::ElideRight, width);
}

} // namespace

HistoryDelegate::HistoryDelegate(QObject *parent) : QStyledItemDelegate(parent), texts(kKeptTexts)
{ }

void HistoryDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    painter->save();
    paintGrid(painter, opt, style);
    opt.rect.adjust(0, 0, -1, -1);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
    QRect textRect = opt.rect.adjusted(margin, 0, -margin, 0);
    if (opt.features & QStyleOptionViewItem::HasDecoration) {
        const QIcon::Mode mode = !(opt.state & QStyle::State_Enabled) ? QIcon::Disabled
            : opt.state & QStyle::State_Selected                      ? QIcon::Selected
                                                                      : QIcon::Normal;
        const QRect iconRect(
            textRect.left(), textRect.top(), opt.decorationSize.width(), textRect.height());
        opt.icon.paint(painter, iconRect, Qt::AlignCenter, mode);
        textRect.setLeft(iconRect.right() + 1 + 2 * margin);
    }
    if (!opt.text.isEmpty() && textRect.width() > 0) {
        const QStaticText &text = laidOut(opt.text, opt.font, textRect.width());
        painter->setPen(opt.palette.color(groupOf(opt),
            opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(opt.font);
        const int top = textRect.top() + (textRect.height() - int(text.size().height())) / 2;
        painter->drawStaticText(textRect.left(), top, text);
    }
    if (opt.state & QStyle::State_HasFocus)
        paintFocus(painter, opt, style);
    painter->restore();
}

const QStaticText &HistoryDelegate::laidOut(const QString &text, const QFont &font, int width) const
{
    const QString key
        = font.key() + QLatin1Char('\n') + QString::number(width) + QLatin1Char('\n') + text;
    if (const QStaticText *known = texts.object(key))
        return *known;
    // Names, paths and links are never markup.
    const auto layOut = [&font](const QString &shown) {
        auto *laid = new QStaticText(shown);
        laid->setTextFormat(Qt::PlainText);
        laid->prepare(QTransform(), font);
        return laid;
    };
    // Most texts fit: laid out once, and elided (laid out again) only when they do not.
    QStaticText *laid = nullptr;
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QChar::LineSeparator)) {
        laid = layOut(text);
        if (laid->size().width() > width) {
            delete laid;
            laid = nullptr;
        }
    }
    if (!laid)
        laid = layOut(firstLineElided(text, font, width));
    texts.insert(key, laid);
    return *laid;
}
