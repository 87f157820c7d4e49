/*
 * Draws one stderr line and rewrites it in place with a carriage return. start resets the label,
 * count and clock; add counts work from any thread; draw throttles itself to one redraw per 100 ms
 * unless forced; finish draws the final state and ends the line. A valid clock marks a running
 * bar.
 */
#include "progressbar.h"

#include "platform/console.h"

#include <cstdio>

ProgressBar::ProgressBar(bool enabled)
    : m_enabled(enabled)
{
}

ProgressBar::~ProgressBar()
{
    finish();
}

bool ProgressBar::isTerminal()
{
    return Platform::stderrIsTerminal();
}

void ProgressBar::start(const QString &label, qint64 total)
{
    finish();
    m_label = label;
    m_total = total;
    m_done = 0;
    m_clock.start();
    // -1000 lets the first unforced draw through at once.
    m_lastDraw = -1000;
    draw(true);
}

void ProgressBar::draw(bool force)
{
    if (!m_enabled || !m_clock.isValid())
        return;
    const qint64 now = m_clock.elapsed();
    if (!force && now - m_lastDraw < 100)
        return;
    m_lastDraw = now;
    const qint64 done = qMin(m_done.load(std::memory_order_relaxed), m_total);
    // A total of zero shows a full bar instead of dividing by zero.
    const double part = m_total > 0 ? double(done) / double(m_total) : 1.0;
    const int width = 30;
    const int filled = int(part * width);
    char bar[width + 1];
    for (int i = 0; i < width; ++i)
        bar[i] = i < filled ? '#' : '-';
    bar[width] = '\0';
    const double seconds = now / 1000.0;
    const double rate = seconds > 0 ? done / seconds / 1e6 : 0;
    std::fprintf(stderr, "\r%-12s [%s] %3d%%  %.0f MB/s  %.1f s ", qPrintable(m_label), bar, int(part * 100), rate,
                 seconds);
    std::fflush(stderr);
    m_shown = true;
}

void ProgressBar::finish()
{
    if (!m_shown)
        return;
    draw(true);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    m_shown = false;
    m_clock.invalidate();
}
