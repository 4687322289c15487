#include "hostbox.h"

#include "upload/hostcatalogue.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

const char kName[] = "图床网站"; // its column's header

// Qt's own reading of a combo box gives its current text as its name on Linux; this one keeps
// the name and gives the host as the value.
class HostBoxAccessible : public QAccessibleWidget
{
public:
    explicit HostBoxAccessible(QComboBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) { }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return static_cast<QComboBox *>(widget())->currentText();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {showMenuAction()}; }
    void doAction(const QString &action) override
    {
        if (action == showMenuAction())
            static_cast<QComboBox *>(widget())->showPopup();
    }
};

QAccessibleInterface *hostBoxAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("HostBox") && object && object->isWidgetType())
        return new HostBoxAccessible(static_cast<QComboBox *>(object));
    return nullptr;
}

} // namespace

HostBox::HostBox(const QPersistentModelIndex &cell, QWidget *parent) : QComboBox(parent), cell(cell)
{
    static const bool readable = [] {
        QAccessible::installFactory(&hostBoxAccessible);
        return true;
    }();
    Q_UNUSED(readable);

    addItems(HostCatalogue::labels());
    setFocusPolicy(Qt::NoFocus);
    // A box has no menu of its own: a request on it goes on to the table's.
    setContextMenuPolicy(Qt::NoContextMenu);
    setAccessibleName(QString::fromUtf8(kName));
    tellCell(currentText());
    connect(this, &QComboBox::currentTextChanged, this, &HostBox::tellCell);
}

void HostBox::tellCell(const QString &label)
{
    if (cell.isValid())
        const_cast<QAbstractItemModel *>(cell.model())
            ->setData(cell, label, Qt::AccessibleTextRole);
}
