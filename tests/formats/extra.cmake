# libtiff is the decode oracle and fixture writer of the TIFF tests only.
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
target_link_libraries(${exe} PRIVATE PkgConfig::LIBTIFF)
