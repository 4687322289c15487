#ifndef MABREXPIC_H
#define MABREXPIC_H

#include "upload/relayendpoint.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class upfile_pic;

// The one window: the image table, "添加图片", "上传图片" and the sponsor link.
class MabrexPic : public QWidget
{
    Q_OBJECT

public:
    MabrexPic();
    // Ends a batch still uploading, so no worker outlives the window.
    ~MabrexPic() override;

    // Where later batches upload to. Always the build's relay, except in tests.
    void setRelay(const RelayEndpoint &relay) { m_relay = relay; }

public slots:
    void wxbox_click();
    void pladmin();
    void startThread();
    void generateMenu(const QPoint &pos);
    void addItem(const QVariantMap &reply, int rows);
    void ButIsTrue(bool done);

private:
    int rowOfSerial(int serial) const;

    QLabel *lable = nullptr;
    QPushButton *butadd = nullptr;
    QPushButton *butup = nullptr;
    QTableWidget *tableWidget = nullptr;
    QPointer<upfile_pic> my_thread;
    QComboBox *cbox = nullptr;
    QString cwd;
    QLabel *lable3 = nullptr;
    QPushButton *but_close = nullptr;

    // Identity of the next row added; rows keep theirs however others move.
    int nextRowSerial = 1;
    RelayEndpoint m_relay = RelayEndpoint::build();
};

#endif // MABREXPIC_H
