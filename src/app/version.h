// Program identity used in paths, the log head and the settings file.
#pragma once

#define BRIVALO_ORGANIZATION "KELMAROS"
#define BRIVALO_DOMAIN "brivalo.example"
#define BRIVALO_NAME "Brivalo"
#define BRIVALO_VERSION "3.16.2"
#define BRIVALO_ARCH "x64"
#define BRIVALO_BUILD "6.2024 (Jun 27 2024, 18:25:00)"
