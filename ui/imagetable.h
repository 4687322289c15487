#ifndef IMAGETABLE_H
#define IMAGETABLE_H

#include <QString>

// The image table's columns and the data its rows carry; shared by the window's files.
namespace ImageTable {

enum Column {
    IdColumn = 0,
    NameColumn = 1,
    PathColumn = 2,
    SizeColumn = 3,
    LinkColumn = 4,
    HostColumn = 5,
    StatusColumn = 6,
    ColumnCount = 7,
};

// On the ID item: the row's serial, which keys all else the window keeps of the row.
constexpr int SerialRole = Qt::UserRole;

inline const QString NotUploaded = QStringLiteral("未上传");
inline const QString Uploaded = QStringLiteral("上传成功");
inline const QString UploadFailed = QStringLiteral("上传失败");

} // namespace ImageTable

#endif // IMAGETABLE_H
