#include "imagepreview.h"

#include "imageheader.h"
#include "imagetable.h"
#include "outsidetext.h"
#include "rowstates.h"
#include "location/locationscrubber.h"

#include <QBuffer>
#include <QFileInfo>
#include <QHelpEvent>
#include <QImageReader>
#include <QMutex>
#include <QTableWidget>
#include <QToolTip>

using namespace ImageTable;

namespace {

// Two decodings side by side, so one slow file does not hold the next row's picture.
constexpr int kDecodeThreads = 2;
constexpr int kTipShowMs = 10000;
constexpr int kJpegQuality = 90;
// Above the photos of most cameras; a decoding of this many pixels takes hundreds of megabytes
// for a moment.
constexpr qint64 kMaxPixels = 50'000'000;
// From here on a decoding takes 64 MB and more.
constexpr qint64 kLargePixels = 16'000'000;

QMutex largeDecoding;

const char kLocationLine[] = "含拍摄位置，上传时去除";

// Under the name, for a photo whose location an upload removes.
QString locationHtml(bool located)
{
    return located ? OutsideText::asRichText(QString::fromUtf8(kLocationLine)) : QString();
}

// The picture travels inside the tooltip's text, which is all a tooltip holds. A photo goes as
// JPEG: a tenth of the text a PNG makes, so the tooltip shows it without holding up the window.
QString pictureHtml(const QImage &image, const QString &name, bool located)
{
    const bool opaque = !image.hasAlphaChannel();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, opaque ? "JPEG" : "PNG", opaque ? kJpegQuality : -1);
    return QStringLiteral("<img src=\"data:image/%1;base64,%2\" width=\"%3\" height=\"%4\">"
                          "%5%6")
        .arg(QLatin1String(opaque ? "jpeg" : "png"), QString::fromLatin1(bytes.toBase64()))
        .arg(image.width())
        .arg(image.height())
        .arg(OutsideText::asRichText(name), locationHtml(located));
}

} // namespace

ImagePreview::ImagePreview(QTableWidget *table, RowStates *rows)
    : QObject(table), table(table), rows(rows)
{
    pool.setMaxThreadCount(kDecodeThreads);
    table->viewport()->installEventFilter(this);
}

ImagePreview::~ImagePreview()
{
    pool.clear();
    pool.waitForDone();
}

QImage ImagePreview::decode(const QString &path, int maxSide)
{
    if (!QFileInfo(path).isFile())
        return QImage();
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = ImageHeader::decodedSize(reader);
    const qint64 pixels = qint64(full.width()) * full.height();
    // PNG and GIF readers decode whole whatever size is asked: a small file can claim
    // gigabytes. Too large, or of no stated size: the name alone.
    if (!full.isValid() || pixels > kMaxPixels)
        return QImage();
    // Two such decodings side by side would double what the largest one takes.
    QMutexLocker oneLarge(pixels > kLargePixels ? &largeDecoding : nullptr);
    const QSize bound(maxSide, maxSide);
    // Formats that can, JPEG above all, decode straight at the small size.
    if (full.width() > maxSide || full.height() > maxSide)
        reader.setScaledSize(full.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (!image.isNull() && (image.width() > maxSide || image.height() > maxSide))
        image = image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

bool ImagePreview::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ToolTip || watched != table->viewport())
        return QObject::eventFilter(watched, event);
    const auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = table->indexAt(help->pos());
    if (!index.isValid() || index.column() != NameColumn)
        return false; // the other cells keep their own tooltips
    const int row = index.row();
    const int serial = rows->serialOf(row);
    const QTableWidgetItem *name = table->item(row, NameColumn);
    const QTableWidgetItem *path = table->item(row, PathColumn);
    if (serial < 0 || !name || !path)
        return false;

    shown = {serial, help->globalPos(), table->visualRect(index), name->text()};
    *wanted = shown.serial;
    if (const QString *html = rows->preview(shown.serial)) {
        show(shown, html);
    } else {
        // The name at once; the picture replaces it when it is ready.
        show(shown, nullptr);
        request(shown.serial, path->text());
    }
    return true;
}

void ImagePreview::show(const Tip &tip, const QString *html)
{
    const QString text = html && !html->isEmpty() ? *html : OutsideText::asRichText(tip.name);
    QToolTip::showText(tip.globalPos, text, table->viewport(), tip.cell, kTipShowMs);
}

void ImagePreview::request(int serial, const QString &path)
{
    if (!rows->startDecoding(serial))
        return;
    const std::shared_ptr<std::atomic_int> want = wanted;
    const QString name = shown.name;
    const Decoder run = decoder;
    pool.start([this, serial, path, name, want, run] {
        // The pointer went on before this one's turn came.
        if (want->load() != serial) {
            QMetaObject::invokeMethod(
                this, [this, serial] { decoded(serial, QString(), true); }, Qt::QueuedConnection);
            return;
        }
        const QImage image = run(path);
        const bool located = LocationScrubber::hasLocation(path);
        QString html;
        if (!image.isNull())
            html = pictureHtml(image, name, located);
        else if (located) // no picture, but the name and what an upload will do
            html = OutsideText::asRichText(name) + locationHtml(true);
        QMetaObject::invokeMethod(
            this, [this, serial, html] { decoded(serial, html, false); }, Qt::QueuedConnection);
    });
}

void ImagePreview::decoded(int serial, const QString &html, bool skipped)
{
    // A row removed meanwhile has forgotten its decoding; its picture is dropped.
    if (!rows->finishDecoding(serial) || skipped)
        return;
    rows->keepPreview(serial, html);
    // Still resting on that row's name: show the picture in place of the name.
    if (shown.serial == serial && QToolTip::isVisible())
        show(shown, rows->preview(serial));
}
