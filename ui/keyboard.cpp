// The keyboard: the table's keys act on the selected row, Ctrl+V pastes, and every control has
// a name a screen reader reads.
#include "mabrexpic.h"

#include "clipboardpaste.h"
#include "imagelist.h"
#include "tablekeys.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>

namespace {

const char kTableName[] = "图片列表";
const char kSponsorName[] = "赞助";

} // namespace

void MabrexPic::setUpKeyboard()
{
    tableWidget->setAccessibleName(QString::fromUtf8(kTableName));
    butadd->setAccessibleName(butadd->text());
    butup->setAccessibleName(butup->text());
    lable->setAccessibleName(QString::fromUtf8(kSponsorName));

    auto *keys = new TableKeys(tableWidget);
    connect(keys, &TableKeys::menuRequested, this, &MabrexPic::generateMenu);
    connect(keys, &TableKeys::deleteRequested, this, &MabrexPic::deleteRow);
    connect(keys, &TableKeys::copyRequested, this, &MabrexPic::copyLinkWithoutBox);

    paste = new ClipboardPaste(this);
    connect(paste, &ClipboardPaste::filesPasted, images, &ImageList::addFiles);
    auto *pasteKey = new QShortcut(QKeySequence::Paste, this);
    connect(pasteKey, &QShortcut::activated, this,
        [this] { paste->paste(QApplication::clipboard()->mimeData()); });
}
