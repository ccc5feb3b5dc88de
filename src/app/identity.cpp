/*
 * Passes the identity constants to QCoreApplication; logging reads no settings until the
 * organisation name has been set here.
 */
#include "app/identity.h"

#include <QCoreApplication>

#include "app/version.h"

void initBrivaloApplicationNames()
{
    QCoreApplication::setOrganizationName(BRIVALO_ORGANIZATION);
    QCoreApplication::setOrganizationDomain(BRIVALO_DOMAIN);
    QCoreApplication::setApplicationName(BRIVALO_NAME);
    QCoreApplication::setApplicationVersion(BRIVALO_VERSION);
}
