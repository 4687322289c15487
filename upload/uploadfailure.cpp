#include "uploadfailure.h"

#include "uploadlimits.h"

namespace {

// A relay's message is shown, not trusted: cut so a long one cannot flood a tooltip or a line.
constexpr int kMaxRelayMessage = 200;

QString cut(const QString &message)
{
    return message.left(kMaxRelayMessage);
}

qint64 secs(std::chrono::seconds s)
{
    return qint64(s.count());
}

} // namespace

namespace UploadFailureText {

QString chinese(UploadFailure failure, const QString &relayMessage)
{
    switch (failure) {
    case UploadFailure::None:
        return QString();
    case UploadFailure::FileUnreadable:
        return QStringLiteral("文件无法读取");
    case UploadFailure::FileChanged:
        return QStringLiteral("文件在上传中被改动");
    case UploadFailure::ProxyUnreachable:
        return QStringLiteral("无法连接代理");
    case UploadFailure::RelayUnreachable:
        return QStringLiteral("无法连接中继");
    case UploadFailure::TlsFailed:
        return QStringLiteral("证书校验失败");
    case UploadFailure::Stalled:
        return QStringLiteral("%1 秒没有进展").arg(secs(UploadLimits::kInactivity));
    case UploadFailure::SendTooSlow:
        return QStringLiteral("上传太慢: %1 秒内平均不到 %2 KiB/s")
            .arg(secs(UploadLimits::kSendRateWindow))
            .arg(UploadLimits::kMinSendBytesPerSecond / 1024);
    case UploadFailure::ReplyTooSlow:
        return QStringLiteral("%1 秒内没有收到完整回复").arg(secs(UploadLimits::kReply));
    case UploadFailure::ConnectionLost:
        return QStringLiteral("连接中断");
    case UploadFailure::ReplyTooLarge:
        return QStringLiteral("回复过大");
    case UploadFailure::NotJsonObject:
        return QStringLiteral("回复不是 JSON 对象");
    case UploadFailure::Aborted:
        return QStringLiteral("上传已中止");
    case UploadFailure::ClientError:
        return QStringLiteral("无法建立上传请求");
    case UploadFailure::Refused:
        return relayMessage.isEmpty() ? QStringLiteral("中继拒绝了上传") : cut(relayMessage);
    case UploadFailure::NoLink:
        return QStringLiteral("中继没有给出链接");
    case UploadFailure::BadLink:
        return QStringLiteral("中继给出的链接无效");
    }
    return QString();
}

QString english(UploadFailure failure, const QString &relayMessage)
{
    switch (failure) {
    case UploadFailure::None:
        return QString();
    case UploadFailure::FileUnreadable:
        return QStringLiteral("cannot read the file");
    case UploadFailure::FileChanged:
        return QStringLiteral("the file changed during the upload");
    case UploadFailure::ProxyUnreachable:
        return QStringLiteral("cannot reach proxy");
    case UploadFailure::RelayUnreachable:
        return QStringLiteral("cannot reach the relay");
    case UploadFailure::TlsFailed:
        return QStringLiteral("certificate check failed");
    case UploadFailure::Stalled:
        return QStringLiteral("no progress for %1 s").arg(secs(UploadLimits::kInactivity));
    case UploadFailure::SendTooSlow:
        return QStringLiteral("upload too slow: under %1 KiB/s over %2 s")
            .arg(UploadLimits::kMinSendBytesPerSecond / 1024)
            .arg(secs(UploadLimits::kSendRateWindow));
    case UploadFailure::ReplyTooSlow:
        return QStringLiteral("no complete reply within %1 s").arg(secs(UploadLimits::kReply));
    case UploadFailure::ConnectionLost:
        return QStringLiteral("connection lost");
    case UploadFailure::ReplyTooLarge:
        return QStringLiteral("reply too large");
    case UploadFailure::NotJsonObject:
        return QStringLiteral("reply is not a JSON object");
    case UploadFailure::Aborted:
        return QStringLiteral("upload aborted");
    case UploadFailure::ClientError:
        return QStringLiteral("cannot build the upload request");
    case UploadFailure::Refused:
        return relayMessage.isEmpty() ? QStringLiteral("the relay refused the upload")
                                      : QStringLiteral("relay refused: ") + cut(relayMessage);
    case UploadFailure::NoLink:
        return QStringLiteral("the relay gave no link");
    case UploadFailure::BadLink:
        return QStringLiteral("the relay gave an invalid link");
    }
    return QString();
}

} // namespace UploadFailureText
