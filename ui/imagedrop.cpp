// Image files dropped onto the window: each becomes a row, as a pick in the dialog does.
#include "mabrexpic.h"

#include "imagefiles.h"
#include "imageintake.h"
#include "imagelist.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace {

bool takesAny(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return false;
    const QList<QUrl> urls = mime->urls();
    // No further than a drop would take: the answer must come while the pointer moves.
    const int looked = qMin(int(urls.size()), ImageIntake::kMaxFilesPerIntake);
    for (int i = 0; i < looked; ++i) {
        if (ImageIntake::refusal(urls[i]).isEmpty()
            && QFileInfo(ImageFiles::localPath(urls[i])).isFile())
            return true;
    }
    return false;
}

// Files are copied into the table, never moved: a file manager must not delete them.
void acceptAsCopy(QDropEvent *event, bool wanted)
{
    if (wanted && (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace

void MabrexPic::dragEnterEvent(QDragEnterEvent *event)
{
    dragTakesAny = takesAny(event->mimeData());
    acceptAsCopy(event, dragTakesAny);
}

void MabrexPic::dragMoveEvent(QDragMoveEvent *event)
{
    // Decided once on entering: the files do not change while the pointer moves.
    acceptAsCopy(event, dragTakesAny);
}

void MabrexPic::dropEvent(QDropEvent *event)
{
    acceptAsCopy(event, true);
    if (event->mimeData() && event->mimeData()->hasUrls())
        images->addFiles(event->mimeData()->urls());
}

void MabrexPic::closeEvent(QCloseEvent *event)
{
    // A closed window takes no more rows of a drop still being added.
    images->intake()->dropWaiting();
    QWidget::closeEvent(event);
}
