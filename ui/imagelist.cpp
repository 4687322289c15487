#include "imagelist.h"

#include "hostbox.h"
#include "imagetable.h"
#include "rowstates.h"
#include "upload/hostcatalogue.h"
#include "upload/jobqueue.h"
#include "upload/progressthrottle.h"
#include "upload/trace.h"
#include "upload/upfile_pic.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTableWidget>

using namespace ImageTable;

namespace {

const char kLocationRemovedText[] = "已去除拍摄位置";

// Kilobytes of 1024 bytes, rounded up, so a non-empty file never shows 0KB.
QString sizeText(qint64 bytes)
{
    return QString::number((bytes + 1023) / 1024) + QStringLiteral("KB");
}

QString replyText(const QVariantMap &reply)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(reply)).toJson(QJsonDocument::Compact));
}

// A screen reader reads the tooltip as the cell's description.
void setStatusTip(QTableWidgetItem *status, const QString &tip)
{
    const QVariant value = tip.isEmpty() ? QVariant() : QVariant(tip);
    status->setData(Qt::ToolTipRole, value);
    status->setData(Qt::AccessibleDescriptionRole, value);
}

QString hostTrace(const QString &label, const QString &code)
{
    return QStringLiteral("当前是 ") + label + QStringLiteral(" 对应的值: ") + code;
}

} // namespace

ImageList::ImageList(QTableWidget *table, QWidget *window)
    : QObject(window)
    , table(table)
    , window(window)
    , files(new ImageIntake(this))
    , rowStates(new RowStates(table))
{
    connect(files, &ImageIntake::filesReady, this, &ImageList::appendRows);
}

ImageList::~ImageList()
{
    stopBatch();
}

void ImageList::stopBatch()
{
    if (my_thread) {
        my_thread->stop();
        my_thread->wait();
    }
}

bool ImageList::appendPicked(const QString &path)
{
    const FileSize info = ImageIntake::sizeOf(path);
    if (info.size < 0)
        return false;
    appendRows({{path, info}});
    return true;
}

void ImageList::appendRows(const QVector<ImageIntake::File> &rows)
{
    // All at once, for the table to lay them out as one.
    const int first = table->rowCount();
    table->setRowCount(first + rows.size());
    for (int i = 0; i < rows.size(); ++i)
        fillRow(first + i, rows[i]);
}

void ImageList::fillRow(int n, const ImageIntake::File &file)
{
    traceLine(QStringLiteral("当前有数据%1条").arg(n));
    cbox = new HostBox(table->model()->index(n, HostColumn), window);
    cbox->setGeometry(0, 0, 0, 0);
    table->setItem(n, IdColumn, new QTableWidgetItem(QString::number(n + 1)));
    rowStates->add(n);
    table->setItem(n, NameColumn, new QTableWidgetItem(file.size.baseName));
    table->setItem(n, PathColumn, new QTableWidgetItem(file.path));
    table->setItem(n, SizeColumn, new QTableWidgetItem(sizeText(file.size.size)));
    table->setCellWidget(n, HostColumn, cbox);
    table->setItem(n, StatusColumn, new QTableWidgetItem(NotUploaded));

    traceLine(QString());
    traceLine(QStringLiteral("你选择的文件为: ") + file.path);
}

void ImageList::startBatch()
{
    // A second worker on the same queue could wait on it for ever and would send the rows
    // in flight twice.
    if (running) {
        traceLine(QStringLiteral("上一批还在上传, 这次不开始新的一批"));
        return;
    }
    const int rowCount = table->rowCount();
    for (int row = 0; row < rowCount; ++row) {
        if (table->item(row, StatusColumn)->text() == Uploaded) {
            traceLine(QStringLiteral("已经上传，跳过"));
            continue;
        }
        // The GUI never waits for room: the rest stay as they are for the next batch.
        if (!queueRow(row)) {
            traceLine(QStringLiteral("队列已满, 其余的图片留到下一批"));
            break;
        }
    }

    setRunning(true);
    auto *worker = new upfile_pic(qurl(), relay, this);
    worker->setLimits(limits);
    // Released once its thread has ended, never while it runs.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    my_thread = worker;
    emit workerCreated(worker);
    worker->start();
}

bool ImageList::queueRow(int row)
{
    const auto *box = qobject_cast<QComboBox *>(table->cellWidget(row, HostColumn));
    const QString label = box->currentText();
    const QString code = HostCatalogue::codeOf(label);
    traceLine(hostTrace(label, code));
    const int serial = rowStates->serialOf(row);
    const QString path = table->item(row, PathColumn)->text();
    if (!qurl().tryPut(UploadJob {path, code, serial}))
        return false;
    queuedFiles.insert(serial, path);
    // Sent again: the reason of an earlier failure no longer holds.
    setStatusTip(table->item(row, StatusColumn), QString());
    rowStates->markQueued(serial);
    return true;
}

void ImageList::writeResult(const UploadResult &result)
{
    traceLine(QStringLiteral("接收的数据 ") + replyText(result.reply) + QLatin1Char(' ')
        + QString::number(result.serial));
    traceLine(QStringLiteral("row ") + QString::number(table->rowCount()));

    // From here on no progress of this job counts, whatever happens to the result.
    rowStates->resultCame(result.serial);
    const QString file = queuedFiles.take(result.serial);
    const int row = rowStates->rowOf(result.serial);
    if (row < 0) {
        traceLine(QStringLiteral("这一行已经删除, 丢弃结果"));
        emit resultArrived(result, file, -1);
        return;
    }
    if (table->item(row, StatusColumn)->text() == Uploaded) {
        traceLine(QStringLiteral("已经上传，跳过"));
        emit resultArrived(result, file, -1);
        return;
    }
    // Read with the host the upload went to, whatever the row shows now.
    traceLine(hostTrace(HostCatalogue::labelOf(result.host), result.host));

    if (result.link) {
        table->setItem(row, LinkColumn, new QTableWidgetItem(*result.link));
        auto *uploaded = new QTableWidgetItem(Uploaded);
        if (result.locationRemoved)
            setStatusTip(uploaded, QString::fromUtf8(kLocationRemovedText));
        table->setItem(row, StatusColumn, uploaded);
        traceLine(QStringLiteral("上传成功"));
    } else {
        auto *failed = new QTableWidgetItem(UploadFailed);
        setStatusTip(failed, result.chineseReason());
        table->setItem(row, StatusColumn, failed);
    }
    emit resultArrived(result, file, row);
}

void ImageList::showProgress(int serial, qint64 sent, qint64 total)
{
    rowStates->setProgress(serial, ProgressThrottle::percent(sent, total));
}

void ImageList::workerReported(bool done)
{
    traceLine(
        QStringLiteral("当前的bool ") + (done ? QStringLiteral("true") : QStringLiteral("false")));
    if (done) {
        queuedFiles.clear();
        rowStates->batchEnded();
        setRunning(false);
    }
}

void ImageList::setRunning(bool running)
{
    if (this->running == running)
        return;
    this->running = running;
    emit batchRunningChanged(running);
}
