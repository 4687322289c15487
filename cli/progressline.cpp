/*
 * Draws one upload's progress on a single terminal line by going back to its start with '\r' and
 * writing over it. begin() resets the state of the file and draws at once, update() redraws when
 * the throttle admits it, and clear() blanks the line before other output. They share
 * m_shownWidth, the number of columns that may need erasing; zero means there is nothing to erase.
 */
#include "progressline.h"

#include "upload/escapedtext.h"

namespace {

// Rates over a shorter time say nothing yet.
constexpr std::chrono::milliseconds kRateAfter {200};
constexpr double kBytesPerMB = 1e6;
const QString kEllipsis = QStringLiteral("…");

// Columns a text takes on a terminal: East Asian wide characters take two.
int displayWidth(const QString &text)
{
    int width = 0;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF)
            || (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF)
            || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60)
            || (u >= 0xFFE0 && u <= 0xFFE6);
        // A surrogate pair counts as one column, taken at its high half.
        width += c.isLowSurrogate() ? 0 : (wide ? 2 : 1);
    }
    return width;
}

void writeStderr(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

ProgressLine::ProgressLine(bool enabled, int fileCount, int columns)
    : m_enabled(enabled), m_fileCount(fileCount), m_columns(columns)
{ }

ProgressLine::~ProgressLine()
{
    clear();
}

void ProgressLine::begin(int index, const QString &name)
{
    m_index = index;
    m_name = escapeControls(name);
    m_throttle.reset();
    m_started = std::chrono::steady_clock::now();
    if (m_enabled)
        show(0, 0);
}

void ProgressLine::update(qint64 sent, qint64 total)
{
    if (m_enabled && m_throttle.admit(sent, total))
        show(sent, total);
}

void ProgressLine::clear()
{
    if (!m_enabled || m_shownWidth == 0)
        return;
    writeStderr(QLatin1Char('\r') + QString(m_shownWidth, QLatin1Char(' ')) + QLatin1Char('\r'));
    m_shownWidth = 0;
}

void ProgressLine::show(qint64 sent, qint64 total)
{
    const auto elapsed = std::chrono::steady_clock::now() - m_started;
    QString rate = QStringLiteral("-- MB/s");
    if (elapsed >= kRateAfter) {
        // The average since begin(), not the current speed: 3,000,000 bytes after 2 s give 1.5
        // MB/s.
        const double seconds = std::chrono::duration<double>(elapsed).count();
        rate = QStringLiteral("%1 MB/s").arg(double(sent) / kBytesPerMB / seconds, 0, 'f', 1);
    }
    const QString counter = QStringLiteral("[%1/%2] ").arg(m_index + 1).arg(m_fileCount);
    const QString figures
        = QStringLiteral("  %1%  %2").arg(ProgressThrottle::percent(sent, total), 3).arg(rate);
    // A line longer than the terminal would wrap, and '\r' would then rewrite only its end.
    const int room = m_columns - 1 - displayWidth(counter) - displayWidth(figures);
    QString name = m_name;
    // With 80 columns, a counter of 6 and figures of 16, room is 57: a longer name keeps at most
    // 56 columns, and the ellipsis takes one.
    if (displayWidth(name) > room) {
        // Keep the end of the name: it tells files of one folder apart.
        while (!name.isEmpty() && displayWidth(name) > room - 1)
            name.remove(0, name.at(0).isHighSurrogate() ? 2 : 1);
        // With room for one column or less, the name is dropped altogether.
        name = room > 1 ? kEllipsis + name : QString();
    }

    const QString line = counter + name + figures;
    const int width = displayWidth(line);
    const int pad = qMax(0, m_shownWidth - width);
    writeStderr(QLatin1Char('\r') + line + QString(pad, QLatin1Char(' ')));
    // The blanks count too, so the width does not shrink before clear(): after 50 columns, a line
    // of 40 gets 10 blanks and the width stays 50.
    m_shownWidth = qMax(m_shownWidth, width);
}
