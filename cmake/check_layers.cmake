# Refuses engine sources that include a header of the GUI: a folder of the GUI
# layers, an engine's ui/ folder, or Qt Widgets. Used by CMakeLists.txt at
# configure time and, as a script (-DSOURCE_DIR=<dir> and -DSOURCE_LIST=<file
# holding the list> or -DSOURCES=<list>, then -P), by the build and the tests.

function(brivalo_check_layers source_dir sources)
  set(gui_folders widgets view panels editing loading mainwindow workflow batch main)
  string(REPLACE ";" "|" gui_alternatives "${gui_folders}")
  set(bad_quoted "^[ \t]*#[ \t]*include[ \t]*\"((${gui_alternatives})/|[^\"]*/ui/)")
  set(bad_angled "^[ \t]*#[ \t]*include[ \t]*<QtWidgets[/>]")
  set(refused "")
  foreach(file ${sources})
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${includes})
      if(line MATCHES "${bad_quoted}" OR line MATCHES "${bad_angled}")
        file(RELATIVE_PATH relative "${source_dir}" "${file}")
        string(STRIP "${line}" line)
        string(APPEND refused "\n  ${relative}: ${line}")
      endif()
    endforeach()
  endforeach()
  if(refused)
    message(FATAL_ERROR "Engine sources include GUI headers (move the code to a GUI layer or give the engine "
                        "an interface the GUI implements; see the README's Layout):${refused}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(DEFINED SOURCE_LIST)
    file(READ "${SOURCE_LIST}" SOURCES)
  endif()
  brivalo_check_layers("${SOURCE_DIR}" "${SOURCES}")
endif()
