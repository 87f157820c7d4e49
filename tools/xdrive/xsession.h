#pragma once
// An X server of our own (Xvfb, on the first free display, found with
// -displayfd so parallel runs never collide) and a user's mouse on it
// (xdotool). Programs started with environment() show their real windows there.

#include <QProcess>
#include <QString>

class XSession
{
public:
    XSession();
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    // Empty when Xvfb and xdotool are installed, else what is missing.
    static QString missingTools();

    // Starts Xvfb; false with errorString() when it does not come up in time.
    bool start(int timeoutMs = 30000);
    QString display() const { return m_display; }
    QString errorString() const { return m_error; }

    // base with DISPLAY set to this server and Qt told to use it.
    QProcessEnvironment environment(QProcessEnvironment base) const;

    // The first visible window of process pid whose title matches titlePattern
    // (a regular expression), waiting up to timeoutMs; 0 when none appears.
    qulonglong waitForWindow(qint64 pid, const QString &titlePattern, int timeoutMs = 30000);
    // True once no visible window of pid matches titlePattern, within timeoutMs.
    bool waitForNoWindow(qint64 pid, const QString &titlePattern, int timeoutMs = 30000);
    // A left click at x, y inside window.
    bool click(qulonglong window, int x, int y);
    // The same in two halves, for timing what a click starts: the pointer moves
    // first, then clickNow() clicks where it is without waiting for xdotool, which
    // lingers about 0.1 s after the click has reached the window.
    bool moveTo(qulonglong window, int x, int y);
    void clickNow();
    // The whole screen (or one window) as an image file.
    bool screenshot(const QString &file, qulonglong window = 0);

private:
    QList<qulonglong> windows(qint64 pid, const QString &titlePattern);
    bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
             int timeoutMs = 30000);

    QProcess m_server;
    QProcess m_clicker;
    QString m_display;
    QString m_error;
};
