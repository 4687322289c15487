// The dialog behind the "赞助" link.
#include "support/modaldriver.h"
#include "support/testmain.h"
#include "support/testresources.h"
#include "support/windowdriver.h"
#include "ui/mabrexpic.h"

#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

class TestSponsorDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void dialogAsBuilt();
    void closes_data();
    void closes();
    void blocksTheMainWindow();

private:
    // Opens the dialog the way a click on the link does; `whileOpen` runs on the open dialog.
    void openSponsor(const std::function<void(QDialog *)> &whileOpen);

    MabrexPic *window = nullptr;
};

void TestSponsorDialog::initTestCase()
{
    registerQuorbelResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/ic.ico")));
}

void TestSponsorDialog::init()
{
    window = new MabrexPic;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void TestSponsorDialog::cleanup()
{
    delete window;
    window = nullptr;
}

void TestSponsorDialog::openSponsor(const std::function<void(QDialog *)> &whileOpen)
{
    whenShown<QDialog>(whileOpen);
    emit window->findChild<QLabel *>()->linkActivated(QStringLiteral("#"));
}

void TestSponsorDialog::dialogAsBuilt()
{
    bool seen = false;
    openSponsor([&](QDialog *dialog) {
        seen = true;
        QCOMPARE(dialog->parentWidget(), nullptr);
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog->size(), QSize(430, 430));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("赞助作者"));
        const Qt::WindowFlags flags = dialog->windowFlags();
        QVERIFY(flags & Qt::CustomizeWindowHint);
        const Qt::WindowFlags titleBar = Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
            | Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint;
        QCOMPARE(flags & titleBar, Qt::WindowFlags());
        QCOMPARE(dialog->windowIcon().availableSizes(), QList<QSize> {QSize(64, 64)});

        const QList<QWidget *> children = dialog->findChildren<QWidget *>();
        QCOMPARE(children.size(), 2);
        // The button comes second, so it is drawn over the picture.
        auto *picture = qobject_cast<QLabel *>(children[0]);
        auto *close = qobject_cast<QPushButton *>(children[1]);
        QVERIFY(picture && close);
        QCOMPARE(picture->pixmap(Qt::ReturnByValue).size(), QSize(430, 430));
        QCOMPARE(picture->geometry(), QRect(0, 0, 430, 430));
        // Squeezed, not letter-boxed: the stored 436x466 card's far corner lands on the
        // dialog's far corner.
        const QImage card(QStringLiteral(":/wx.jpg"));
        const QImage shown = picture->pixmap(Qt::ReturnByValue).toImage();
        QCOMPARE(shown.pixel(429, 429), card.convertToFormat(shown.format()).pixel(435, 465));
        QCOMPARE(close->text(), QStringLiteral("关闭"));
        QCOMPARE(close->geometry(), QRect(286, 30, 50, 30));
        QCOMPARE(close->styleSheet(),
            QStringLiteral("QPushButton{color:black}QPushButton:hover{color:red}"
                           "QPushButton{background-color:rgb(78,255,255)}"
                           "QPushButton{border:2px}QPushButton{border-radius:10px}"));
        dialog->close();
    });
    QVERIFY(seen);
}

void TestSponsorDialog::closes_data()
{
    QTest::addColumn<bool>("byEscape");
    QTest::addRow("close button") << false;
    QTest::addRow("escape key") << true;
}

void TestSponsorDialog::closes()
{
    QFETCH(bool, byEscape);
    QPointer<QDialog> first;
    openSponsor([&](QDialog *dialog) {
        first = dialog;
        if (byEscape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->findChild<QPushButton *>()->click();
    });
    // The slot returns only once the dialog is closed, and takes the dialog with it.
    QVERIFY(first.isNull());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    bool reopened = false;
    openSponsor([&](QDialog *dialog) {
        reopened = true;
        QCOMPARE(dialog->findChild<QLabel *>()->pixmap(Qt::ReturnByValue).size(), QSize(430, 430));
        dialog->close();
    });
    QVERIFY(reopened);
}

void TestSponsorDialog::blocksTheMainWindow()
{
    bool fileDialogOpened = false;
    // Only answers if the click got through; cancelled otherwise.
    const QPointer<QTimer> fileDialogWatch = whenShown<QFileDialog>([&](QFileDialog *dialog) {
        fileDialogOpened = true;
        dialog->reject();
    });
    openSponsor([&](QDialog *dialog) {
        const QPushButton *add = WindowDriver::button(*window, QStringLiteral("添加图片"));
        // Through the window system, as a user's click comes, so modality applies.
        QTest::mouseClick(
            window->windowHandle(), Qt::LeftButton, Qt::NoModifier, add->geometry().center());
        // Then "关闭" the same way: clicks are handled in order, so once this one has closed the
        // dialog, the one on the window has had its chance to open the file dialog.
        const QPushButton *close = WindowDriver::button(*dialog, QStringLiteral("关闭"));
        QVERIFY(close);
        QTest::mouseClick(
            dialog->windowHandle(), Qt::LeftButton, Qt::NoModifier, close->geometry().center());
        QTRY_VERIFY2(!dialog->isVisible(), "the click on 关闭 closes the dialog");
    });
    delete fileDialogWatch.data();
    QVERIFY(!fileDialogOpened);

    // The same click reaches the button once the dialog is gone.
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        fileDialogOpened = true;
        dialog->reject();
    });
    const QPushButton *add = WindowDriver::button(*window, QStringLiteral("添加图片"));
    QTest::mouseClick(
        window->windowHandle(), Qt::LeftButton, Qt::NoModifier, add->geometry().center());
    QTRY_VERIFY(fileDialogOpened);
}

QUORBEL_TEST_MAIN(TestSponsorDialog)
#include "tst_sponsordialog.moc"
