#pragma once
// A one-line progress bar on the terminal for long work. Drawn only when standard
// error is a terminal, so logs and pipes get the summary lines alone.

#include <QElapsedTimer>
#include <QString>

#include <atomic>

class ProgressBar
{
public:
    explicit ProgressBar(bool enabled);
    ~ProgressBar();

    static bool isTerminal();

    void start(const QString &label, qint64 total);
    // Any thread may add work done.
    void add(qint64 amount) { m_done.fetch_add(amount, std::memory_order_relaxed); }
    // Redraws at most ten times a second; call from one thread.
    void draw(bool force = false);
    void finish();

private:
    bool m_enabled;
    bool m_shown = false;
    QString m_label;
    qint64 m_total = 0;
    std::atomic<qint64> m_done{0};
    QElapsedTimer m_clock;
    qint64 m_lastDraw = -1000;
};
