/*
 * Turns a failure code into short words for the user, in Chinese and English. Both public
 * functions build the whole pair through one switch and hand back one half, so a reason is worded
 * in a single place. The relay's message enters the text for a refusal only, and is cut first.
 * Time and rate figures come from the constants in UploadLimits, so changing one there changes the
 * words too.
 */
#include "uploadfailure.h"

#include "uploadlimits.h"

namespace {

// A relay's message is shown, not trusted: cut so a long one cannot flood a tooltip or a line.
constexpr int kMaxRelayMessage = 200;

QString cut(const QString &message)
{
    // Counts UTF-16 units, not bytes: a message of 250 keeps its first 200, a shorter one comes
    // back whole.
    return message.left(kMaxRelayMessage);
}

qint64 secs(std::chrono::seconds s)
{
    return qint64(s.count());
}

// Both languages side by side, so a reason reads the same in the window and on the command
// line.
struct Words
{
    QString chinese;
    QString english;
};

Words wordsFor(UploadFailure failure, const QString &relayMessage)
{
    const qint64 inactivity = secs(UploadLimits::kInactivity);
    const qint64 window = secs(UploadLimits::kSendRateWindow);
    // Whole KiB, rounded down: 1024 bytes a second gives 1, and a limit below 1024 would read as
    // 0.
    const qint64 kib = UploadLimits::kMinSendBytesPerSecond / 1024;
    const qint64 reply = secs(UploadLimits::kReply);
    switch (failure) {
    case UploadFailure::None:
        // Both texts stay empty, which is what makes the reason of a success empty.
        return {};
    case UploadFailure::FileUnreadable:
        return {QStringLiteral("文件无法读取"), QStringLiteral("cannot read the file")};
    case UploadFailure::FileChanged:
        return {QStringLiteral("文件在上传中被改动"),
            QStringLiteral("the file changed during the upload")};
    case UploadFailure::ProxyUnreachable:
        return {QStringLiteral("无法连接代理"), QStringLiteral("cannot reach proxy")};
    case UploadFailure::ProxyAuthRequired:
        return {QStringLiteral("代理要求认证"), QStringLiteral("proxy requires authentication")};
    case UploadFailure::RelayUnreachable:
        return {QStringLiteral("无法连接中继"), QStringLiteral("cannot reach the relay")};
    case UploadFailure::TlsFailed:
        return {QStringLiteral("证书校验失败"), QStringLiteral("certificate check failed")};
    case UploadFailure::Stalled:
        return {QStringLiteral("发送时 %1 秒没有进展").arg(inactivity),
            QStringLiteral("no progress for %1 s while sending").arg(inactivity)};
    case UploadFailure::SendTooSlow:
        // arg() fills the lowest-numbered marker left, so the calls follow each sentence's own
        // order: window then rate here, rate then window in the English, which reads "under 1
        // KiB/s over 30 s".
        return {QStringLiteral("上传太慢: %1 秒内平均不到 %2 KiB/s").arg(window).arg(kib),
            QStringLiteral("upload too slow: under %1 KiB/s over %2 s").arg(kib).arg(window)};
    case UploadFailure::ReplyTooSlow:
        return {QStringLiteral("%1 秒内没有收到完整回复").arg(reply),
            QStringLiteral("no complete reply within %1 s").arg(reply)};
    case UploadFailure::ConnectionLost:
        return {QStringLiteral("连接中断"), QStringLiteral("connection lost")};
    case UploadFailure::ReplyTooLarge:
        return {QStringLiteral("回复过大"), QStringLiteral("reply too large")};
    case UploadFailure::NotJsonObject:
        return {QStringLiteral("回复不是 JSON 对象"), QStringLiteral("reply is not a JSON object")};
    case UploadFailure::Aborted:
        return {QStringLiteral("上传已中止"), QStringLiteral("upload aborted")};
    case UploadFailure::ClientError:
        return {
            QStringLiteral("无法建立上传请求"), QStringLiteral("cannot build the upload request")};
    case UploadFailure::LocationNotRemovable:
        return {QStringLiteral("无法去除拍摄位置"), QStringLiteral("cannot remove the location")};
    case UploadFailure::Refused:
        if (relayMessage.isEmpty())
            return {
                QStringLiteral("中继拒绝了上传"), QStringLiteral("the relay refused the upload")};
        // The prefix is added after the cut, so the English can reach 215 characters where the
        // Chinese, the bare message, stops at 200.
        return {cut(relayMessage), QStringLiteral("relay refused: ") + cut(relayMessage)};
    case UploadFailure::NoLink:
        return {QStringLiteral("中继没有给出链接"), QStringLiteral("the relay gave no link")};
    case UploadFailure::BadLink:
        return {
            QStringLiteral("中继给出的链接无效"), QStringLiteral("the relay gave an invalid link")};
    }
    // Every enumerator returns above; only a value outside the enum gets here.
    return {};
}

} // namespace

namespace UploadFailureText {

QString chinese(UploadFailure failure, const QString &relayMessage)
{
    return wordsFor(failure, relayMessage).chinese;
}

QString english(UploadFailure failure, const QString &relayMessage)
{
    return wordsFor(failure, relayMessage).english;
}

} // namespace UploadFailureText
