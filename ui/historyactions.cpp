// What the history window does with its rows: the menu, copying, opening, checking, sending
// again and forgetting.
#include "historywindow.h"

#include "historymodel.h"
#include "historyservice.h"
#include "upload/hostcatalogue.h"
#include "upload/linkformat.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QUrl>

#include <algorithm>

namespace {

const char kCopyLink[] = "复制网络链接";
const char kCopyMarkdown[] = "复制 Markdown 图片";
const char kOpen[] = "在浏览器中打开";
const char kCheck[] = "检查链接";
const char kReupload[] = "重新上传到";
const char kForget[] = "从记录中删除";
const char kCheckAll[] = "检查全部链接";
const char kStopCheck[] = "停止检查";
const char kForgetYes[] = "删除";
const char kForgetNo[] = "取消";

// Only a web address goes to the browser: a link could name a local file or a program.
bool isWebLink(const QUrl &url)
{
    // QUrl keeps the scheme in lower case, so a link written with HTTPS in capitals passes too.
    // The host test turns away a link that has the right scheme but names no server.
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

// Returns copies, so what the caller holds stays as it was when the model later shifts, replaces
// or removes rows.
QVector<HistoryEntry> HistoryWindow::selectedEntries() const
{
    // selectedRows() counts a row only when all its columns are selected, and promises no order.
    QModelIndexList selected = view->selectionModel()->selectedRows();
    // Top to bottom, however the selection was made.
    std::sort(selected.begin(), selected.end(),
        [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QVector<HistoryEntry> entries;
    entries.reserve(selected.size());
    for (const QModelIndex &index : selected)
        entries << historyModel->entry(index.row());
    return entries;
}

void HistoryWindow::showMenu(const QPoint &viewportPos)
{
    const QVector<HistoryEntry> selected = selectedEntries();
    QMenu *menu = buildMenu(selected);
    // exec() runs its own event loop until the menu closes, and a chosen action's handler runs
    // inside that call. The menu can therefore be deleted right after it, which also frees the
    // entries the handlers captured.
    menu->exec(view->viewport()->mapToGlobal(viewportPos));
    delete menu;
}

// Builds the menu without a parent, so the caller has to delete it. The handlers capture the
// entries by value: the model may change while the menu is open, and they still act on what was
// selected when it opened.
QMenu *HistoryWindow::buildMenu(const QVector<HistoryEntry> &selected)
{
    auto *menu = new QMenu;
    const bool any = !selected.isEmpty();
    // Adds an entry that is enabled when anything is selected, and returns it so that a stricter
    // condition can replace that default.
    const auto add = [menu, any](QMenu *to, const char *text, std::function<void()> action) {
        QAction *entry = to->addAction(QString::fromUtf8(text));
        entry->setEnabled(any);
        QObject::connect(entry, &QAction::triggered, menu, std::move(action));
        return entry;
    };
    add(menu, kCopyLink, [this, selected] { copyLinks(selected); });
    add(menu, kCopyMarkdown, [this, selected] { copyMarkdown(selected); });
    // first() needs a non-empty list. The condition set here sees to that: the entry is disabled
    // for no row, and for three.
    add(menu, kOpen, [this, selected] {
        openLink(selected.first());
    })->setEnabled(selected.size() == 1);
    add(menu, kCheck, [this, selected] { check(selected); })->setEnabled(any && !checking);
    QMenu *hosts = menu->addMenu(QString::fromUtf8(kReupload));
    hosts->setEnabled(any);
    for (const QString &label : HostCatalogue::labels()) {
        QAction *host = hosts->addAction(label);
        // The submenu shows labels, but reupload() takes the host's code, so the code is looked up
        // here and carried in the handler.
        const QString code = HostCatalogue::codeOf(label);
        connect(
            host, &QAction::triggered, menu, [this, selected, code] { reupload(selected, code); });
    }
    menu->addSeparator();
    add(menu, kForget, [this, selected] { forget(selected); });
    return menu;
}

void HistoryWindow::copyLinks(const QVector<HistoryEntry> &entries)
{
    if (entries.isEmpty())
        return;
    QStringList links;
    for (const HistoryEntry &entry : entries)
        links << entry.link;
    QApplication::clipboard()->setText(links.join(QLatin1Char('\n')));
    say(QStringLiteral("已复制 %1 个链接").arg(entries.size()));
}

void HistoryWindow::copyMarkdown(const QVector<HistoryEntry> &entries)
{
    if (entries.isEmpty())
        return;
    // The same lines as quorbel-upload --format markdown writes.
    const LinkFormat markdown(LinkFormat::Markdown);
    QStringList lines;
    for (const HistoryEntry &entry : entries)
        lines << markdown.linkLine(entry.path, entry.host, entry.link);
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
    say(QStringLiteral("已复制 %1 个 Markdown 图片").arg(entries.size()));
}

void HistoryWindow::openLink(const HistoryEntry &entry)
{
    // StrictMode makes a link with illegal characters, such as a bare space, invalid instead of
    // repairing it, so isWebLink() refuses it.
    const QUrl url(entry.link, QUrl::StrictMode);
    if (!isWebLink(url)) {
        say(QStringLiteral("不是网页链接, 不打开: ") + entry.link);
        return;
    }
    if (!QDesktopServices::openUrl(url))
        say(QStringLiteral("无法打开浏览器"));
}

void HistoryWindow::check(const QVector<HistoryEntry> &entries)
{
    if (entries.isEmpty() || checking)
        return;
    showChecking(true);
    progress->setRange(0, entries.size());
    progress->setValue(0);
    say(QString());
    service->check(entries);
}

void HistoryWindow::checkAll()
{
    if (checking)
        return;
    showChecking(true);
    progress->setRange(0, 0); // until the count is known
    say(QString());
    service->checkAll();
}

void HistoryWindow::showChecking(bool running)
{
    checking = running;
    // One button starts a check of every link and stops whichever check runs.
    checkButton->setText(QString::fromUtf8(running ? kStopCheck : kCheckAll));
    checkButton->setAccessibleName(checkButton->text());
    progress->setVisible(running);
}

void HistoryWindow::checkProgress(int done, int total)
{
    // A negative total leaves the bar as it is. After checkAll() its range is 0 to 0, which Qt
    // shows as a busy bar; a report of 40 out of 250 turns it into a measured one.
    if (total >= 0) {
        progress->setRange(0, total);
        progress->setValue(done);
    }
}

void HistoryWindow::checkFinished()
{
    showChecking(false);
    say(QStringLiteral("检查完成"));
}

void HistoryWindow::reupload(const QVector<HistoryEntry> &entries, const QString &host)
{
    if (entries.isEmpty())
        return;
    reuploadsSent = 0;
    reuploadFailures.clear();
    say(QStringLiteral("正在重新上传 %1 个文件到 %2")
            .arg(entries.size())
            .arg(HostCatalogue::labelOf(host)));
    service->reupload(entries, host);
}

void HistoryWindow::reuploaded(qint64, const HistoryEntry &successor, const QString &why)
{
    if (successor.id > 0)
        ++reuploadsSent;
    else
        reuploadFailures << why;
    // Asked after each entry, so a new row can show up before the whole run ends; the model folds
    // calls made during a pending request into one.
    historyModel->refreshNewer();
}

void HistoryWindow::reuploadFinished()
{
    // The entries sent again now have successors.
    historyModel->refresh();
    QString text = QStringLiteral("重新上传: %1 个成功").arg(reuploadsSent);
    // With three entries of which one failed, the message counts two sent and one not, then gives
    // the reason. Only the first reason is shown, and it is appended after arg() has run, so a
    // percent sign in it is not taken for a placeholder.
    if (!reuploadFailures.isEmpty())
        text += QStringLiteral(", %1 个没有上传: ").arg(reuploadFailures.size())
            + reuploadFailures.first();
    say(text);
}

void HistoryWindow::forget(const QVector<HistoryEntry> &entries)
{
    if (entries.isEmpty())
        return;
    // The record is all there is of a link once its row is gone: asked before it goes.
    QMessageBox ask(QMessageBox::Question, QStringLiteral("提示"),
        QStringLiteral("从上传记录中删除 %1 条?").arg(entries.size()),
        QMessageBox::Yes | QMessageBox::No, this);
    // Its buttons in the window's language, and Enter keeps the links: nothing brings them back.
    ask.button(QMessageBox::Yes)->setText(QString::fromUtf8(kForgetYes));
    ask.button(QMessageBox::No)->setText(QString::fromUtf8(kForgetNo));
    ask.setDefaultButton(QMessageBox::No);
    ask.setEscapeButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes)
        return;
    QVector<qint64> ids;
    for (const HistoryEntry &entry : entries)
        ids << entry.id;
    // Only ids go out here; HistoryModel takes rows out when the service's forgotten signal
    // reaches it.
    service->forget(ids);
}
