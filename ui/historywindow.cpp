#include "historywindow.h"

#include "historydelegate.h"
#include "historymodel.h"
#include "historyservice.h"
#include "historythumbnails.h"
#include "plaintooltips.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace {

const char kTitle[] = "上传记录";
const char kFilterName[] = "筛选";
const char kFilterHint[] = "筛选: 图片名称、路径或链接";
const char kTableName[] = "上传记录列表";
const char kProgressName[] = "检查进度";
const QSize kWindowSize(1000, 640);
const int kColumnWidths[] = {150, 220, 80, 400, 80};
constexpr int kRowHeight = 36;
// Typing goes on without a read of the record for each key.
constexpr int kFilterDelayMs = 200;

// The Menu key opens the menu at the selected row, not where the pointer happens to be.
class KeyboardMenuFilter : public QObject
{
public:
    KeyboardMenuFilter(QObject *parent, std::function<void()> open)
        : QObject(parent), open(std::move(open))
    { }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ContextMenu
            && static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard) {
            open();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> open;
};

// A screen reader reads the window as a frame, as it does the main window.
QAccessibleInterface *windowAsFrame(const QString &className, QObject *object)
{
    if (className == QLatin1String("HistoryWindow") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

HistoryWindow::HistoryWindow(const QString &databasePath, QWidget *parent) : QWidget(parent)
{
    static const bool frameInstalled = [] {
        QAccessible::installFactory(&windowAsFrame);
        return true;
    }();
    Q_UNUSED(frameInstalled);
    setWindowTitle(QString::fromUtf8(kTitle));
    resize(kWindowSize);
    service = new HistoryService(databasePath, this);
    thumbnails = new HistoryThumbnails(this);
    historyModel = new HistoryModel(service, thumbnails, this);
    buildWidgets();
    setUpKeyboard();

    connect(service, &HistoryService::checked, this, [this] { checkProgress(-1, -1); });
    connect(service, &HistoryService::checkProgress, this, &HistoryWindow::checkProgress);
    connect(service, &HistoryService::checkFinished, this, &HistoryWindow::checkFinished);
    connect(service, &HistoryService::reuploaded, this, &HistoryWindow::reuploaded);
    connect(service, &HistoryService::reuploadFinished, this, &HistoryWindow::reuploadFinished);
    connect(service, &HistoryService::unavailable, this,
        [this](const QString &why) { say(QStringLiteral("无法打开上传记录: ") + why); });
    historyModel->setFilter(QString());
}

// The service's threads end before the model and the view they answer go.
HistoryWindow::~HistoryWindow()
{
    delete service;
}

void HistoryWindow::buildWidgets()
{
    filterBox = new QLineEdit(this);
    filterBox->setPlaceholderText(QString::fromUtf8(kFilterHint));
    filterBox->setAccessibleName(QString::fromUtf8(kFilterName));
    filterBox->setClearButtonEnabled(true);
    filterDelay = new QTimer(this);
    filterDelay->setSingleShot(true);
    filterDelay->setInterval(kFilterDelayMs);
    connect(filterBox, &QLineEdit::textChanged, filterDelay, qOverload<>(&QTimer::start));
    connect(filterDelay, &QTimer::timeout, this,
        [this] { historyModel->setFilter(filterBox->text()); });
    // Enter applies the filter at once.
    connect(filterBox, &QLineEdit::returnPressed, this, [this] {
        filterDelay->stop();
        historyModel->setFilter(filterBox->text());
    });

    buildTable();

    checkButton = new QPushButton(this);
    // Enter presses it as Space does, as the main window's buttons.
    checkButton->setAutoDefault(true);
    connect(checkButton, &QPushButton::clicked, this, [this] {
        if (checking)
            service->cancelCheck();
        else
            checkAll();
    });
    progress = new QProgressBar(this);
    progress->setAccessibleName(QString::fromUtf8(kProgressName));
    showChecking(false);
    message = new QLabel(this);
    // Links, names and the reasons that come with them are shown as they are.
    message->setTextFormat(Qt::PlainText);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(checkButton);
    bottom->addWidget(progress, 1);
    bottom->addWidget(message, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(filterBox);
    layout->addWidget(view, 1);
    layout->addLayout(bottom);
    setTabOrder(filterBox, view);
    setTabOrder(view, checkButton);
}

void HistoryWindow::buildTable()
{
    view = new QTableView(this);
    view->setModel(historyModel);
    view->setItemDelegate(new HistoryDelegate(view));
    // The delegate draws the grid: filled, it costs a hundredth of the view's lines.
    view->setShowGrid(false);
    view->setAccessibleName(QString::fromUtf8(kTableName));
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setTabKeyNavigation(false);
    view->setWordWrap(false);
    view->setIconSize(QSize(HistoryThumbnails::kSide, HistoryThumbnails::kSide));
    view->verticalHeader()->setVisible(false);
    // Every row as high as a picture: the view never measures a row, whatever it holds.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(kRowHeight);
    for (int column = 0; column < HistoryModel::ColumnCount; ++column)
        view->setColumnWidth(column, kColumnWidths[column]);
    view->horizontalHeader()->setStretchLastSection(true);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, &HistoryWindow::showMenu);
    connect(historyModel, &HistoryModel::rowsAboutToShift, this, &HistoryWindow::rememberPlace);
    connect(historyModel, &HistoryModel::rowsShifted, this, &HistoryWindow::keepPlace);
    // Paths and links as they are, never as markup.
    new PlainToolTips(view);
}

void HistoryWindow::setUpKeyboard()
{
    const auto openMenu = [this] {
        const QModelIndex current = view->currentIndex();
        const QVector<HistoryEntry> selected = selectedEntries();
        if (current.isValid() && !selected.isEmpty())
            view->scrollTo(current);
        const QPoint at = current.isValid() && !selected.isEmpty()
            ? view->visualRect(current.siblingAtColumn(HistoryModel::NameColumn)).center()
            : QPoint(0, 0);
        showMenu(at);
    };
    view->installEventFilter(new KeyboardMenuFilter(this, openMenu));
    const auto viewKey = [this](const QKeySequence &keys, std::function<void()> action) {
        auto *shortcut = new QShortcut(keys, view);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, std::move(action));
    };
    viewKey(QKeySequence(Qt::SHIFT | Qt::Key_F10), openMenu);
    // The view's own copy takes one cell; the links of the selected rows are what is wanted.
    viewKey(QKeySequence::Copy, [this] { copyLinks(selectedEntries()); });
    viewKey(QKeySequence::Delete, [this] { forget(selectedEntries()); });
    // Ctrl+F goes to the filter, as in a browser's list.
    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        filterBox->setFocus(Qt::ShortcutFocusReason);
        filterBox->selectAll();
    });
}

void HistoryWindow::setRelay(const RelayEndpoint &relay)
{
    service->setRelay(relay);
}

void HistoryWindow::recorded()
{
    historyModel->refreshNewer();
}

void HistoryWindow::changeEvent(QEvent *event)
{
    // quorbel-upload and quorbel-history write the record too; what they did shows when the
    // user comes back to this window.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        historyModel->refresh();
    QWidget::changeEvent(event);
}

void HistoryWindow::say(const QString &text)
{
    message->setText(text);
}

void HistoryWindow::rememberPlace()
{
    placeId = 0;
    // At the top the newest come into sight; further down the rows on screen stay there.
    if (view->verticalScrollBar()->value() == 0)
        return;
    const int row = view->rowAt(0);
    if (row < 0)
        return;
    placeId = historyModel->entry(row).id;
    placeOffset = view->rowViewportPosition(row);
}

void HistoryWindow::keepPlace()
{
    if (placeId == 0 || historyModel->rowCount() == 0)
        return;
    const int row = std::min(historyModel->insertionRow(placeId), historyModel->rowCount() - 1);
    placeId = 0;
    // The scroll bar's range as the rows are now, before it is set.
    view->doItemsLayout();
    QScrollBar *bar = view->verticalScrollBar();
    if (view->verticalScrollMode() == QAbstractItemView::ScrollPerItem)
        bar->setValue(row);
    else
        bar->setValue(bar->value() + view->rowViewportPosition(row) - placeOffset);
}
