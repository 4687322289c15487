// Adding images, starting a batch and writing its results into the rows.
#include "mabrexpic.h"

#include "imagefiles.h"
#include "imagepreview.h"
#include "imagetable.h"
#include "rowstates.h"
#include "upload/get_size.h"
#include "upload/hostcatalogue.h"
#include "upload/jobqueue.h"
#include "upload/progressthrottle.h"
#include "upload/trace.h"
#include "upload/upfile_pic.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

using namespace ImageTable;

namespace {

const char kDialogTitle[] = "选取文件";
const char kNoImagesText[] = "请添加上传图片!";
const char kLocationRemovedText[] = "已去除拍摄位置";

// Windows' own dialog splits one filter's patterns on semicolons; Qt's dialog splits on blanks.
QString imageFilter()
{
#ifdef Q_OS_WIN
    const QLatin1Char separator(';');
#else
    const QLatin1Char separator(' ');
#endif
    return QStringLiteral("Images Files (") + ImageFiles::patterns().join(separator)
        + QLatin1Char(')');
}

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

QString hostTrace(const QString &label, const QString &code)
{
    return QStringLiteral("当前是 ") + label + QStringLiteral(" 对应的值: ") + code;
}

} // namespace

void MabrexPic::pladmin()
{
    cwd = QDir::currentPath();
    const QString path
        = QFileDialog::getOpenFileName(this, QString::fromUtf8(kDialogTitle), cwd, imageFilter());
    if (path.isEmpty()) {
        traceLine(QString());
        traceLine(QStringLiteral("取消选择"));
        return;
    }

    appendImageRow(path);
}

bool MabrexPic::appendImageRow(const QString &path)
{
    const FileSize info = sizeImageFile(path);
    if (info.size < 0)
        return false;
    const int n = tableWidget->rowCount();
    tableWidget->insertRow(n);
    fillImageRow(n, path, info);
    return true;
}

FileSize MabrexPic::sizeImageFile(const QString &path)
{
    // Sized before the row exists, so a file that vanished leaves no empty row behind.
    const FileSize info = get_size(path);
    if (info.size < 0)
        traceLine(QStringLiteral("无法读取文件大小, 不添加: ") + path);
    return info;
}

void MabrexPic::fillImageRow(int n, const QString &path, const FileSize &info)
{
    traceLine(QStringLiteral("当前有数据%1条").arg(n));

    cbox = new QComboBox(this);
    cbox->addItems(HostCatalogue::labels());
    makeHostBoxAccessible(cbox);
    cbox->setGeometry(0, 0, 0, 0);

    tableWidget->setItem(n, IdColumn, new QTableWidgetItem(QString::number(n + 1)));
    rowStates->add(n);
    tableWidget->setItem(n, NameColumn, new QTableWidgetItem(info.baseName));
    tableWidget->setItem(n, PathColumn, new QTableWidgetItem(path));
    tableWidget->setItem(n, SizeColumn, new QTableWidgetItem(sizeText(info.size)));
    tableWidget->setCellWidget(n, HostColumn, cbox);
    tableWidget->setItem(n, StatusColumn, new QTableWidgetItem(NotUploaded));

    traceLine(QString());
    traceLine(QStringLiteral("你选择的文件为: ") + path);
}

void MabrexPic::startThread()
{
    const int rowCount = tableWidget->rowCount();
    traceLine(QStringLiteral("row ") + QString::number(rowCount));
    if (rowCount == 0) {
        QMessageBox::information(this, QStringLiteral("提示"), QString::fromUtf8(kNoImagesText));
        return;
    }
    // A second worker on the same queue could wait on it for ever and would send the rows
    // in flight twice. The button is disabled exactly while a batch runs.
    if (!butup->isEnabled()) {
        traceLine(QStringLiteral("上一批还在上传, 这次不开始新的一批"));
        return;
    }

    JobQueue &queue = qurl();
    for (int row = 0; row < rowCount; ++row) {
        if (tableWidget->item(row, StatusColumn)->text() == Uploaded) {
            traceLine(QStringLiteral("已经上传，跳过"));
            continue;
        }
        const auto *box = qobject_cast<QComboBox *>(tableWidget->cellWidget(row, HostColumn));
        const QString label = box->currentText();
        const QString code = HostCatalogue::codeOf(label);
        traceLine(hostTrace(label, code));
        const int serial = rowStates->serialOf(row);
        const UploadJob job {tableWidget->item(row, PathColumn)->text(), code, serial};
        // The GUI never waits for room: the rest stay as they are for the next batch.
        if (!queue.tryPut(job)) {
            traceLine(QStringLiteral("队列已满, 其余的图片留到下一批"));
            break;
        }
        // Sent again: the reason of an earlier failure no longer holds.
        tableWidget->item(row, StatusColumn)->setData(Qt::ToolTipRole, QVariant());
        rowStates->markQueued(serial);
    }

    butup->setEnabled(false);
    auto *worker = new upfile_pic(queue, relay, this);
    worker->setLimits(limits);
    connect(worker, &upfile_pic::progress, this, &MabrexPic::showProgress);
    // The read result, not the bare reply: the worker has already told a refusal from no reply.
    connect(worker, &upfile_pic::uploaded, this, &MabrexPic::addItem);
    connect(worker, &upfile_pic::bools, this, &MabrexPic::ButIsTrue);
    // Released once its thread has ended, never while it runs.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    my_thread = worker;
    worker->start();
}

void MabrexPic::addItem(const UploadResult &result)
{
    traceLine(QStringLiteral("接收的数据 ") + replyText(result.reply) + QLatin1Char(' ')
        + QString::number(result.rows));
    traceLine(QStringLiteral("row ") + QString::number(tableWidget->rowCount()));

    // From here on no progress of this job counts, whatever happens to the result.
    rowStates->resultCame(result.rows);
    const int row = rowStates->rowOf(result.rows);
    if (row < 0) {
        traceLine(QStringLiteral("这一行已经删除, 丢弃结果"));
        return;
    }
    if (tableWidget->item(row, StatusColumn)->text() == Uploaded) {
        traceLine(QStringLiteral("已经上传，跳过"));
        return;
    }
    // Read with the host the upload went to, whatever the row shows now.
    traceLine(hostTrace(HostCatalogue::labelOf(result.host), result.host));

    if (result.link) {
        tableWidget->setItem(row, LinkColumn, new QTableWidgetItem(*result.link));
        auto *uploaded = new QTableWidgetItem(Uploaded);
        if (result.locationRemoved)
            uploaded->setToolTip(QString::fromUtf8(kLocationRemovedText));
        tableWidget->setItem(row, StatusColumn, uploaded);
        traceLine(QStringLiteral("上传成功"));
    } else {
        auto *failed = new QTableWidgetItem(UploadFailed);
        failed->setToolTip(result.chineseReason());
        tableWidget->setItem(row, StatusColumn, failed);
    }
}

void MabrexPic::showProgress(int rows, qint64 sent, qint64 total)
{
    rowStates->setProgress(rows, ProgressThrottle::percent(sent, total));
}

void MabrexPic::ButIsTrue(bool done)
{
    traceLine(
        QStringLiteral("当前的bool ") + (done ? QStringLiteral("true") : QStringLiteral("false")));
    if (done) {
        butup->setEnabled(true);
        rowStates->batchEnded();
    }
}
