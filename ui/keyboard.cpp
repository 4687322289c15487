// The keyboard and the screen reader: the table's keys act on the selected row, Enter presses
// a focused button, Ctrl+V pastes, and every control has a name.
#include "mabrexpic.h"

#include "clipboardpaste.h"
#include "imagelist.h"
#include "tablekeys.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>

namespace {

const char kTableName[] = "图片列表";
const char kSponsorName[] = "赞助";

// The window is a frame to a screen reader, as a main window is; a plain widget reads as a
// filler.
QAccessibleInterface *windowAsFrame(const QString &className, QObject *object)
{
    if (className == QLatin1String("MabrexPic") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

void MabrexPic::setUpKeyboard()
{
    static const bool frameInstalled = [] {
        QAccessible::installFactory(&windowAsFrame);
        return true;
    }();
    Q_UNUSED(frameInstalled);

    tableWidget->setAccessibleName(QString::fromUtf8(kTableName));
    // Enter and keypad Enter press a focused button as Space does.
    for (QPushButton *button : {butadd, butup}) {
        button->setAccessibleName(button->text());
        button->setAutoDefault(true);
    }
    lable->setAccessibleName(QString::fromUtf8(kSponsorName));
    // The link comes first in the chain; the keyboard starts on "添加图片" all the same.
    butadd->setFocus();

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
