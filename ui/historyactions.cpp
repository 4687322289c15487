// What the history window does with its rows: the menu, copying, opening and forgetting.
#include "historywindow.h"

#include "cli/linkformat.h"
#include "historymodel.h"
#include "historyservice.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTableView>
#include <QUrl>

#include <algorithm>

namespace {

const char kCopyLink[] = "复制网络链接";
const char kCopyMarkdown[] = "复制 Markdown 图片";
const char kOpen[] = "在浏览器中打开";
const char kForget[] = "从记录中删除";

// Only a web address goes to the browser: a link could name a local file or a program.
bool isWebLink(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

QVector<HistoryEntry> HistoryWindow::selectedEntries() const
{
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
    menu->exec(view->viewport()->mapToGlobal(viewportPos));
    delete menu;
}

QMenu *HistoryWindow::buildMenu(const QVector<HistoryEntry> &selected)
{
    auto *menu = new QMenu;
    const bool any = !selected.isEmpty();
    const auto add = [menu, any](QMenu *to, const char *text, std::function<void()> action) {
        QAction *entry = to->addAction(QString::fromUtf8(text));
        entry->setEnabled(any);
        QObject::connect(entry, &QAction::triggered, menu, std::move(action));
        return entry;
    };
    add(menu, kCopyLink, [this, selected] { copyLinks(selected); });
    add(menu, kCopyMarkdown, [this, selected] { copyMarkdown(selected); });
    add(menu, kOpen, [this, selected] {
        openLink(selected.first());
    })->setEnabled(selected.size() == 1);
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
    const QUrl url(entry.link, QUrl::StrictMode);
    if (!isWebLink(url)) {
        say(QStringLiteral("不是网页链接, 不打开: ") + entry.link);
        return;
    }
    if (!QDesktopServices::openUrl(url))
        say(QStringLiteral("无法打开浏览器"));
}

void HistoryWindow::forget(const QVector<HistoryEntry> &entries)
{
    if (entries.isEmpty())
        return;
    // The record is all there is of a link once its row is gone: asked before it goes.
    const auto answer = QMessageBox::question(this, QStringLiteral("提示"),
        QStringLiteral("从上传记录中删除 %1 条?").arg(entries.size()));
    if (answer != QMessageBox::Yes)
        return;
    QVector<qint64> ids;
    for (const HistoryEntry &entry : entries)
        ids << entry.id;
    service->forget(ids);
}
