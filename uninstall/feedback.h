#pragma once
// The feedback service's two exchanges: the reasons it offers for a removal, and
// the reasons the user chose. Only the texts; the window sends and receives.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

class Feedback
{
public:
    struct Reason
    {
        int id = 0;
        QString text;
    };

    // A reasons reply is cut off beyond this size; four reasons need a fraction of it.
    static constexpr qint64 maxReplySize = 64 * 1024;
    // The identifier in the "other" box's tool-tip once a usable reply came.
    static constexpr int otherId = -1;

    static QUrl reasonsUrl(const QString &base);
    static QUrl submissionUrl(const QString &base);

    // The reasons of a reply body, at most four, smallest "order" first; of rows
    // with the same order the later one counts. Rows without an integer "id", a
    // string "reason" and an integer "order" are left out; a body that is not a
    // JSON object gives none.
    static QList<Reason> reasons(const QByteArray &body);

    // The submission for the tool-tips of the checked boxes, in box order: {"id":n}
    // per box, and for the box marked otherId {"contact","id":0,"other"} with
    // the first 100 UTF-16 units of other. Compact JSON.
    static QByteArray submission(const QStringList &checkedToolTips, const QString &other,
                                 const QString &contact);
};
