# Refuses engine sources that include a header of the GUI (a folder of the GUI
# layers, an engine's ui/ folder, or Qt Widgets), and workflow sources that
# include a header of the window or of the layers above it (mainwindow, batch,
# main). Used by CMakeLists.txt at configure time and, as a script
# (-DSOURCE_DIR=<dir>; -DSOURCE_LIST=<file holding the list> or
# -DSOURCES=<list> for the engine, -DWORKFLOW_SOURCE_LIST=<file> or
# -DWORKFLOW_SOURCES=<list> for workflow; then -P), by the build and the tests.

# The include lines of sources that match quoted (or angled, when given), as
# "\n  <path relative to source_dir>: <line>" in out.
function(brivalo_matching_includes source_dir sources quoted angled out)
  set(found "")
  foreach(file ${sources})
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${includes})
      set(match FALSE)
      if(line MATCHES "${quoted}")
        set(match TRUE)
      elseif(angled AND line MATCHES "${angled}")
        set(match TRUE)
      endif()
      if(match)
        file(RELATIVE_PATH relative "${source_dir}" "${file}")
        string(STRIP "${line}" line)
        string(APPEND found "\n  ${relative}: ${line}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(brivalo_check_layers source_dir sources)
  set(gui_folders widgets view panels editing loading mainwindow workflow batch main)
  string(REPLACE ";" "|" gui_alternatives "${gui_folders}")
  set(bad_quoted "^[ \t]*#[ \t]*include[ \t]*\"((${gui_alternatives})/|[^\"]*/ui/)")
  set(bad_angled "^[ \t]*#[ \t]*include[ \t]*<QtWidgets[/>]")
  brivalo_matching_includes("${source_dir}" "${sources}" "${bad_quoted}" "${bad_angled}" refused)
  if(refused)
    message(FATAL_ERROR "Engine sources include GUI headers (move the code to a GUI layer or give the engine "
                        "an interface the GUI implements; see the README's Layout):${refused}")
  endif()
endfunction()

# workflow sits beside the window, below batch and main: its drivers reach the
# window through the interfaces it implements.
function(brivalo_check_workflow source_dir sources)
  set(bad_quoted "^[ \t]*#[ \t]*include[ \t]*\"(mainwindow|batch|main)/")
  brivalo_matching_includes("${source_dir}" "${sources}" "${bad_quoted}" "" refused)
  if(refused)
    message(FATAL_ERROR "Workflow sources include headers of the window or the layers above it (move the code to "
                        "src/mainwindow or give workflow an interface the window implements; see the README's "
                        "Layout):${refused}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(DEFINED SOURCE_LIST)
    file(READ "${SOURCE_LIST}" SOURCES)
  endif()
  if(DEFINED WORKFLOW_SOURCE_LIST)
    file(READ "${WORKFLOW_SOURCE_LIST}" WORKFLOW_SOURCES)
  endif()
  if(DEFINED SOURCES)
    brivalo_check_layers("${SOURCE_DIR}" "${SOURCES}")
  endif()
  if(DEFINED WORKFLOW_SOURCES)
    brivalo_check_workflow("${SOURCE_DIR}" "${WORKFLOW_SOURCES}")
  endif()
endif()
