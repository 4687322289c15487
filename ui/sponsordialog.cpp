// The dialog behind the "赞助" link.
#include "mabrexpic.h"

#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace {

const QSize kDialogSize(430, 430);
const QRect kCloseGeometry(286, 30, 50, 30);
const char kCloseStyle[] = "QPushButton{color:black}QPushButton:hover{color:red}"
                           "QPushButton{background-color:rgb(78,255,255)}"
                           "QPushButton{border:2px}QPushButton{border-radius:10px}";

} // namespace

void MabrexPic::wxbox_click()
{
    QDialog dialog;
    // No title bar and no system buttons: the close button is the way out (or Esc).
    dialog.setWindowFlags(Qt::CustomizeWindowHint);
    dialog.resize(kDialogSize);

    lable3 = new QLabel(&dialog);
    lable3->setPixmap(QPixmap(QStringLiteral(":/wx.jpg")).scaled(kDialogSize));

    but_close = new QPushButton(QStringLiteral("关闭"), &dialog);
    but_close->setGeometry(kCloseGeometry);
    connect(but_close, &QPushButton::clicked, &dialog, &QDialog::close);
    but_close->setStyleSheet(QString::fromLatin1(kCloseStyle));

    dialog.setWindowTitle(QStringLiteral("赞助作者"));
    dialog.exec();

    lable3 = nullptr;
    but_close = nullptr;
}
