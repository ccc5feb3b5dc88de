# liblensfun is the reference for the chromatic-aberration model of the lens
# tests only; the program does not link it. Found directly: its pkg-config
# file asks for glib's development files, which the header does not need.
find_path(LENSFUN_INCLUDE_DIR lensfun/lensfun.h REQUIRED)
find_library(LENSFUN_LIBRARY lensfun REQUIRED)
target_include_directories(${exe} SYSTEM PRIVATE ${LENSFUN_INCLUDE_DIR})
target_link_libraries(${exe} PRIVATE ${LENSFUN_LIBRARY})
