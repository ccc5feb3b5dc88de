// The program's identity for Qt: organisation, domain, application name and
// version, which also decide where the settings file lives.
#pragma once

// Organisation "KELMAROS", domain, application "Brivalo", version "3.16.2".
void initBrivaloApplicationNames();
