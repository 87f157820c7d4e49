/*
 * Builds the feedback service's two URLs and converts its JSON: reasons() turns a reply body into
 * a sorted Reason list, and submission() turns the checked boxes' tool-tips into the request body.
 * All functions are static and keep no state, so they can be called in any order.
 */
#include "feedback.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>

#include <cmath>
#include <limits>

QUrl Feedback::reasonsUrl(const QString &base)
{
    // TolerantMode lets QUrl accept and correct some malformed input in the concatenated base,
    // rather than rejecting it.
    return QUrl(base + QStringLiteral("/cms/uninstallReason/getPresent?model=2"), QUrl::TolerantMode);
}

QUrl Feedback::submissionUrl(const QString &base)
{
    return QUrl(base + QStringLiteral("/cms/uninstallReason/getUserUninstallReason?model=2"), QUrl::TolerantMode);
}

namespace {

// Accepts only JSON numbers with no fraction that fit an int: 3.0 gives 3, while 3.5, 1e10 and the
// string "3" are rejected. result is left untouched on failure.
bool toInt(const QJsonValue &value, int *result)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return false;
    *result = int(number);
    return true;
}

} // namespace

QList<Feedback::Reason> Feedback::reasons(const QByteArray &body)
{
    const QJsonArray rows = QJsonDocument::fromJson(body).object().value(QLatin1String("rows")).toArray();
    // A QMap returns its values in ascending key order, and insert replaces an existing key, which
    // is what makes the smallest order come first and a later duplicate win.
    QMap<int, Reason> byOrder;
    for (const QJsonValue &row : rows) {
        const QJsonObject object = row.toObject();
        Reason reason;
        int order = 0;
        const QJsonValue text = object.value(QLatin1String("reason"));
        if (!toInt(object.value(QLatin1String("id")), &reason.id) || !text.isString()
            || !toInt(object.value(QLatin1String("order")), &order))
            continue;
        reason.text = text.toString();
        byOrder.insert(order, reason);
    }
    // mid(0, 4) returns fewer than four reasons when fewer rows passed the checks.
    return byOrder.values().mid(0, 4);
}

QByteArray Feedback::submission(const QStringList &checkedToolTips, const QString &other, const QString &contact)
{
    QJsonArray rows;
    for (const QString &tip : checkedToolTips) {
        // An empty or non-numeric tool-tip is a box the service filled nothing into.
        const int id = tip.toInt(nullptr, 10);
        if (id == otherId) {
            // Only the "other" text is cut to 100 units; contact is sent in full.
            rows.append(QJsonObject{{QStringLiteral("id"), 0},
                                    {QStringLiteral("other"), other.left(100)},
                                    {QStringLiteral("contact"), contact}});
        } else {
            rows.append(QJsonObject{{QStringLiteral("id"), id}});
        }
    }
    // QJsonObject keeps its keys sorted, which is why the "other" row comes out as contact, id,
    // other.
    return QJsonDocument(QJsonObject{{QStringLiteral("rows"), rows}}).toJson(QJsonDocument::Compact);
}
