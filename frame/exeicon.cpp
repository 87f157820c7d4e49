#include "exeicon.h"

namespace ExeIcon {

bool replaceIcons(const QString &, const QString &, Order)
{
    return false; // not yet written
}

} // namespace ExeIcon
